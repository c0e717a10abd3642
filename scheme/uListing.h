// The directory listing page's entries and script lines: entry records, their order, the
// size text and the escaping of names into script strings. Portable; the locale's date text
// and the directory search are the Windows part (ceffilescheme.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uText.h"

namespace velmora {

constexpr uint32_t kFileAttributeDirectory = 0x10;

// One entry of a listing. Plain value, owned by the list that builds the page.
class TFileInfo {
 public:
  // lastWriteTime: 100 ns units since 1601, UTC. Any thread.
  TFileInfo(UString name, int64_t size, uint64_t lastWriteTime, uint32_t attributes);

  UString FName;
  int64_t FSize;
  uint64_t FLastWriteTime;
  uint32_t FAttributes;

  bool IsDir() const { return (FAttributes & kFileAttributeDirectory) != 0; }
  // "%d B", "%0.1f kB" ... "%0.1f PB" or "big", with the given decimal separator.
  AnsiString SizeText(std::string_view decimalSeparator) const;
  // <script>addRow("name","url",isdir,"size","date");</script>\r\n, every text escaped for
  // the script; url is the name percent-encoded (UrlEncode), so the link leads back to it.
  AnsiString RowScript(std::string_view sizeText, std::string_view dateText) const;
  // The same line appended to out, without texts of its own in between.
  void AppendRowScript(AnsiString& out, std::string_view sizeText, std::string_view dateText) const;
#ifdef _WIN32
  // The same with the user's locale (decimal separator, short date and long time formats).
  AnsiString SizeText() const;
  AnsiString DateText() const;
  AnsiString RowScript() const;
#endif

 private:
  friend int CompareFileInfo(const TFileInfo& a, const TFileInfo& b);
  // The name in the ANSI code page with a-z mapped to A-Z, made once for sorting; empty for
  // a name of plain ASCII (most of them), whose key is its own characters, mapped the same way.
  AnsiString FSortKey;
  bool FAsciiName = true;
};

// The entries of one listing, kept for sorting, with every name packed into one buffer: a
// folder of many entries then costs a few large allocations rather than one or two per entry,
// and the sort moves small records. Same order and texts as TFileInfo's. Plain value.
class TListingEntries {
 public:
  // lastWriteTime: 100 ns units since 1601, UTC.
  void Add(std::u16string_view name, int64_t size, uint64_t lastWriteTime, uint32_t attributes);
  // Directories first, then names as CompareFileInfo orders them.
  void Sort();

  size_t Count() const { return FEntries.size(); }
  std::u16string_view Name(size_t i) const {
    return {FNames.data() + FEntries[i].FName, FEntries[i].FNameLength};
  }
  int64_t Size(size_t i) const { return FEntries[i].FSize; }
  uint64_t LastWriteTime(size_t i) const { return FEntries[i].FLastWriteTime; }
  bool IsDir(size_t i) const { return (FEntries[i].FAttributes & kFileAttributeDirectory) != 0; }

 private:
  struct TEntry {
    int64_t FSize;
    uint64_t FLastWriteTime;
    size_t FName;  // where the name starts in FNames
    size_t FKey;   // where the sort key starts in FKeys; a name of plain ASCII has none
    uint32_t FNameLength;
    uint32_t FKeyLength;
    uint32_t FAttributes;
    bool FAsciiName;
  };
  UString FNames;
  AnsiString FKeys;
  std::vector<TEntry> FEntries;
};

// <script>addRow(...);</script>\r\n for one entry appended to out (see TFileInfo::RowScript).
void AppendRowScript(AnsiString& out, std::u16string_view name, bool isDir, std::string_view sizeText,
                     std::string_view dateText);

// Negative when a sorts before b: directories first, then names compared byte by byte in
// the ANSI code page after mapping ASCII letters to upper case; a prefix sorts first.
int CompareFileInfo(const TFileInfo& a, const TFileInfo& b);

// Size text for a byte count with the given decimal separator (see TFileInfo::SizeText).
AnsiString FormatSizeText(int64_t size, std::string_view decimalSeparator);
// The same text appended to out.
void AppendSizeText(AnsiString& out, int64_t size, std::string_view decimalSeparator);

// Makes text fit between the double quotes of a script string inside an HTML page: '"' and
// '\' get a backslash; '<', '>', '&', '\'', every control character, and every code unit above
// U+007E (U+2028 and U+2029 included, surrogates one unit at a time) become \uXXXX with
// upper-case hex. The result is plain ASCII, so it reads the same under any character set the
// browser assumes, and can neither end the string, the script element, nor the line.
AnsiString EscapeScriptText(std::u16string_view text);
// The same for 8-bit text in the ANSI code page (locale-formatted sizes and dates).
AnsiString EscapeScriptAnsi(std::string_view text);
// EscapeScriptText and EscapeScriptAnsi appending to out.
void AppendScriptText(AnsiString& out, std::u16string_view text);
void AppendScriptAnsi(AnsiString& out, std::string_view text);

// <script>start("path");</script>\r\n
AnsiString StartScript(const UString& path);

// Text with &, <, >, " and ' replaced by their character references, for page markup.
UString HtmlEscape(std::u16string_view text);

// The small error page the scheme answers with when there is no file or listing: the heading
// and the line below it are HTML-escaped. Returned as UTF-8 bytes (a surrogate pair as one
// four-byte character), no byte-order mark.
std::string ErrorPage(std::u16string_view heading, std::u16string_view detail);

}  // namespace velmora
