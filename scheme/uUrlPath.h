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

// Well-formed UTF-8 of one to three bytes per character to UTF-16. Overlong forms, encoded
// surrogates, four-byte sequences, stray continuation bytes, bad lead bytes and sequences cut
// off by the end make the whole result empty, so that no other spelling of a character (an
// overlong '/' or '.') reaches the file system.
UString Utf8PathToUtf16(std::string_view bytes);

// The inverse of the decoding in UrlToPath for one path segment: the text as UTF-8 (one to
// three bytes per code unit), with every byte outside the unreserved set A-Z a-z 0-9 "-._~"
// written as %XX (upper-case hex). So "a+b#1.txt" gives "a%2Bb%231.txt", which decodes back
// to exactly that name and never ends the path, starts a query or a fragment.
std::string UrlEncode(std::u16string_view text);

// Converts text to the ANSI code page, then decodes it: "%%" -> '%', "%XY" -> the byte 0xXY,
// '+' -> space, other bytes unchanged. A '%' with fewer than two bytes after it, or followed
// by anything but "%" or two hexadecimal digits, makes the whole result empty. Stops at an
// embedded NUL.
std::string UrlDecode(const UString& text);

}  // namespace velmora
