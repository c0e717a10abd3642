// Listing entries, their order and the script lines that the listing template runs.
#include "uListing.h"

#include <utility>

namespace velmora {

namespace {
AnsiString MakeSortKey(const UString& name) {
  AnsiString key = Utf16ToAnsi(name);
  // Only ASCII letters are folded: bytes of double-byte characters must stay as they are.
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}
}  // namespace

TFileInfo::TFileInfo(UString name, int64_t size, uint64_t lastWriteTime, uint32_t attributes)
    : FName(std::move(name)),
      FSize(size),
      FLastWriteTime(lastWriteTime),
      FAttributes(attributes),
      FSortKey(MakeSortKey(FName)) {}

int CompareFileInfo(const TFileInfo& a, const TFileInfo& b) {
  if (a.IsDir() && !b.IsDir()) return -1;
  if (b.IsDir() && !a.IsDir()) return 1;
  const size_t n = a.FSortKey.size() < b.FSortKey.size() ? a.FSortKey.size() : b.FSortKey.size();
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<unsigned char>(a.FSortKey[i]);
    const int y = static_cast<unsigned char>(b.FSortKey[i]);
    if (x != y) return x - y;
  }
  if (a.FSortKey.size() == b.FSortKey.size()) return 0;
  return a.FSortKey.size() < b.FSortKey.size() ? -1 : 1;
}

AnsiString FormatSizeText(int64_t size, std::string_view decimalSeparator) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
  if (size < 1024) return std::to_string(size) + " B";
  // Integer arithmetic gives the one rounded decimal exactly, the same on every compiler,
  // and stays inside 64 bits: the remainder is below the unit, so remainder * 10 fits.
  int64_t unit = 1024;
  for (const char* name : kUnits) {
    if (size / 1024 < unit) {
      const int64_t whole = size / unit;
      const int64_t rest = size % unit;
      const int64_t tenths = whole * 10 + (rest * 10 + unit / 2) / unit;
      AnsiString out = std::to_string(tenths / 10);
      out.append(decimalSeparator);
      out += static_cast<char>('0' + tenths % 10);
      out += ' ';
      out += name;
      return out;
    }
    unit *= 1024;
  }
  return "big";
}

AnsiString TFileInfo::SizeText(std::string_view decimalSeparator) const {
  return FormatSizeText(FSize, decimalSeparator);
}

AnsiString EscapeScriptText(std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  AnsiString out;
  out.reserve(text.size() + 8);
  // Runs of ordinary characters are converted together: one code-page call per run.
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out += Utf16ToAnsi(text.substr(runStart, end - runStart));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c > 0xFF) {
      flush(i);
      out += "\\u";
      out += kHex[(c >> 12) & 0xF];
      out += kHex[(c >> 8) & 0xF];
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
      runStart = i + 1;
    } else if (c == u'"' || c == u'\\') {
      flush(i);
      out += '\\';
      out += static_cast<char>(c);
      runStart = i + 1;
    }
  }
  flush(text.size());
  return out;
}

AnsiString TFileInfo::RowScript(std::string_view sizeText, std::string_view dateText) const {
  const AnsiString name = EscapeScriptText(FName);
  AnsiString out;
  out.reserve(2 * name.size() + sizeText.size() + dateText.size() + 48);
  out += "<script>addRow(\"";
  out += name;
  out += "\",\"";
  out += name;
  out += "\",";
  out += IsDir() ? '1' : '0';
  out += ",\"";
  out.append(sizeText);
  out += "\",\"";
  out.append(dateText);
  out += "\");</script>\r\n";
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
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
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
  return Utf16ToUtf8Units(page);
}

}  // namespace velmora
