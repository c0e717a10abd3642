// The JSON reader: a lenient, non-recursive parser from UTF-16 text to a tree of
// reference-counted values, and typed readers that fetch a member and coerce it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "uText.h"

namespace velmora {

class TJsonValue;

// Owning reference to a TJsonValue (intrusive count). An empty TJsonPtr is "none", the
// absence of a value, which is not the same as a JSON null. Counts are not atomic: a tree
// belongs to one thread at a time.
class TJsonPtr {
 public:
  TJsonPtr() = default;
  explicit TJsonPtr(TJsonValue* value);  // adds a reference
  TJsonPtr(const TJsonPtr& other);
  TJsonPtr(TJsonPtr&& other) noexcept : FValue(other.FValue) { other.FValue = nullptr; }
  TJsonPtr& operator=(TJsonPtr other) noexcept {
    std::swap(FValue, other.FValue);
    return *this;
  }
  ~TJsonPtr();
  TJsonValue* get() const { return FValue; }
  TJsonValue* operator->() const { return FValue; }
  TJsonValue& operator*() const { return *FValue; }
  explicit operator bool() const { return FValue != nullptr; }
  friend bool operator==(const TJsonPtr& a, const TJsonPtr& b) { return a.FValue == b.FValue; }

 private:
  TJsonValue* FValue = nullptr;
};

enum class TJsonKind : uint8_t { Null, Boolean, Double, Currency, Integer, Object, Array, String, Method };

// A procedure value. Parsing never produces one; ToJsonText leaves it out.
using TJsonMethod = std::function<TJsonPtr(const TJsonPtr& args)>;

// The 32-bit hash that orders object members: for each UTF-16 unit c,
// hash = hash * 129 + c + 0x9E370001 (mod 2^32), starting at 0.
uint32_t JsonNameHash(std::u16string_view name);

// Members of an object: an AVL tree ordered by descending hash, then ascending name (unit by
// unit). Nodes live in one vector and are linked by index; members are never removed except
// all at once.
class TJsonMembers {
 public:
  // Stores value under name; a name already present gets the new value (count unchanged).
  void Put(UString name, TJsonPtr value);
  // The value stored under name, or none.
  TJsonPtr Find(std::u16string_view name) const;
  size_t Count() const { return FNodes.size(); }
  void Clear() {
    FNodes.clear();
    FRoot = -1;
  }
  // Calls f(name, value) for every member in iteration order (larger hashes first).
  template <class F>
  void ForEach(F&& f) const {
    int32_t stack[kMaxHeight];
    int top = 0;
    int32_t at = FRoot;
    while (at >= 0 || top > 0) {
      while (at >= 0) {
        stack[top++] = at;
        at = FNodes[static_cast<size_t>(at)].FLeft;
      }
      const TNode& node = FNodes[static_cast<size_t>(stack[--top])];
      f(node.FName, node.FValue);
      at = node.FRight;
    }
  }

 private:
  // An AVL tree of height 64 would need more nodes than any address space holds.
  static constexpr int kMaxHeight = 64;
  struct TNode {
    uint32_t FHash;
    int32_t FLeft, FRight;
    int32_t FHeight;
    UString FName;
    TJsonPtr FValue;
  };
  int32_t Height(int32_t at) const { return at < 0 ? 0 : FNodes[static_cast<size_t>(at)].FHeight; }
  void Update(int32_t at);
  int32_t Rotate(int32_t at, bool left);
  int32_t Balance(int32_t at);
  std::vector<TNode> FNodes;
  int32_t FRoot = -1;
};

// One JSON value. Create values with the New... functions; they are shared through TJsonPtr
// and released with the last reference. Values and trees are used by one thread at a time
// (the main thread, in the program).
class TJsonValue {
 public:
  static TJsonPtr NewNull();
  static TJsonPtr NewBoolean(bool value);
  static TJsonPtr NewInteger(int64_t value);
  static TJsonPtr NewCurrency(int64_t tenThousandths);
  static TJsonPtr NewDouble(double value);
  static TJsonPtr NewString(UString value);
  static TJsonPtr NewArray();
  static TJsonPtr NewObject();
  static TJsonPtr NewMethod(TJsonMethod method);

  TJsonKind Kind() const { return FKind; }
  bool AsBoolean() const { return FScalar.b; }
  int64_t AsInteger() const { return FScalar.i; }  // integer, or ten-thousandths of a currency
  double AsDouble() const { return FScalar.d; }
  const UString& AsString() const;  // empty for other kinds

  // Arrays: elements in order. Objects: members. Other kinds have neither (null returned).
  const std::vector<TJsonPtr>* Items() const { return std::get_if<std::vector<TJsonPtr>>(&FData); }
  const TJsonMembers* Members() const { return std::get_if<TJsonMembers>(&FData); }
  // Building by hand: Append on an array, Put on an object; ignored on other kinds.
  void Append(TJsonPtr value);
  void Put(UString name, TJsonPtr value);
  // Drops every element or member (breaks a cycle built by hand).
  void Clear();

  // Path reading with this value as the context: "name", "name.sub", "list[2]". The value
  // named, of whatever kind, or none.
  TJsonPtr ReadObject(std::u16string_view path);
  // ReadObject then the coercion; 0, false or the empty text when it yields none.
  int64_t ReadInteger(std::u16string_view path);
  bool ReadBoolean(std::u16string_view path);
  UString ReadString(std::u16string_view path);

  // Coercions by kind: integers and currency/double rounded half to even (clamped to the
  // 64-bit range; NaN gives 0), strings read as a whole as a decimal or hexadecimal integer
  // (0 when they are not one), everything else 0 or 1. A method coerces to 0, false, "".
  int64_t ToInteger() const;
  bool ToBoolean() const;
  // Strings as they are; every other kind as its JSON text.
  UString ToText() const;
  // Compact JSON text. Strings escape only quotation mark, backslash, slash and NUL.
  // Members or elements that are methods or that lead back to a value being written (a
  // cycle) are left out.
  UString ToJsonText() const;

 private:
  friend class TJsonPtr;
  explicit TJsonValue(TJsonKind kind) : FKind(kind) {}
  void WriteJson(UString& out) const;

  uint32_t FRefs = 0;
  TJsonKind FKind;
  mutable bool FWriting = false;  // set while ToJsonText is inside this value
  union {
    bool b;
    int64_t i;
    double d;
  } FScalar{};
  std::variant<std::monostate, UString, std::vector<TJsonPtr>, TJsonMembers, TJsonMethod> FData;
};

// Why a parse failed (None when it did not).
enum class TJsonError : uint8_t {
  None,
  TooDeep,
  UnexpectedEnd,
  BadArraySeparator,
  BadMemberName,
  MissingColon,
  BadMemberSeparator,
  BadString,
  BadCommentStart,
  PathNotObject,
  PathNotArray,
  PathBadCall,
  PathBadIndex,
  TextAfterValue,  // partial is false and more than whitespace follows the value
};

// Parses text up to its first NUL unit (or its end). strict: an unquoted value is an error
// (single quotes, comments, unquoted member names and trailing commas are still accepted).
// partial: text after the first complete value is ignored; otherwise anything but
// whitespace after it makes the result none. context: when set, a path (see ReadObject) is
// read from it instead. Returns the value, or none on any error. No recursion: nesting is
// limited to 32 levels.
TJsonPtr ParseJson(std::u16string_view text, bool strict, bool partial, const TJsonPtr& context = {},
                   TJsonError* error = nullptr);

// Helpers of the coercions, exposed for their own tests.
// "12", " -7", "$1F", "0x1f": decimal or hexadecimal, nothing after the digits. False when
// text is not such a number or its value is outside the signed 64-bit range (hexadecimal
// included: "$8000000000000000" is not a number, "-$8000000000000000" is the minimum).
bool JsonTextToInt64(std::string_view text, int64_t& value);
// Fixed-point text of a currency: 15000 -> "1.5", 20000 -> "2.", 0 -> "0".
std::string JsonCurrencyText(int64_t tenThousandths);
// %.15g-like text of a double, always with '.' (std::to_chars, no locale).
std::string JsonDoubleText(double value);

}  // namespace velmora
