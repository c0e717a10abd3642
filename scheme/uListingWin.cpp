// The listing page on Windows: template resource, locale formats, directory search.
#include "uListingWin.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "uLocalPath.h"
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

namespace {

// The date and time texts of one listing: the locale's formatting is asked once per distinct
// day and once per distinct time of day, since the files of a folder share days and often
// times, and each of the locale's calls costs more than the rest of an entry's line. The
// system turns a file time into local time with the offset in force now, whatever the date
// (daylight saving included), so that offset is asked once per listing too.
class TDateTexts {
 public:
  // Appends the text of the UTC file time to out; nothing when it cannot be converted.
  void Append(AnsiString& out, uint64_t utcFileTime);

 private:
  std::unordered_map<uint32_t, AnsiString> FDays;   // year, month, day
  std::unordered_map<uint32_t, AnsiString> FTimes;  // hour, minute, second
  bool FHaveBias = false;
  uint64_t FBias = 0;  // local minus UTC, modulo 2^64
};

void TDateTexts::Append(AnsiString& out, uint64_t utcFileTime) {
  FILETIME local;
  if (!FHaveBias) {
    FILETIME utc{static_cast<DWORD>(utcFileTime), static_cast<DWORD>(utcFileTime >> 32)};
    if (!FileTimeToLocalFileTime(&utc, &local)) return;
    FBias = ((static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime) - utcFileTime;
    FHaveBias = true;
  }
  const uint64_t localTime = utcFileTime + FBias;
  local = {static_cast<DWORD>(localTime), static_cast<DWORD>(localTime >> 32)};
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&local, &st)) return;
  char buf[128];
  const uint32_t day = (static_cast<uint32_t>(st.wYear) << 16) | (st.wMonth << 8) | st.wDay;
  auto d = FDays.find(day);
  if (d == FDays.end()) {
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof buf);
    d = FDays.emplace(day, n > 1 ? AnsiString(buf, static_cast<size_t>(n - 1)) : AnsiString()).first;
  }
  out += d->second;
  if (st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0) {
    const uint32_t time = (static_cast<uint32_t>(st.wHour) << 16) | (st.wMinute << 8) | st.wSecond;
    auto t = FTimes.find(time);
    if (t == FTimes.end()) {
      const int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, sizeof buf);
      t = FTimes.emplace(time, n > 1 ? AnsiString(buf, static_cast<size_t>(n - 1)) : AnsiString()).first;
    }
    if (!t->second.empty()) {
      out += ' ';
      out += t->second;
    }
  }
}

}  // namespace

AnsiString FormatFileDate(uint64_t utcFileTime) {
  AnsiString out;
  TDateTexts().Append(out, utcFileTime);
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

TFileInfo ListingEntry(const WIN32_FIND_DATAW& fd) {
  size_t length = 0;
  while (length < MAX_PATH && fd.cFileName[length] != L'\0') ++length;
  const int64_t size = (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  const uint64_t written =
      (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
  return TFileInfo(UString(reinterpret_cast<const char16_t*>(fd.cFileName), length), size, written,
                   fd.dwFileAttributes);
}

TListingStatus WriteListing(const UString& path, TMemoryStream& stream, DWORD& error,
                            std::optional<std::string_view> pageTemplate, const std::atomic<bool>* stop) {
  // Looked at every so many entries: often enough for a listing nobody waits for any more to
  // end at once, rarely enough to cost nothing.
  constexpr size_t kStopCheck = 256;
  auto stopped = [stop](size_t n) { return stop && n % kStopCheck == 0 && stop->load(); };
  error = ERROR_SUCCESS;
  if (!pageTemplate) return TListingStatus::NoTemplate;
  const std::optional<UString> dir = FileSystemPath(path);
  if (!dir) {
    error = ERROR_INVALID_NAME;
    return TListingStatus::Unreadable;
  }
  std::vector<TFileInfo> entries;
  WIN32_FIND_DATAW fd;
  // The wide search gives every name whole: through the code page a name with letters it
  // lacks would come back as '?', and one of more than 129 double-byte letters would not fit
  // the record at all, which ends the search early. The basic information level skips the
  // short names, which the page never shows.
  TFindHandle find(FindFirstFileExW(WStr(*dir + u"*"), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH));
  if (find) {
    do {
      if (fd.cFileName[0] == L'.' && fd.cFileName[1] == L'\0') continue;
      entries.push_back(ListingEntry(fd));
      if (stopped(entries.size())) {
        error = ERROR_OPERATION_ABORTED;
        return TListingStatus::Unreadable;
      }
    } while (FindNextFileW(find.Get(), &fd));
    error = GetLastError();
    if (error == ERROR_NO_MORE_FILES) error = ERROR_SUCCESS;
  } else {
    error = GetLastError();
    // Only a drive's root can be empty of entries; every other directory holds "." and "..".
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) error = ERROR_SUCCESS;
  }
  // A listing that silently ends early would hide every later entry.
  if (error != ERROR_SUCCESS) return TListingStatus::Unreadable;
  std::sort(entries.begin(), entries.end(),
            [](const TFileInfo& a, const TFileInfo& b) { return CompareFileInfo(a, b) < 0; });

  stream.Seek(static_cast<size_t>(stream.Size()));
  stream.Write(*pageTemplate);
  stream.Write(StartScript(path));
  const AnsiString separator = LocaleDecimalSeparator();
  TDateTexts dates;
  // The lines go to the stream in blocks of about this size: one write per line would cost
  // more than the line.
  constexpr size_t kBlock = 64 * 1024;
  AnsiString block, size, date;
  block.reserve(kBlock + 4096);
  size_t written = 0;
  for (const TFileInfo& e : entries) {
    size.clear();
    AppendSizeText(size, e.FSize, separator);
    date.clear();
    dates.Append(date, e.FLastWriteTime);
    e.AppendRowScript(block, size, date);
    if (block.size() >= kBlock) {
      stream.Write(block);
      block.clear();
    }
    if (stopped(++written)) {
      stream.Write(block);
      error = ERROR_OPERATION_ABORTED;
      return TListingStatus::Unreadable;
    }
  }
  stream.Write(block);
  return TListingStatus::Written;
}

}  // namespace velmora
