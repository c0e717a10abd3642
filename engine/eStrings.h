// Engine-side helpers for engine texts (cef_string_t, UTF-16) and the engine's string list,
// map and multimap containers behind the exported cef_string_* functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "uCefCapi.h"

namespace velmora {

// The text of s (empty for null). Any thread.
std::u16string ToU16(const cef_string_t* s);
// Sets *out to an owned copy of text, freeing what it held. Null-safe.
void SetCefString(cef_string_t* out, const std::u16string& text);
// A new engine-allocated text the caller frees with cef_string_userfree_utf16_free.
cef_string_userfree_t NewUserFreeString(const std::u16string& text);
// Plain conversions used for URLs and journal lines (invalid input becomes U+FFFD / '?').
std::string U16ToUtf8(const std::u16string& s);
std::u16string Utf8ToU16(const std::string& s);

// The containers behind cef_string_list_t, cef_string_map_t and cef_string_multimap_t.
struct TStringList {
  std::vector<std::u16string> items;
};
struct TStringMap {  // keys kept unique, in insertion order
  std::vector<std::pair<std::u16string, std::u16string>> items;
};
struct TStringMultimap {  // keys may repeat, in insertion order
  std::vector<std::pair<std::u16string, std::u16string>> items;
};

}  // namespace velmora
