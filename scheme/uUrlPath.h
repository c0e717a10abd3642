// Mapping of dcef:// URLs to local paths (the URL walk, percent/plus decoding and the strict
// UTF-8 step) and its inverse for the listing's links. Pure functions, any thread; they build
// natively as well.
#pragma once

#include <string>

#include "uText.h"

namespace velmora {

// dcef://HOST/PATH -> "HOST:\PATH" with '/' turned into '\', percent-decoded and read as
// UTF-8 (Utf8PathToUtf16). The empty text means the URL yields no usable path: no ":"
// followed by "//", no '/' after the host, a bad escape, or decoded bytes that are not
// well-formed UTF-8.
UString UrlToPath(const UString& url);

// Well-formed UTF-8 of one to four bytes per character to UTF-16; a character beyond U+FFFF
// (four bytes, up to U+10FFFF) becomes its surrogate pair. Overlong forms, encoded surrogates,
// characters beyond U+10FFFF, stray continuation bytes, bad lead bytes and sequences cut off
// by the end make the whole result empty, so that no other spelling of a character (an
// overlong '/' or '.') reaches the file system.
UString Utf8PathToUtf16(std::string_view bytes);

// Standard UTF-8 of UTF-16 text: a surrogate pair becomes one four-byte sequence, every other
// code unit one to three bytes. A lone surrogate half keeps the three bytes of its own unit,
// which Utf8PathToUtf16 refuses: such a name has no spelling in a URL.
std::string Utf16ToUtf8Path(std::u16string_view text);

// The inverse of the decoding in UrlToPath for one path segment: the text as UTF-8
// (Utf16ToUtf8Path), with every byte outside the unreserved set A-Z a-z 0-9 "-._~" written as
// %XX (upper-case hex). So "a+b#1.txt" gives "a%2Bb%231.txt", which decodes back to exactly
// that name and never ends the path, starts a query or a fragment.
std::string UrlEncode(std::u16string_view text);

// Decodes the URL text into bytes: "%%" -> '%', "%XY" -> the byte 0xXY, '+' -> space, other
// ASCII unchanged. A character above U+007F (a URL the engine left unescaped) gives its UTF-8
// bytes, as its escaped form would: nothing passes through the code page, where a missing
// letter would turn into '?' or a look-alike. A '%' with fewer than two bytes after it, or
// followed by anything but "%" or two hexadecimal digits, makes the whole result empty. Stops
// at an embedded NUL.
std::string UrlDecode(const UString& text);

}  // namespace velmora
