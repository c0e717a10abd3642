// Engine texts and the string containers. Engine texts are UTF-16; the wide flavour is the
// same thing on Windows (wchar_t is 16 bits), and UTF-8 goes through the system converter.
#include "eStrings.h"

#include <windows.h>

#include <cstring>

namespace velmora {
namespace {

// Pairs with the new[] in SetCefString: it is stored as the text's dtor, so whoever later clears
// the text releases the buffer with the matching delete[].
void CEF_STRING_DTOR FreeU16(cef_char16_t* p) {
  delete[] p;
}

}  // namespace

std::u16string ToU16(const cef_string_t* s) {
  if (!s || !s->str) return std::u16string();
  return std::u16string(s->str, s->length);
}

void SetCefString(cef_string_t* out, const std::u16string& text) {
  if (!out) return;
  // Only text that carries a dtor is freed; borrowed text has none and is left to its owner.
  if (out->dtor && out->str) out->dtor(out->str);
  auto* buf = new cef_char16_t[text.size() + 1];
  std::memcpy(buf, text.data(), text.size() * sizeof(cef_char16_t));
  // The copy also gets a terminating zero, so str can be read as a C string even though length is
  // what counts.
  buf[text.size()] = 0;
  out->str = buf;
  out->length = text.size();
  out->dtor = &FreeU16;
}

cef_string_userfree_t NewUserFreeString(const std::u16string& text) {
  auto* s = new cef_string_utf16_t{};
  SetCefString(s, text);
  return s;
}

std::string U16ToUtf8(const std::u16string& s) {
  if (s.empty()) return std::string();
  const auto* w = reinterpret_cast<const wchar_t*>(s.data());
  // The first call only measures the byte count and the second fills the buffer; a failed measure
  // (n <= 0) yields an empty string. For example, u"é" measures n = 2.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string Utf8ToU16(const std::string& s) {
  if (s.empty()) return std::u16string();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

}  // namespace velmora
