// The exported text, list, map and multimap functions.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "eExports.h"
#include "eStrings.h"

using namespace velmora;

namespace {

// Each flavour needs its own free because the dtor type differs by character type; SetT stores one
// of these on every copy it makes, so clearing gives the buffer back with the delete[] matching
// its new[].
void CEF_STRING_DTOR FreeWide(wchar_t* p) {
  delete[] p;
}
void CEF_STRING_DTOR FreeUtf8(char* p) {
  delete[] p;
}
void CEF_STRING_DTOR FreeUtf16(cef_char16_t* p) {
  delete[] p;
}

// One implementation for the three flavours: clear, set (owned copy or borrowed), compare.
template <class S, class C>
void ClearT(S* s) {
  if (!s) return;
  // Text set with copy 0 has no dtor, so clearing only forgets the pointer and never frees memory
  // the caller still owns. All three fields are reset, so a second clear does nothing.
  if (s->dtor && s->str) s->dtor(s->str);
  s->str = nullptr;
  s->length = 0;
  s->dtor = nullptr;
}

// With copy 1, out gets its own zero-terminated buffer and the given dtor. With copy 0, out points
// at src, which must then outlive out. The result is 0 only for a null out; any earlier content of
// out is cleared first.
template <class S, class C>
int SetT(const C* src, size_t len, S* out, int copy, void(CEF_STRING_DTOR* dtor)(C*)) {
  if (!out) return 0;
  ClearT<S, C>(out);
  // A null or empty source leaves length 0. Borrowing keeps a non-null src pointer, while copying
  // leaves str null: src "" with len 0 and copy 0 gives str = src, length 0.
  if (!src || len == 0) {
    if (!copy && src) out->str = const_cast<C*>(src);
    return 1;
  }
  if (copy) {
    C* buf = new C[len + 1];
    std::memcpy(buf, src, len * sizeof(C));
    buf[len] = 0;
    out->str = buf;
    out->dtor = dtor;
  } else {
    out->str = const_cast<C*>(src);
  }
  out->length = len;
  return 1;
}

// Units are compared as unsigned values of U, so a UTF-8 byte such as 0xC3 sorts after every ASCII
// byte rather than below it as a negative char. A null text or null str counts as empty. When one
// text is a prefix of the other, the length check decides: "ab" against "abc" gives -1.
template <class S, class U>
int CmpT(const S* a, const S* b) {
  size_t la = (a && a->str) ? a->length : 0, lb = (b && b->str) ? b->length : 0;
  for (size_t i = 0; i < la && i < lb; ++i) {
    U x = static_cast<U>(a->str[i]), y = static_cast<U>(b->str[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// The SetOwned helpers always copy, so the output owns its buffer and stays valid after the
// std::string passed in is gone.
int SetOwnedU16(const std::u16string& text, cef_string_utf16_t* out) {
  return SetT<cef_string_utf16_t, cef_char16_t>(text.data(), text.size(), out, 1, &FreeUtf16);
}
int SetOwnedWide(const std::u16string& text, cef_string_wide_t* out) {
  // wchar_t and char16_t are both 16-bit units on Windows, so the u16string data is passed as wide
  // text unchanged.
  return SetT<cef_string_wide_t, wchar_t>(reinterpret_cast<const wchar_t*>(text.data()), text.size(), out, 1,
                                          &FreeWide);
}
int SetOwnedUtf8(const std::string& text, cef_string_utf8_t* out) {
  return SetT<cef_string_utf8_t, char>(text.data(), text.size(), out, 1, &FreeUtf8);
}

// Strict conversion: malformed input fails rather than turning into replacement characters.
bool Utf8ToU16Checked(const char* src, size_t len, std::u16string& out) {
  // out is cleared first, so a failure leaves it empty rather than half filled. Null or
  // zero-length input counts as success with an empty result. With MB_ERR_INVALID_CHARS, a
  // malformed sequence such as a lone 0x80 byte makes the measuring call return 0, and the
  // function returns false.
  out.clear();
  if (!src || len == 0) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, src, static_cast<int>(len), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, src, static_cast<int>(len),
                      reinterpret_cast<wchar_t*>(out.data()), n);
  return true;
}
bool U16ToUtf8Checked(const cef_char16_t* src, size_t len, std::string& out) {
  // The same measure-then-fill order as the UTF-8 reader. With WC_ERR_INVALID_CHARS an unpaired
  // surrogate makes the measure fail, so the function returns false instead of writing a
  // replacement character.
  out.clear();
  if (!src || len == 0) return true;
  const auto* w = reinterpret_cast<const wchar_t*>(src);
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, static_cast<int>(len), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, static_cast<int>(len), out.data(), n, nullptr,
                      nullptr);
  return true;
}

// These casts turn the opaque handles back into the containers that the matching alloc functions
// below create.
TStringList* L(cef_string_list_t l) {
  return static_cast<TStringList*>(l);
}
TStringMap* M(cef_string_map_t m) {
  return static_cast<TStringMap*>(m);
}
TStringMultimap* MM(cef_string_multimap_t m) {
  return static_cast<TStringMultimap*>(m);
}

// Shared by the map and multimap key and value reads. A null container or output, or an index
// outside 0..size-1, returns 0 and leaves out untouched. Otherwise out gets an owned copy of the
// key or the value: a map of 2 items read at index 2 returns 0.
template <class Items>
int ItemAt(const Items* c, int index, cef_string_t* out, bool key) {
  if (!c || !out || index < 0 || static_cast<size_t>(index) >= c->items.size()) return 0;
  const auto& item = c->items[static_cast<size_t>(index)];
  return SetOwnedU16(key ? item.first : item.second, out);
}

}  // namespace

// ---- texts ----
extern "C" int CEF_EXPORT_CALL cef_string_wide_set(const wchar_t* src, size_t src_len,
                                                   cef_string_wide_t* output, int copy) {
  return SetT<cef_string_wide_t, wchar_t>(src, src_len, output, copy, &FreeWide);
}
extern "C" int CEF_EXPORT_CALL cef_string_utf8_set(const char* src, size_t src_len, cef_string_utf8_t* output,
                                                   int copy) {
  return SetT<cef_string_utf8_t, char>(src, src_len, output, copy, &FreeUtf8);
}
extern "C" int CEF_EXPORT_CALL cef_string_utf16_set(const cef_char16_t* src, size_t src_len,
                                                    cef_string_utf16_t* output, int copy) {
  return SetT<cef_string_utf16_t, cef_char16_t>(src, src_len, output, copy, &FreeUtf16);
}
extern "C" void CEF_EXPORT_CALL cef_string_wide_clear(cef_string_wide_t* str) {
  ClearT<cef_string_wide_t, wchar_t>(str);
}
extern "C" void CEF_EXPORT_CALL cef_string_utf8_clear(cef_string_utf8_t* str) {
  ClearT<cef_string_utf8_t, char>(str);
}
extern "C" void CEF_EXPORT_CALL cef_string_utf16_clear(cef_string_utf16_t* str) {
  ClearT<cef_string_utf16_t, cef_char16_t>(str);
}
extern "C" int CEF_EXPORT_CALL cef_string_wide_cmp(const cef_string_wide_t* a, const cef_string_wide_t* b) {
  return CmpT<cef_string_wide_t, unsigned>(a, b);
}
extern "C" int CEF_EXPORT_CALL cef_string_utf8_cmp(const cef_string_utf8_t* a, const cef_string_utf8_t* b) {
  return CmpT<cef_string_utf8_t, unsigned char>(a, b);
}
extern "C" int CEF_EXPORT_CALL cef_string_utf16_cmp(const cef_string_utf16_t* a,
                                                    const cef_string_utf16_t* b) {
  return CmpT<cef_string_utf16_t, unsigned>(a, b);
}
extern "C" int CEF_EXPORT_CALL cef_string_wide_to_utf8(const wchar_t* src, size_t src_len,
                                                       cef_string_utf8_t* output) {
  std::string s;
  // The wide text is read as UTF-16 units. The output is set even on failure, to empty text,
  // freeing what it held before, and the result is 0.
  bool ok = U16ToUtf8Checked(reinterpret_cast<const cef_char16_t*>(src), src_len, s);
  SetOwnedUtf8(s, output);
  return ok ? 1 : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_utf8_to_wide(const char* src, size_t src_len,
                                                       cef_string_wide_t* output) {
  std::u16string s;
  bool ok = Utf8ToU16Checked(src, src_len, s);
  SetOwnedWide(s, output);
  return ok ? 1 : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_wide_to_utf16(const wchar_t* src, size_t src_len,
                                                        cef_string_utf16_t* output) {
  // Both sides hold the same 16-bit units, so this is a plain owned copy with no validation; it
  // returns 1 unless output is null.
  return cef_string_utf16_set(reinterpret_cast<const cef_char16_t*>(src), src_len, output, 1);
}
extern "C" int CEF_EXPORT_CALL cef_string_utf16_to_wide(const cef_char16_t* src, size_t src_len,
                                                        cef_string_wide_t* output) {
  return cef_string_wide_set(reinterpret_cast<const wchar_t*>(src), src_len, output, 1);
}
extern "C" int CEF_EXPORT_CALL cef_string_utf8_to_utf16(const char* src, size_t src_len,
                                                        cef_string_utf16_t* output) {
  std::u16string s;
  bool ok = Utf8ToU16Checked(src, src_len, s);
  SetOwnedU16(s, output);
  return ok ? 1 : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_utf16_to_utf8(const cef_char16_t* src, size_t src_len,
                                                        cef_string_utf8_t* output) {
  std::string s;
  bool ok = U16ToUtf8Checked(src, src_len, s);
  SetOwnedUtf8(s, output);
  return ok ? 1 : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_ascii_to_wide(const char* src, size_t src_len,
                                                        cef_string_wide_t* output) {
  std::u16string s;
  // Each byte is widened on its own with no check that it is below 0x80, so byte 0xE9 becomes
  // U+00E9. A null src gives empty text whatever src_len says.
  for (size_t i = 0; src && i < src_len; ++i) s += static_cast<char16_t>(static_cast<unsigned char>(src[i]));
  return SetOwnedWide(s, output);
}
extern "C" int CEF_EXPORT_CALL cef_string_ascii_to_utf16(const char* src, size_t src_len,
                                                         cef_string_utf16_t* output) {
  std::u16string s;
  for (size_t i = 0; src && i < src_len; ++i) s += static_cast<char16_t>(static_cast<unsigned char>(src[i]));
  return SetOwnedU16(s, output);
}
extern "C" cef_string_userfree_wide_t CEF_EXPORT_CALL cef_string_userfree_wide_alloc() {
  // The struct starts zeroed, with no str and no dtor, so the matching userfree free can clear it
  // safely before any set.
  return new cef_string_wide_t{};
}
extern "C" cef_string_userfree_utf8_t CEF_EXPORT_CALL cef_string_userfree_utf8_alloc() {
  return new cef_string_utf8_t{};
}
extern "C" cef_string_userfree_utf16_t CEF_EXPORT_CALL cef_string_userfree_utf16_alloc() {
  return new cef_string_utf16_t{};
}
extern "C" void CEF_EXPORT_CALL cef_string_userfree_wide_free(cef_string_userfree_wide_t str) {
  // Clearing first runs the dtor of an owned buffer before the struct itself is deleted; without
  // it that buffer would never be freed.
  cef_string_wide_clear(str);
  delete str;
}
extern "C" void CEF_EXPORT_CALL cef_string_userfree_utf8_free(cef_string_userfree_utf8_t str) {
  cef_string_utf8_clear(str);
  delete str;
}
extern "C" void CEF_EXPORT_CALL cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
  cef_string_utf16_clear(str);
  delete str;
}

// ---- lists ----
extern "C" cef_string_list_t CEF_EXPORT_CALL cef_string_list_alloc() {
  // The handle is a heap TStringList that only cef_string_list_free releases.
  return new TStringList();
}
extern "C" int CEF_EXPORT_CALL cef_string_list_size(cef_string_list_t list) {
  return list ? static_cast<int>(L(list)->items.size()) : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_list_value(cef_string_list_t list, int index, cef_string_t* value) {
  // An index outside 0..size-1 returns 0 and leaves value unchanged; otherwise value gets an owned
  // copy.
  if (!list || !value || index < 0 || static_cast<size_t>(index) >= L(list)->items.size()) return 0;
  return SetOwnedU16(L(list)->items[static_cast<size_t>(index)], value);
}
extern "C" void CEF_EXPORT_CALL cef_string_list_append(cef_string_list_t list, const cef_string_t* value) {
  // A null value appends an empty string, since ToU16 maps null to empty; the text is copied, so
  // the caller keeps its own.
  if (list) L(list)->items.push_back(ToU16(value));
}
extern "C" void CEF_EXPORT_CALL cef_string_list_clear(cef_string_list_t list) {
  if (list) L(list)->items.clear();
}
extern "C" void CEF_EXPORT_CALL cef_string_list_free(cef_string_list_t list) {
  delete L(list);
}
extern "C" cef_string_list_t CEF_EXPORT_CALL cef_string_list_copy(cef_string_list_t list) {
  // The copy is deep: later changes to either list do not affect the other. A null list gives
  // null.
  return list ? new TStringList(*L(list)) : nullptr;
}

// ---- maps (unique keys) ----
extern "C" cef_string_map_t CEF_EXPORT_CALL cef_string_map_alloc() {
  return new TStringMap();
}
extern "C" int CEF_EXPORT_CALL cef_string_map_size(cef_string_map_t map) {
  return map ? static_cast<int>(M(map)->items.size()) : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_map_find(cef_string_map_t map, const cef_string_t* key,
                                                   cef_string_t* value) {
  if (!map || !value) return 0;
  // The search runs linearly in insertion order; append keeps keys unique, so at most one entry
  // matches. A null key is searched as the empty key, and a missing key returns 0 with value
  // unchanged.
  std::u16string k = ToU16(key);
  for (const auto& item : M(map)->items)
    if (item.first == k) return SetOwnedU16(item.second, value);
  return 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_map_key(cef_string_map_t map, int index, cef_string_t* key) {
  return ItemAt(M(map), index, key, true);
}
extern "C" int CEF_EXPORT_CALL cef_string_map_value(cef_string_map_t map, int index, cef_string_t* value) {
  return ItemAt(M(map), index, value, false);
}
extern "C" int CEF_EXPORT_CALL cef_string_map_append(cef_string_map_t map, const cef_string_t* key,
                                                     const cef_string_t* value) {
  if (!map) return 0;
  std::u16string k = ToU16(key);
  auto& items = M(map)->items;
  // A key already present keeps its first value, and the caller learns nothing was added.
  if (std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.first == k; })) return 0;
  // New entries go at the end, so map_key and map_value at index i read the i-th key added.
  items.emplace_back(k, ToU16(value));
  return 1;
}
extern "C" void CEF_EXPORT_CALL cef_string_map_clear(cef_string_map_t map) {
  if (map) M(map)->items.clear();
}
extern "C" void CEF_EXPORT_CALL cef_string_map_free(cef_string_map_t map) {
  delete M(map);
}

// ---- multimaps ----
extern "C" cef_string_multimap_t CEF_EXPORT_CALL cef_string_multimap_alloc() {
  return new TStringMultimap();
}
extern "C" int CEF_EXPORT_CALL cef_string_multimap_size(cef_string_multimap_t map) {
  return map ? static_cast<int>(MM(map)->items.size()) : 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_multimap_find_count(cef_string_multimap_t map,
                                                              const cef_string_t* key) {
  if (!map) return 0;
  // Every entry with an equal key is counted: after appending ("a","1"), ("b","2"), ("a","3"), the
  // count for "a" is 2.
  std::u16string k = ToU16(key);
  return static_cast<int>(std::count_if(MM(map)->items.begin(), MM(map)->items.end(),
                                        [&](const auto& i) { return i.first == k; }));
}
extern "C" int CEF_EXPORT_CALL cef_string_multimap_enumerate(cef_string_multimap_t map,
                                                             const cef_string_t* key, int value_index,
                                                             cef_string_t* value) {
  if (!map || !value || value_index < 0) return 0;
  std::u16string k = ToU16(key);
  // value_index counts only the entries with this key, in insertion order. In the example above,
  // index 1 for "a" yields "3", and index 2 returns 0.
  int seen = 0;
  for (const auto& item : MM(map)->items) {
    if (item.first != k) continue;
    if (seen++ == value_index) return SetOwnedU16(item.second, value);
  }
  return 0;
}
extern "C" int CEF_EXPORT_CALL cef_string_multimap_key(cef_string_multimap_t map, int index,
                                                       cef_string_t* key) {
  return ItemAt(MM(map), index, key, true);
}
extern "C" int CEF_EXPORT_CALL cef_string_multimap_value(cef_string_multimap_t map, int index,
                                                         cef_string_t* value) {
  return ItemAt(MM(map), index, value, false);
}
extern "C" int CEF_EXPORT_CALL cef_string_multimap_append(cef_string_multimap_t map, const cef_string_t* key,
                                                          const cef_string_t* value) {
  if (!map) return 0;
  // There is no uniqueness check: repeated keys are all kept, and the result is 1 for any non-null
  // map.
  MM(map)->items.emplace_back(ToU16(key), ToU16(value));
  return 1;
}
extern "C" void CEF_EXPORT_CALL cef_string_multimap_clear(cef_string_multimap_t map) {
  if (map) MM(map)->items.clear();
}
extern "C" void CEF_EXPORT_CALL cef_string_multimap_free(cef_string_multimap_t map) {
  delete MM(map);
}
