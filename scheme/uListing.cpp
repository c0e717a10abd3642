// Listing entries, their order and the script lines that the listing template runs.
#include "uListing.h"

#include <algorithm>
#include <utility>

#include "uUrlPath.h"

namespace velmora {

namespace {
// The sort key of a name with a character beyond ASCII.
AnsiString MakeSortKey(std::u16string_view name) {
  AnsiString key = Utf16ToAnsi(name);
  // Only ASCII letters are folded: bytes of double-byte characters must stay as they are.
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

bool IsAscii(std::u16string_view name) {
  for (char16_t c : name)
    if (c >= 0x80) return false;
  return true;
}

// What an entry sorts by. Every ANSI code page, double-byte ones included, keeps ASCII as it
// is, so a name of plain ASCII needs neither a trip through the code page nor a key of its
// own: its key is its own characters, with a-z mapped to A-Z. Any other name sorts by its
// key, the name in the code page with the same mapping.
struct TSortName {
  bool FDir;
  const char16_t* FName;  // a name of plain ASCII, or null
  const char* FKey;       // otherwise its key
  size_t FLength;         // of the one that is set
};

inline unsigned KeyByte(const TSortName& s, size_t i) {
  if (!s.FName) return static_cast<unsigned char>(s.FKey[i]);
  const unsigned c = s.FName[i];
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

int CompareSortNames(const TSortName& a, const TSortName& b) {
  if (a.FDir && !b.FDir) return -1;
  if (b.FDir && !a.FDir) return 1;
  const size_t n = a.FLength < b.FLength ? a.FLength : b.FLength;
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(KeyByte(a, i));
    const int y = static_cast<int>(KeyByte(b, i));
    if (x != y) return x - y;
  }
  if (a.FLength == b.FLength) return 0;
  return a.FLength < b.FLength ? -1 : 1;
}
}  // namespace

TFileInfo::TFileInfo(UString name, int64_t size, uint64_t lastWriteTime, uint32_t attributes)
    : FName(std::move(name)), FSize(size), FLastWriteTime(lastWriteTime), FAttributes(attributes) {
  FAsciiName = IsAscii(FName);
  if (!FAsciiName) FSortKey = MakeSortKey(FName);
}

int CompareFileInfo(const TFileInfo& a, const TFileInfo& b) {
  auto sortName = [](const TFileInfo& e) {
    return e.FAsciiName ? TSortName{e.IsDir(), e.FName.data(), nullptr, e.FName.size()}
                        : TSortName{e.IsDir(), nullptr, e.FSortKey.data(), e.FSortKey.size()};
  };
  return CompareSortNames(sortName(a), sortName(b));
}

void TListingEntries::Add(std::u16string_view name, int64_t size, uint64_t lastWriteTime,
                          uint32_t attributes) {
  TEntry e{size, lastWriteTime, FNames.size(), 0, static_cast<uint32_t>(name.size()),
           0,    attributes,    IsAscii(name)};
  FNames.append(name);
  if (!e.FAsciiName) {
    const AnsiString key = MakeSortKey(name);
    e.FKey = FKeys.size();
    e.FKeyLength = static_cast<uint32_t>(key.size());
    FKeys += key;
  }
  FEntries.push_back(e);
}

void TListingEntries::Sort() {
  // The buffers stay as they are while the records move, so the pointers hold.
  const char16_t* names = FNames.data();
  const char* keys = FKeys.data();
  auto sortName = [names, keys](const TEntry& e) {
    const bool dir = (e.FAttributes & kFileAttributeDirectory) != 0;
    return e.FAsciiName ? TSortName{dir, names + e.FName, nullptr, e.FNameLength}
                        : TSortName{dir, nullptr, keys + e.FKey, e.FKeyLength};
  };
  std::sort(FEntries.begin(), FEntries.end(), [&sortName](const TEntry& a, const TEntry& b) {
    return CompareSortNames(sortName(a), sortName(b)) < 0;
  });
}

void AppendSizeText(AnsiString& out, int64_t size, std::string_view decimalSeparator) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
  if (size < 1024) {
    out += std::to_string(size);
    out += " B";
    return;
  }
  // Integer arithmetic gives the one rounded decimal exactly, the same on every compiler,
  // and stays inside 64 bits: the remainder is below the unit, so remainder * 10 fits.
  int64_t unit = 1024;
  for (const char* name : kUnits) {
    if (size / 1024 < unit) {
      const int64_t whole = size / unit;
      const int64_t rest = size % unit;
      const int64_t tenths = whole * 10 + (rest * 10 + unit / 2) / unit;
      out += std::to_string(tenths / 10);
      out.append(decimalSeparator);
      out += static_cast<char>('0' + tenths % 10);
      out += ' ';
      out += name;
      return;
    }
    unit *= 1024;
  }
  out += "big";
}

AnsiString FormatSizeText(int64_t size, std::string_view decimalSeparator) {
  AnsiString out;
  AppendSizeText(out, size, decimalSeparator);
  return out;
}

AnsiString TFileInfo::SizeText(std::string_view decimalSeparator) const {
  return FormatSizeText(FSize, decimalSeparator);
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// ASCII that needs no escaping inside a script string inside HTML.
bool ScriptSafe(char16_t c) {
  return c >= 0x20 && c <= 0x7E && c != u'"' && c != u'\\' && c != u'\'' && c != u'<' && c != u'>' &&
         c != u'&';
}

void AppendScriptEscape(AnsiString& out, char16_t c) {
  if (c == u'"' || c == u'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  const char escape[6] = {
      '\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

// Text in runs: the characters that need nothing are copied a run at a time.
template <class TChar>
void AppendEscapedRuns(AnsiString& out, const TChar* text, size_t size) {
  size_t i = 0;
  while (i < size) {
    size_t run = i;
    while (run < size && ScriptSafe(static_cast<char16_t>(text[run]))) ++run;
    if (run > i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      for (size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
    }
    if (run < size) AppendScriptEscape(out, static_cast<char16_t>(text[run++]));
    i = run;
  }
}

// Letters, digits and "-._~" stay as they are in a percent-encoded name.
bool UrlPlain(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_' || c == u'~';
}

// UrlEncode(name) appended to out; a name of plain ASCII (most of them) is its own UTF-8.
void AppendUrlEncoded(AnsiString& out, std::u16string_view name) {
  for (char16_t c : name) {
    if (c >= 0x80) {
      out += UrlEncode(name);
      return;
    }
  }
  for (char16_t c : name) {
    if (UrlPlain(c)) {
      out += static_cast<char>(c);
    } else {
      const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}
}  // namespace

void AppendScriptText(AnsiString& out, std::u16string_view text) {
  AppendEscapedRuns(out, text.data(), text.size());
}

AnsiString EscapeScriptText(std::u16string_view text) {
  AnsiString out;
  out.reserve(text.size() + 8);
  AppendScriptText(out, text);
  return out;
}

void AppendScriptAnsi(AnsiString& out, std::string_view text) {
  // Locale texts are nearly always ASCII; only text with other bytes goes through the code page.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      AppendScriptText(out, AnsiToUtf16(text));
      return;
    }
  }
  AppendEscapedRuns(out, text.data(), text.size());
}

AnsiString EscapeScriptAnsi(std::string_view text) {
  AnsiString out;
  out.reserve(text.size() + 8);
  AppendScriptAnsi(out, text);
  return out;
}

void AppendRowScript(AnsiString& out, std::u16string_view name, bool isDir, std::string_view sizeText,
                     std::string_view dateText) {
  out += "<script>addRow(\"";
  AppendScriptText(out, name);
  out += "\",\"";
  // Percent-encoding leaves only letters, digits, "-._~" and '%': nothing a script string or
  // the page could take for markup.
  AppendUrlEncoded(out, name);
  out += "\",";
  out += isDir ? '1' : '0';
  out += ",\"";
  AppendScriptAnsi(out, sizeText);
  out += "\",\"";
  AppendScriptAnsi(out, dateText);
  out += "\");</script>\r\n";
}

void TFileInfo::AppendRowScript(AnsiString& out, std::string_view sizeText, std::string_view dateText) const {
  velmora::AppendRowScript(out, FName, IsDir(), sizeText, dateText);
}

AnsiString TFileInfo::RowScript(std::string_view sizeText, std::string_view dateText) const {
  AnsiString out;
  out.reserve(FName.size() * 2 + sizeText.size() + dateText.size() + 48);
  AppendRowScript(out, sizeText, dateText);
  return out;
}

AnsiString StartScript(const UString& path) {
  return "<script>start(\"" + EscapeScriptText(path) + "\");</script>\r\n";
}

UString HtmlEscape(std::u16string_view text) {
  UString out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      case u'\'':
        out += u"&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ErrorPage(std::u16string_view heading, std::u16string_view detail) {
  UString page =
      u"<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/></head>"
      u"<body><h1>";
  page += HtmlEscape(heading);
  page += u"</h1><h2>";
  page += HtmlEscape(detail);
  page += u"</h2></body></html>";
  return Utf16ToUtf8Path(page);
}

}  // namespace velmora
