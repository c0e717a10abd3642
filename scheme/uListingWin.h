// The Windows side of the directory listing page: the template resource, the locale's
// texts and the directory search that writes the page.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "uByteStream.h"
#include "uListing.h"

namespace velmora {

// The listing template: the RCDATA resource CEFFILESCHEMEDIR of the given module (the
// program's own module by default). The view points into the loaded module; nothing to free.
// No value when the module lacks it. Any thread.
std::optional<std::string_view> LoadListingTemplate(HMODULE module = GetModuleHandleW(nullptr));

// The user's decimal separator (LOCALE_SDECIMAL), "." when it cannot be read. Any thread.
AnsiString LocaleDecimalSeparator();

// Short date, and the long time unless the local time is exactly midnight, of a UTC file time.
AnsiString FormatFileDate(uint64_t utcFileTime);

// The date and time texts of one listing: the locale's formatting is asked once per distinct
// day and about twice per distinct minute, since the files of a folder share days and minutes,
// and each of the locale's calls costs more than the rest of an entry's line. The system turns
// a file time into local time with the offset in force now, whatever the date (daylight saving
// included), so that offset is asked once per listing too. Texts are the same as the system's
// own for each file time. One thread at a time.
class TFileDateTexts {
 public:
  // timeFormat: a picture for the times of day, as the system's time formatting takes it; null
  // for the user's own.
  explicit TFileDateTexts(const char* timeFormat = nullptr);
  // Appends the short date, and " " with the long time unless the local time is exactly
  // midnight; nothing when the time cannot be converted.
  void Append(AnsiString& out, uint64_t utcFileTime);
  // How often the locale was asked for a time of day so far.
  size_t TimeFormatCalls() const { return FTimeFormatCalls; }

 private:
  static constexpr int kUnknown = -1;      // not yet asked
  static constexpr int kNotShown = -2;     // the text has no seconds
  static constexpr int kAskEachTime = -3;  // the seconds show other than once
  struct TSecondsText {
    AnsiString FText;  // the text of one second of the minute in this range
    int FDigitsAt = kUnknown;
  };
  struct TMinuteTexts {
    TSecondsText FTens;   // seconds 10 to 59
    TSecondsText FUnits;  // seconds 0 to 9
  };
  void AppendTime(AnsiString& out, SYSTEMTIME st);
  AnsiString SystemTimeText(const SYSTEMTIME& st);

  const char* FTimeFormat;
  std::unordered_map<uint32_t, AnsiString> FDays;       // year, month, day
  std::unordered_map<uint32_t, TMinuteTexts> FMinutes;  // hour, minute
  std::unordered_map<uint32_t, AnsiString> FTimes;      // hour, minute, second
  bool FHaveBias = false;
  uint64_t FBias = 0;  // local minus UTC, modulo 2^64
  size_t FTimeFormatCalls = 0;
};

// A listing entry from a record of the wide directory search: the whole name (up to the file
// system's 255 characters; cFileName holds 260 UTF-16 units), the full 64-bit size, the
// last-write time and the attributes.
TFileInfo ListingEntry(const WIN32_FIND_DATAW& fd);

enum class TListingStatus { Written, NoTemplate, Unreadable };

// Writes the page for the directory path (a local path ending in '', see FileSystemPath)
// into stream at its end: the template, the start line with path as given, then one addRow
// line per entry ("." left out, ".." kept), directories first; every text in the script lines
// is escaped for a script inside HTML. The entries come from the wide search, so every name
// that exists is listed whole. An empty search gives no rows.
// NoTemplate when the template is missing; Unreadable, with the system's error code in error,
// when the directory cannot be searched to its end (access denied, locked, gone, or no local
// path). Either way nothing is written. With stop given, the search and the writing give up
// soon after it turns true: Unreadable with ERROR_OPERATION_ABORTED, and what was written of
// the page stays in stream. Any thread.
TListingStatus WriteListing(const UString& path, TMemoryStream& stream, DWORD& error,
                            std::optional<std::string_view> pageTemplate = LoadListingTemplate(),
                            const std::atomic<bool>* stop = nullptr);

}  // namespace velmora

#endif  // _WIN32
