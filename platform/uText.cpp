// Text conversions: the system's code-page calls on Windows, a Latin-1 stand-in natively.
#include "uText.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora {

#ifdef _WIN32
// The program's 8-bit texts end up in the system's "A" calls (window texts, message boxes,
// file names), which read them in the system's ANSI code page whatever the thread's locale
// says; converting with the thread's code page instead turns the texts into '?' wherever
// the user's locale differs from the system's.
UString AnsiToUtf16(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  UString out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                      reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

AnsiString Utf16ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  auto w = reinterpret_cast<const wchar_t*>(text.data());
  int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  AnsiString out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}
#else
UString AnsiToUtf16(std::string_view text) {
  UString out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

AnsiString Utf16ToAnsi(std::u16string_view text) {
  AnsiString out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}
#endif

std::string Utf16ToUtf8Units(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char16_t c : text) {
    if (c < 0x80) {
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

UString Utf8ToUtf16Strict(std::string_view bytes, bool fourByteForms) {
  UString out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    // Lead bytes C2..DF open two bytes, E0..EF three and F0..F4 four. 80..BF are continuation
    // bytes with no lead, C0 and C1 could only start an overlong form, F5 and up a character
    // beyond U+10FFFF.
    size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (fourByteForms && c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return {};
    }
    if (i + len > bytes.size()) return {};
    for (size_t k = 1; k < len; ++k) {
      const unsigned t = static_cast<unsigned char>(bytes[i + k]);
      if (t < 0x80 || t > 0xBF) return {};
      cp = (cp << 6) | (t & 0x3F);
    }
    // Each length must carry what a shorter one could not; three bytes never a surrogate
    // half (a pair of halves each in three bytes is not UTF-8), four never beyond U+10FFFF.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return {};
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return {};
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

AnsiString Utf8ToAnsi(std::string_view utf8) {
  return Utf16ToAnsi(Utf8ToUtf16Strict(utf8));
}

AnsiString ExtractFileExtension(std::string_view path) {
  const size_t at = path.find_last_of(".\\:");
  if (at == std::string_view::npos || path[at] != '.') return {};
  return AnsiString(path.substr(at));
}

UString AsciiToUtf16(std::string_view ascii) {
  UString out;
  out.reserve(ascii.size());
  for (unsigned char c : ascii) out.push_back(static_cast<char16_t>(c));
  return out;
}

}  // namespace velmora
