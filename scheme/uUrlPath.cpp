// The dcef:// URL walk and its decoding steps.
#include "uUrlPath.h"

#include <string_view>

namespace velmora {

namespace {
// -1 marks a byte that is not a hexadecimal digit, and UrlDecode then returns an empty result.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

UString UrlToPath(const UString& url) {
  // The text is rewritten in place: the host moves one place to the left over the second
  // slash, so that "//c/dir" turns into "c:\dir" without building a second string.
  UString s = url;
  const size_t n = s.size();
  int state = 0;
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    // Reading one place past the end as '\0' lets each state handle the end of the text.
    const char16_t c = i < n ? s[i] : u'\0';
    switch (state) {
      case 0:
        if (c == u'\0') return {};
        if (c == u':') state = 1;
        break;
      case 1:
        if (c != u'/') return {};
        state = 2;
        break;
      case 2:
        if (c != u'/') return {};
        start = i;
        state = 3;
        break;
      case 3:
        if (c == u'\0') return {};
        if (c == u'/') {
          // The host's last character already sits at i-2, so the colon fills i-1.
          s[i - 1] = u':';
          s[i] = u'\\';
          state = 4;
        } else {
          s[i - 1] = c;
        }
        break;
      case 4:
        // Decoding comes after the rewrite, so an escaped "%2F" stays '/' rather than becoming
        // '\'.
        if (c == u'\0') return Utf8PathToUtf16(UrlDecode(s.substr(start, i - start)));
        if (c == u'/') s[i] = u'\\';
        break;
    }
  }
}

std::string UrlDecode(const UString& text) {
  const std::string in = Utf16ToUtf8Path(text);
  std::string out;
  out.reserve(in.size());
  const size_t n = in.size();
  for (size_t i = 0; i < n && in[i] != '\0'; ++i) {
    const char c = in[i];
    if (c == '%') {
      if (i + 1 < n && in[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      // A '%' with fewer than two bytes left, as in "a%4", empties the result.
      if (i + 2 >= n) return {};
      const int hi = HexValue(static_cast<unsigned char>(in[i + 1]));
      const int lo = HexValue(static_cast<unsigned char>(in[i + 2]));
      // A broken escape would otherwise name some other file than the one asked for.
      if (hi < 0 || lo < 0) return {};
      // For "%41" this gives 4*16+1 = 65, the byte 'A'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

UString Utf8PathToUtf16(std::string_view bytes) {
  // Four-byte forms too: the engine sends a name beyond U+FFFF (an emoji) that way.
  return Utf8ToUtf16Strict(bytes, true);
}

std::string Utf16ToUtf8Path(std::u16string_view text) {
  std::string out;
  // Three bytes per unit is the most any unit needs; a pair gives four bytes for two units.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The pair D83D DE00 gives cp 0x1F600 and the bytes F0 9F 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string UrlEncode(std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = Utf16ToUtf8Path(text);
  std::string out;
  out.reserve(utf8.size() * 3);
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // A space (0x20) becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace velmora
