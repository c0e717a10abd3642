// Mapping of dcef:// URLs to local paths: the URL walk, percent/plus decoding and the
// strict UTF-8 step. Pure functions, any thread; they build natively as well.
#pragma once

#include <string>

#include "uText.h"

namespace velmora {

// dcef://HOST/PATH -> "HOST:\PATH" with '/' turned into '\', percent-decoded and read as
// UTF-8. The empty text means the URL yields no usable path: no ":" followed by "//", no '/'
// after the host, a bad escape, or decoded bytes that are not well-formed UTF-8.
UString UrlToPath(const UString& url);

// Converts text to the ANSI code page, then decodes it: "%%" -> '%', "%XY" -> the byte 0xXY,
// '+' -> space, other bytes unchanged. A '%' with fewer than two bytes after it, or followed
// by anything but "%" or two hexadecimal digits, makes the whole result empty. Stops at an
// embedded NUL.
std::string UrlDecode(const UString& text);

}  // namespace velmora
