// The JSON reader's values: reference counting, the member tree, the coercions and the
// compact text. The parser itself is in uJsonTokenizer.cpp.
#include "uJsonReader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velmora {

// ---- references ------------------------------------------------------------------------

TJsonPtr::TJsonPtr(TJsonValue* value) : FValue(value) {
  // A value from new starts with FRefs at 0, so the first TJsonPtr that takes it brings the count
  // to 1.
  if (FValue) ++FValue->FRefs;
}

TJsonPtr::TJsonPtr(const TJsonPtr& other) : FValue(other.FValue) {
  if (FValue) ++FValue->FRefs;
}

TJsonPtr::~TJsonPtr() {
  // A moved-from pointer holds null and does nothing here. Deleting a value destroys its FData,
  // and the TJsonPtr elements or members inside release their own references in turn.
  if (FValue && --FValue->FRefs == 0) delete FValue;
}

// ---- members -----------------------------------------------------------------------------

uint32_t JsonNameHash(std::u16string_view name) {
  uint32_t hash = 0;
  // The unsigned arithmetic wraps modulo 2^32. For the one-unit name "A" (65) the result is 0 *
  // 129 + 65 + 0x9E370001.
  for (char16_t c : name) hash = hash * 129u + c + 0x9E370001u;
  return hash;
}

namespace {
// Negative when (hash, name) comes before the node in iteration order: larger hashes
// first, then names in ascending order of their UTF-16 units.
int CompareMember(uint32_t hash, std::u16string_view name, uint32_t nodeHash, std::u16string_view nodeName) {
  // A negative result sends the search left. Names are compared only when the hashes are equal, so
  // two names with the same hash still get separate nodes.
  if (hash != nodeHash) return hash > nodeHash ? -1 : 1;
  return name.compare(nodeName);
}
}  // namespace

void TJsonMembers::Update(int32_t at) {
  TNode& node = FNodes[static_cast<size_t>(at)];
  // Height(-1) is 0, so a leaf gets height 1. Children must be updated before their parent.
  node.FHeight = 1 + std::max(Height(node.FLeft), Height(node.FRight));
}

int32_t TJsonMembers::Rotate(int32_t at, bool left) {
  TNode& node = FNodes[static_cast<size_t>(at)];
  int32_t up = left ? node.FRight : node.FLeft;
  TNode& upNode = FNodes[static_cast<size_t>(up)];
  if (left) {
    node.FRight = upNode.FLeft;
    upNode.FLeft = at;
  } else {
    node.FLeft = upNode.FRight;
    upNode.FRight = at;
  }
  // at is now a child of up, so its height is recomputed first and up's height then uses it. The
  // caller must store the returned index in the parent's link.
  Update(at);
  Update(up);
  return up;
}

int32_t TJsonMembers::Balance(int32_t at) {
  Update(at);
  TNode& node = FNodes[static_cast<size_t>(at)];
  // Example: a left subtree of height 3 and a right one of height 1 give lean 2, which is
  // left-heavy.
  int lean = Height(node.FLeft) - Height(node.FRight);
  if (lean > 1) {
    const TNode& l = FNodes[static_cast<size_t>(node.FLeft)];
    // If the left child leans right, it is rotated left first, so the single right rotation that
    // follows restores balance. Rotations never resize FNodes, so the node reference stays valid.
    if (Height(l.FLeft) < Height(l.FRight)) node.FLeft = Rotate(node.FLeft, true);
    return Rotate(at, false);
  }
  if (lean < -1) {
    const TNode& r = FNodes[static_cast<size_t>(node.FRight)];
    if (Height(r.FRight) < Height(r.FLeft)) node.FRight = Rotate(node.FRight, false);
    return Rotate(at, true);
  }
  return at;
}

void TJsonMembers::Put(UString name, TJsonPtr value) {
  uint32_t hash = JsonNameHash(name);
  // Insertion walks down without recursion and rebalances on the way back up the path.
  int32_t path[kMaxHeight];
  bool wentLeft[kMaxHeight];
  int depth = 0;
  for (int32_t at = FRoot; at >= 0;) {
    TNode& node = FNodes[static_cast<size_t>(at)];
    int cmp = CompareMember(hash, name, node.FHash, node.FName);
    if (cmp == 0) {
      // The stored name is kept, and the old value is released when the swapped-out temporary is
      // destroyed.
      node.FValue = std::move(value);
      return;
    }
    path[depth] = at;
    wentLeft[depth++] = cmp < 0;
    at = cmp < 0 ? node.FLeft : node.FRight;
  }
  // The new node's index is its position before push_back. push_back may reallocate, so the walk
  // back up fetches each parent again by index instead of keeping references from the descent.
  auto child = static_cast<int32_t>(FNodes.size());
  FNodes.push_back(TNode{hash, -1, -1, 1, std::move(name), std::move(value)});
  while (depth > 0) {
    --depth;
    TNode& parent = FNodes[static_cast<size_t>(path[depth])];
    (wentLeft[depth] ? parent.FLeft : parent.FRight) = child;
    child = Balance(path[depth]);
  }
  // With an empty tree depth is 0, and the new node becomes the root.
  FRoot = child;
}

TJsonPtr TJsonMembers::Find(std::u16string_view name) const {
  uint32_t hash = JsonNameHash(name);
  for (int32_t at = FRoot; at >= 0;) {
    const TNode& node = FNodes[static_cast<size_t>(at)];
    int cmp = CompareMember(hash, name, node.FHash, node.FName);
    if (cmp == 0) return node.FValue;
    at = cmp < 0 ? node.FLeft : node.FRight;
  }
  // An empty pointer means no such member, which differs from a member holding JSON null.
  return {};
}

// ---- values ------------------------------------------------------------------------------

TJsonPtr TJsonValue::NewNull() {
  // FScalar is zero-initialised, so a Null or container value reads 0, false or 0.0 through the
  // As... accessors.
  return TJsonPtr(new TJsonValue(TJsonKind::Null));
}

TJsonPtr TJsonValue::NewBoolean(bool value) {
  auto v = new TJsonValue(TJsonKind::Boolean);
  v->FScalar.b = value;
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewInteger(int64_t value) {
  auto v = new TJsonValue(TJsonKind::Integer);
  v->FScalar.i = value;
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewCurrency(int64_t tenThousandths) {
  auto v = new TJsonValue(TJsonKind::Currency);
  v->FScalar.i = tenThousandths;
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewDouble(double value) {
  auto v = new TJsonValue(TJsonKind::Double);
  v->FScalar.d = value;
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewString(UString value) {
  auto v = new TJsonValue(TJsonKind::String);
  v->FData = std::move(value);
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewArray() {
  auto v = new TJsonValue(TJsonKind::Array);
  // Only the container kinds set FData, so Items() and Members() return non-null only for them.
  // Every other kind keeps monostate or its own alternative.
  v->FData = std::vector<TJsonPtr>();
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewObject() {
  auto v = new TJsonValue(TJsonKind::Object);
  v->FData = TJsonMembers();
  return TJsonPtr(v);
}

TJsonPtr TJsonValue::NewMethod(TJsonMethod method) {
  auto v = new TJsonValue(TJsonKind::Method);
  v->FData = std::move(method);
  return TJsonPtr(v);
}

const UString& TJsonValue::AsString() const {
  // Returning a static empty string gives callers a reference that stays valid for non-string
  // kinds.
  static const UString kEmpty;
  auto s = std::get_if<UString>(&FData);
  return s ? *s : kEmpty;
}

void TJsonValue::Append(TJsonPtr value) {
  if (auto items = std::get_if<std::vector<TJsonPtr>>(&FData)) items->push_back(std::move(value));
}

void TJsonValue::Put(UString name, TJsonPtr value) {
  if (auto members = std::get_if<TJsonMembers>(&FData)) members->Put(std::move(name), std::move(value));
}

void TJsonValue::Clear() {
  if (auto items = std::get_if<std::vector<TJsonPtr>>(&FData)) items->clear();
  // Dropping the elements releases their references. This is the only way to free a container that
  // holds itself.
  if (auto members = std::get_if<TJsonMembers>(&FData)) members->Clear();
}

// ---- typed reading -----------------------------------------------------------------------

TJsonPtr TJsonValue::ReadObject(std::u16string_view path) {
  // this must already be owned by a TJsonPtr, because the temporary reference lowers the count
  // again on return. A text that is not a path name is parsed as JSON itself, so ReadInteger(u"5")
  // gives 5.
  return ParseJson(path, false, true, TJsonPtr(this));
}

int64_t TJsonValue::ReadInteger(std::u16string_view path) {
  TJsonPtr v = ReadObject(path);
  return v ? v->ToInteger() : 0;
}

bool TJsonValue::ReadBoolean(std::u16string_view path) {
  TJsonPtr v = ReadObject(path);
  return v ? v->ToBoolean() : false;
}

UString TJsonValue::ReadString(std::u16string_view path) {
  TJsonPtr v = ReadObject(path);
  return v ? v->ToText() : UString();
}

namespace {

// Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
int64_t RoundCurrency(int64_t c) {
  // / truncates toward zero, so r carries the sign of c. Examples: 25000 gives q 2, r 5000, q
  // even, result 2. 35000 gives 4. -35000 gives q -3, r -5000, result -4.
  int64_t q = c / 10000, r = c % 10000;
  if (r > 5000 || (r == 5000 && (q & 1))) ++q;
  if (r < -5000 || (r == -5000 && (q & 1))) --q;
  return q;
}

int64_t RoundDouble(double d) {
  if (std::isnan(d)) return 0;
  double f = std::floor(d);
  // frac lies in [0, 1). For -2.5, floor is -3 and frac is 0.5. -3 is odd, so f becomes -2.
  double frac = d - f;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  // Outside the 64-bit range the conversion would be undefined; saturate instead.
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 itself is representable, hence < rather than <=. Infinities are caught by these two
  // tests.
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

UString Ascii(std::string_view s) {
  // Each byte is widened to one UTF-16 unit, which matches only ASCII input such as the number
  // text written here.
  return UString(s.begin(), s.end());
}

}  // namespace

bool JsonTextToInt64(std::string_view s, int64_t& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  // A bare '$' or 'x' also selects hexadecimal, so "$1F" and "x1F" both give 31.
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // An empty text, or a sign or prefix with no digits, is not a number.
  if (i == n) return false;
  // The magnitude may reach 2^63 only for a negative number.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // This tests magnitude * base + digit > limit without overflowing. For "9223372036854775808"
    // the last step compares 922337203685477580 with (limit - 8) / 10 = 922337203685477579 and
    // fails. With a leading '-' the bound is ...580 and the text is accepted.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // The negation wraps modulo 2^64, so a magnitude of 2^63 becomes the int64 minimum.
  value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

std::string JsonCurrencyText(int64_t c) {
  if (c == 0) return "0";
  // Negating in unsigned arithmetic also handles the int64 minimum.
  uint64_t magnitude = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  std::string digits = std::to_string(magnitude);
  // Padding to five digits keeps at least one integer digit: 5 becomes "00005", which is written
  // "0.0005".
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  std::string fraction = digits.substr(digits.size() - 4);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // 20000 gives fraction "0000", stripped to nothing, and so "2.". -15000 gives "-1.5".
  return (c < 0 ? "-" : "") + digits.substr(0, digits.size() - 4) + "." + fraction;
}

std::string JsonDoubleText(double value) {
  // Stands in for the C runtime's _gcvt with 15 digits: the digits of %.15g, without the
  // runtime's locale and with the exponent written as %g writes it (1e+20).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  // to_chars writes no terminator; r.ptr marks the end of the digits.
  return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

int64_t TJsonValue::ToInteger() const {
  switch (FKind) {
    case TJsonKind::Boolean:
      return FScalar.b ? 1 : 0;
    case TJsonKind::Integer:
      return FScalar.i;
    case TJsonKind::Currency:
      return RoundCurrency(FScalar.i);
    case TJsonKind::Double:
      return RoundDouble(FScalar.d);
    case TJsonKind::String: {
      int64_t value = 0;
      // " -7" gives -7, while "1.5" or "12abc" fail and give 0.
      return JsonTextToInt64(Utf16ToAnsi(AsString()), value) ? value : 0;
    }
    default:
      return 0;
  }
}

bool TJsonValue::ToBoolean() const {
  switch (FKind) {
    case TJsonKind::Boolean:
      return FScalar.b;
    case TJsonKind::Integer:
    case TJsonKind::Currency:
      return FScalar.i != 0;
    case TJsonKind::Double:
      return FScalar.d != 0;
    case TJsonKind::String:
      // Any non-empty string is true, "0" and "false" included.
      return !AsString().empty();
    case TJsonKind::Object:
    case TJsonKind::Array:
      // Containers are true even when empty. Null and Method fall to the default, false.
      return true;
    default:
      return false;
  }
}

UString TJsonValue::ToText() const {
  // Only a top-level string comes back unquoted. Strings inside containers are written quoted by
  // ToJsonText.
  if (FKind == TJsonKind::String) return AsString();
  return ToJsonText();
}

UString TJsonValue::ToJsonText() const {
  UString out;
  WriteJson(out);
  return out;
}

namespace {

void WriteQuoted(UString& out, const UString& s) {
  // Other control characters such as newline are copied as they are, so "a/b" is written as
  // "a\/b".
  out.push_back(u'"');
  for (char16_t c : s) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'/':
        out += u"\\/";
        break;
      case 0:
        out += u"\\u0000";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back(u'"');
}

// Marks a container as being written for as long as its contents are.
struct TWritingMark {
  bool& FFlag;
  explicit TWritingMark(bool& flag) : FFlag(flag) { FFlag = true; }
  // The flag is cleared on every exit from the scope, including an exception thrown while writing
  // the contents.
  ~TWritingMark() { FFlag = false; }
};

}  // namespace

void TJsonValue::WriteJson(UString& out) const {
  // Methods and values already being written (a cycle back to an enclosing container)
  // are left out of their container; a missing value is written as null.
  auto leftOut = [](const TJsonPtr& v) { return v && (v->FKind == TJsonKind::Method || v->FWriting); };
  auto writeValue = [&out](const TJsonPtr& v) {
    if (v)
      v->WriteJson(out);
    else
      out += u"null";
  };
  switch (FKind) {
    case TJsonKind::Null:
      out += u"null";
      break;
    case TJsonKind::Boolean:
      out += FScalar.b ? u"true" : u"false";
      break;
    case TJsonKind::Integer:
      out += Ascii(std::to_string(FScalar.i));
      break;
    case TJsonKind::Currency:
      out += Ascii(JsonCurrencyText(FScalar.i));
      break;
    case TJsonKind::Double:
      out += Ascii(JsonDoubleText(FScalar.d));
      break;
    case TJsonKind::String:
      WriteQuoted(out, AsString());
      break;
    case TJsonKind::Method:
      // A method written on its own gives empty text.
      break;
    case TJsonKind::Array: {
      TWritingMark mark(FWriting);
      out.push_back(u'[');
      bool first = true;
      for (const TJsonPtr& v : *Items()) {
        if (leftOut(v)) continue;
        // The comma goes before each written element except the first, so skipped elements leave
        // no stray commas.
        if (!first) out.push_back(u',');
        first = false;
        writeValue(v);
      }
      out.push_back(u']');
      break;
    }
    case TJsonKind::Object: {
      TWritingMark mark(FWriting);
      out.push_back(u'{');
      bool first = true;
      // Members come out in tree order, by descending hash, not in the order they were put.
      Members()->ForEach([&](const UString& name, const TJsonPtr& v) {
        if (leftOut(v)) return;
        if (!first) out.push_back(u',');
        first = false;
        WriteQuoted(out, name);
        out.push_back(u':');
        writeValue(v);
      });
      out.push_back(u'}');
      break;
    }
  }
}

}  // namespace velmora
