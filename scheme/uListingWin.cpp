// The listing page on Windows: template resource, locale formats, directory search.
#include "uListingWin.h"

#include <algorithm>
#include <vector>

#include "uWin32.h"

namespace velmora {

std::optional<std::string_view> LoadListingTemplate(HMODULE module) {
  HRSRC res = FindResourceW(module, L"CEFFILESCHEMEDIR", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res) return std::nullopt;
  HGLOBAL data = LoadResource(module, res);
  if (!data) return std::nullopt;
  const void* bytes = LockResource(data);
  if (!bytes) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), SizeofResource(module, res));
}

AnsiString LocaleDecimalSeparator() {
  char buf[8] = {};
  int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf);
  if (n <= 1) return ".";
  return AnsiString(buf, static_cast<size_t>(n - 1));
}

AnsiString FormatFileDate(uint64_t utcFileTime) {
  FILETIME utc{static_cast<DWORD>(utcFileTime), static_cast<DWORD>(utcFileTime >> 32)};
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
  char buf[128];
  int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof buf);
  AnsiString out = n > 1 ? AnsiString(buf, static_cast<size_t>(n - 1)) : AnsiString();
  if (st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0) {
    n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, sizeof buf);
    if (n > 1) {
      out += ' ';
      out.append(buf, static_cast<size_t>(n - 1));
    }
  }
  return out;
}

AnsiString TFileInfo::SizeText() const {
  return SizeText(LocaleDecimalSeparator());
}
AnsiString TFileInfo::DateText() const {
  return FormatFileDate(FLastWriteTime);
}
AnsiString TFileInfo::RowScript() const {
  return RowScript(SizeText(), DateText());
}

bool WriteListing(const AnsiString& path, TMemoryStream& stream,
                  std::optional<std::string_view> pageTemplate) {
  if (!pageTemplate) return false;
  stream.Seek(static_cast<size_t>(stream.Size()));
  stream.Write(*pageTemplate);
  stream.Write(StartScript(AnsiToUtf16(path)));

  std::vector<TFileInfo> entries;
  WIN32_FIND_DATAA fd;
  // The basic information level skips the short names, which the page never shows.
  TFindHandle find(FindFirstFileExA((path + "*.*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (find) {
    do {
      if (fd.cFileName[0] == '.' && fd.cFileName[1] == '\0') continue;
      const int64_t size = (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      const uint64_t written =
          (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
      entries.emplace_back(AnsiToUtf16(fd.cFileName), size, written, fd.dwFileAttributes);
    } while (FindNextFileA(find.Get(), &fd));
  }
  std::sort(entries.begin(), entries.end(),
            [](const TFileInfo& a, const TFileInfo& b) { return CompareFileInfo(a, b) < 0; });

  const AnsiString separator = LocaleDecimalSeparator();
  for (const TFileInfo& e : entries) stream.Write(e.RowScript(e.SizeText(separator), e.DateText()));
  return true;
}

}  // namespace velmora
