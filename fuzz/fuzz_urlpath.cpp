// Fuzzes the dcef:// URL mapping. The input's bytes are, at once, a URL (each byte one code
// unit), decoded bytes for the UTF-8 step, and a name for the link encoding. What must hold:
// the UTF-8 step accepts only the one shortest spelling of each character, and every name's
// link decodes back to exactly that name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uUrlPath.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Whatever the URL, the mapping ends; a result is never longer than the URL.
  UString url;
  for (unsigned char c : bytes) url.push_back(static_cast<char16_t>(c));
  if (UrlToPath(url).size() > url.size()) std::abort();

  // Accepted UTF-8 is exactly what encoding the result gives back: no overlong forms, no
  // encoded surrogates, nothing beyond U+10FFFF, nothing stray.
  const UString text = Utf8PathToUtf16(bytes);
  if (!text.empty() && Utf16ToUtf8Path(text) != bytes) std::abort();

  // Pairs of bytes as UTF-16 code units make a name; its link maps back to it. A surrogate
  // half has no UTF-8 of its own: it is kept only where it completes a pair.
  UString units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c != 0) units.push_back(c);
  }
  UString name;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      name.push_back(c);
      name.push_back(units[++i]);
    } else if (c < 0xD800 || c > 0xDFFF) {
      name.push_back(c);
    }
  }
  const std::string link = UrlEncode(name);
  if (link.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") !=
      std::string::npos)
    std::abort();
  if (UrlToPath(u"dcef://c/" + AsciiToUtf16(link)) != u"c:\\" + name) std::abort();
  return 0;
}
