// Text conversions shared by every part of the program. The program's own strings are 8-bit
// text in the system's ANSI code page, the one the "A" calls use (936 on the target machines),
// whatever the thread's locale; engine strings are UTF-16. On Windows the conversions are the
// system's; the native proving-ground build uses a Latin-1 stand-in so that the portable code
// can run under sanitizers.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

using AnsiString = std::string;  // 8-bit text, the system's ANSI code page (CP_ACP)
using UString = std::u16string;  // UTF-16 text

// ANSI (CP_ACP) to UTF-16. Any thread.
UString AnsiToUtf16(std::string_view text);
// UTF-16 to ANSI; characters the code page lacks become its default character. Any thread.
AnsiString Utf16ToAnsi(std::u16string_view text);

// The program's own UTF-8 encoder: each UTF-16 code unit by itself becomes one to three
// bytes (surrogate halves are not combined).
std::string Utf16ToUtf8Units(std::u16string_view text);
// The program's own UTF-8 decoder: sequences of one to three bytes, each in its shortest
// form; anything malformed yields the empty text: a bad or stray continuation byte, a
// sequence cut off by the end, an overlong form, an encoded surrogate half, and any lead
// byte of a four-byte (or longer) sequence. With fourByteForms, well-formed four-byte
// sequences (U+10000..U+10FFFF) are taken too, each as its surrogate pair.
UString Utf8ToUtf16Strict(std::string_view bytes, bool fourByteForms = false);
// UTF-8 text (such as a literal in the source) in the system's ANSI code page, through the
// strict decoder: malformed UTF-8 gives the empty text. Any thread.
AnsiString Utf8ToAnsi(std::string_view utf8);

// The part of a file name from its last '.' to the end, dot included, provided no '\' or
// ':' comes after that dot; otherwise empty. '/' is not a separator here.
AnsiString ExtractFileExtension(std::string_view path);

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
