// The listing page on Windows: template resource, locale formats, directory search.
#include "uListingWin.h"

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

TFileDateTexts::TFileDateTexts(const char* timeFormat) : FTimeFormat(timeFormat) {}

// The text the system gives for a time of day; empty when it gives none.
AnsiString TFileDateTexts::SystemTimeText(const SYSTEMTIME& st) {
  ++FTimeFormatCalls;
  char buf[128];
  const int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, FTimeFormat, buf, sizeof buf);
  return n > 1 ? AnsiString(buf, static_cast<size_t>(n - 1)) : AnsiString();
}

void TFileDateTexts::Append(AnsiString& out, uint64_t utcFileTime) {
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
  const uint32_t day = (static_cast<uint32_t>(st.wYear) << 16) | (st.wMonth << 8) | st.wDay;
  auto d = FDays.find(day);
  if (d == FDays.end()) {
    char buf[128];
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof buf);
    d = FDays.emplace(day, n > 1 ? AnsiString(buf, static_cast<size_t>(n - 1)) : AnsiString()).first;
  }
  out += d->second;
  if (st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0) AppendTime(out, st);
}

// A time format shows the seconds through its "s" or "ss", nowhere else; within one minute the
// texts of seconds 10 to 59 then differ only in two digits at one place, and those of seconds 0
// to 9 only in one digit ("s" gives 7, "ss" 07). Two of the locale's texts of the minute show
// where: digits put there make the text of any other second of that minute in the same range.
// Two texts that do not differ mean a format without seconds. A format that shows the seconds
// more than once, or texts that differ anywhere else, leave the locale to be asked every time.
void TFileDateTexts::AppendTime(AnsiString& out, SYSTEMTIME st) {
  const bool tens = st.wSecond >= 10;
  TMinuteTexts& minute = FMinutes[(static_cast<uint32_t>(st.wHour) << 8) | st.wMinute];
  TSecondsText& seconds = tens ? minute.FTens : minute.FUnits;
  if (seconds.FDigitsAt == kUnknown) {
    // Probes whose digits all differ, so that every digit of the seconds shows.
    const char* probe[2] = {tens ? "10" : "3", tens ? "47" : "6"};
    SYSTEMTIME at = st;
    at.wSecond = tens ? 10 : 3;
    seconds.FText = SystemTimeText(at);
    at.wSecond = tens ? 47 : 6;
    const AnsiString other = SystemTimeText(at);
    seconds.FDigitsAt = kAskEachTime;
    if (!seconds.FText.empty() && other.size() == seconds.FText.size()) {
      size_t first = AnsiString::npos, count = 0;
      for (size_t i = 0; i < other.size(); ++i) {
        if (other[i] == seconds.FText[i]) continue;
        if (count++ == 0) first = i;
      }
      const size_t width = tens ? 2 : 1;
      if (count == 0)
        seconds.FDigitsAt = kNotShown;
      else if (count == width && seconds.FText.compare(first, width, probe[0]) == 0 &&
               other.compare(first, width, probe[1]) == 0)
        seconds.FDigitsAt = static_cast<int>(first);
    }
  }
  if (seconds.FDigitsAt == kAskEachTime) {
    const uint32_t time = (static_cast<uint32_t>(st.wHour) << 16) | (st.wMinute << 8) | st.wSecond;
    auto t = FTimes.find(time);
    if (t == FTimes.end()) t = FTimes.emplace(time, SystemTimeText(st)).first;
    if (!t->second.empty()) {
      out += ' ';
      out += t->second;
    }
    return;
  }
  if (seconds.FText.empty()) return;
  out += ' ';
  const size_t at = out.size();
  out += seconds.FText;
  if (seconds.FDigitsAt == kNotShown) return;
  char* digits = &out[at + static_cast<size_t>(seconds.FDigitsAt)];
  if (tens) {
    digits[0] = static_cast<char>('0' + st.wSecond / 10);
    digits[1] = static_cast<char>('0' + st.wSecond % 10);
  } else {
    digits[0] = static_cast<char>('0' + st.wSecond);
  }
}

AnsiString FormatFileDate(uint64_t utcFileTime) {
  AnsiString out;
  TFileDateTexts().Append(out, utcFileTime);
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

namespace {
// The whole name of a search record (up to the file system's 255 characters; cFileName holds
// 260 UTF-16 units).
std::u16string_view FoundName(const WIN32_FIND_DATAW& fd) {
  size_t length = 0;
  while (length < MAX_PATH && fd.cFileName[length] != L'\0') ++length;
  return {reinterpret_cast<const char16_t*>(fd.cFileName), length};
}
uint64_t FoundWriteTime(const WIN32_FIND_DATAW& fd) {
  return (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
}
int64_t FoundSize(const WIN32_FIND_DATAW& fd) {
  return (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}
}  // namespace

TFileInfo ListingEntry(const WIN32_FIND_DATAW& fd) {
  return TFileInfo(UString(FoundName(fd)), FoundSize(fd), FoundWriteTime(fd), fd.dwFileAttributes);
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
  TListingEntries entries;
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
      entries.Add(FoundName(fd), FoundSize(fd), FoundWriteTime(fd), fd.dwFileAttributes);
      if (stopped(entries.Count())) {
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
  entries.Sort();

  stream.Seek(static_cast<size_t>(stream.Size()));
  stream.Write(*pageTemplate);
  stream.Write(StartScript(path));
  const AnsiString separator = LocaleDecimalSeparator();
  TFileDateTexts dates;
  // The lines go to the stream in blocks of about this size: one write per line would cost
  // more than the line.
  constexpr size_t kBlock = 64 * 1024;
  AnsiString block, size, date;
  block.reserve(kBlock + 4096);
  for (size_t i = 0; i < entries.Count(); ++i) {
    size.clear();
    AppendSizeText(size, entries.Size(i), separator);
    date.clear();
    dates.Append(date, entries.LastWriteTime(i));
    AppendRowScript(block, entries.Name(i), entries.IsDir(i), size, date);
    if (block.size() >= kBlock) {
      stream.Write(block);
      block.clear();
    }
    if (stopped(i + 1)) {
      stream.Write(block);
      error = ERROR_OPERATION_ABORTED;
      return TListingStatus::Unreadable;
    }
  }
  stream.Write(block);
  return TListingStatus::Written;
}

}  // namespace velmora
