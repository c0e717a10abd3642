// Text conversions shared by every part of the program. The program's own strings are
// 8-bit text in the thread's ANSI code page (936 on the target machines); engine strings
// are UTF-16. On Windows the conversions are the system's; the native proving-ground build
// uses a Latin-1 stand-in so that the portable code can run under sanitizers.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

using AnsiString = std::string;  // 8-bit text, thread ANSI code page
using UString = std::u16string;  // UTF-16 text

// ANSI (CP_THREAD_ACP) to UTF-16. Any thread.
UString AnsiToUtf16(std::string_view text);
// UTF-16 to ANSI; characters the code page lacks become its default character. Any thread.
AnsiString Utf16ToAnsi(std::u16string_view text);

// The program's own UTF-8 encoder: each UTF-16 code unit by itself becomes one to three
// bytes (surrogate halves are not combined).
std::string Utf16ToUtf8Units(std::u16string_view text);
// The program's own UTF-8 decoder: sequences of one to three bytes; anything malformed
// (a bad continuation byte, a sequence cut off by the end) yields the empty text.
UString Utf8ToUtf16Strict(std::string_view bytes);

// Plain ASCII conversions (no code page involved), handy for literals.
UString AsciiToUtf16(std::string_view ascii);

#ifdef _WIN32
inline const wchar_t* WStr(const UString& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline UString FromWStr(const wchar_t* s) {
  return s ? UString(reinterpret_cast<const char16_t*>(s)) : UString();
}
#endif

}  // namespace velmora
