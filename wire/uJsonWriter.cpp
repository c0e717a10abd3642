// The JSON writer: node output, string escaping and number formatting.
#include "uJsonWriter.h"

#include <charconv>

namespace velmora {

// The output buffer grows in fixed steps, so a request of a few hundred bytes costs one
// allocation for the buffer (and one for the caller's copy of the text).
class TJsonOutput {
 public:
  static constexpr size_t kStep = 50000;
  TJsonOutput() { FText.reserve(kStep); }
  void Put(char c) {
    if (FText.size() == FText.capacity()) FText.reserve(FText.capacity() + kStep);
    FText.push_back(c);
  }
  void Put(std::string_view s) {
    size_t capacity = FText.capacity();
    while (FText.size() + s.size() > capacity) capacity += kStep;
    if (capacity != FText.capacity()) FText.reserve(capacity);
    FText.append(s);
  }
  std::string Take() { return std::string(FText); }

 private:
  std::string FText;
};

namespace {

void WriteEscaped(TJsonOutput& out, const UString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  out.Put('"');
  // Escaping works on the UTF-8 bytes: bytes of multi-byte sequences are all >= 0x80 and
  // pass unchanged, so non-ASCII text is written raw, never as \u escapes. Runs of bytes
  // that need no escape are copied at once.
  const std::string bytes = Utf16ToUtf8Units(text);
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b != '"' && b != '/' && b != '\\') continue;
    out.Put(std::string_view(bytes).substr(run, i - run));
    run = i + 1;
    switch (b) {
      case 0x08:
        out.Put("\\b");
        break;
      case 0x09:
        out.Put("\\t");
        break;
      case 0x0A:
        out.Put("\\n");
        break;
      case 0x0C:
        out.Put("\\f");
        break;
      case 0x0D:
        out.Put("\\r");
        break;
      case '"':
        out.Put("\\\"");
        break;
      case '/':
        out.Put("\\/");
        break;
      case '\\':
        out.Put("\\\\");
        break;
      default:
        out.Put("\\u00");
        out.Put(kHex[b >> 4]);
        out.Put(kHex[b & 0x0F]);
    }
  }
  out.Put(std::string_view(bytes).substr(run));
  out.Put('"');
}

}  // namespace

void TJsonNumber::WriteJson(TJsonOutput& out) const {
  // Like %.15g, but never with the locale's decimal separator or grouping. std::to_chars of
  // a double is locale-free everywhere; for the x87 long double mingw's library falls back
  // to printf, which takes the locale's decimal comma. 15 digits fit in a double anyway.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(FValue), std::chars_format::general, 15);
  out.Put(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void TJsonString::WriteJson(TJsonOutput& out) const {
  WriteEscaped(out, FValue);
}

void TJsonBoolean::WriteJson(TJsonOutput& out) const {
  out.Put(FValue ? "true" : "false");
}

void TJsonNull::WriteJson(TJsonOutput& out) const {
  out.Put("null");
}

int32_t TJsonArray::AddNode(std::unique_ptr<TJsonNode> value) {
  FItems.push_back(std::move(value));
  return static_cast<int32_t>(FItems.size() - 1);
}

void TJsonArray::WriteJson(TJsonOutput& out) const {
  out.Put('[');
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i) out.Put(',');
    if (FItems[i]) FItems[i]->WriteJson(out);
  }
  out.Put(']');
}

int32_t TJsonObject::Add(const UString& name, const AnsiString& value) {
  return AddNode(name, std::make_unique<TJsonString>(AnsiToUtf16(value)));
}

int32_t TJsonObject::AddNode(const UString& name, std::unique_ptr<TJsonNode> value) {
  auto position = static_cast<int32_t>(FMembers.size());
  FMembers.push_back(TJsonMember{name, std::move(value)});
  if (FIndexed) FIndex.emplace(name, position);
  return position;
}

std::vector<int32_t> TJsonObject::IndexOf(const UString& name) const {
  std::vector<int32_t> positions;
  auto [first, last] = FIndex.equal_range(name);
  for (auto it = first; it != last; ++it) positions.push_back(it->second);
  return positions;
}

void TJsonObject::WriteJson(TJsonOutput& out) const {
  out.Put('{');
  for (size_t i = 0; i < FMembers.size(); ++i) {
    if (i) out.Put(',');
    WriteEscaped(out, FMembers[i].FName);
    out.Put(':');
    if (FMembers[i].FValue) FMembers[i].FValue->WriteJson(out);
  }
  out.Put('}');
}

std::string GenerateJsonText(const TJsonNode* node) {
  TJsonOutput out;
  if (node) node->WriteJson(out);
  return out.Take();
}

}  // namespace velmora
