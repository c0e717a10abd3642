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
    for (char c : s) Put(c);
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
  // pass unchanged, so non-ASCII text is written raw, never as \u escapes.
  for (char ch : Utf16ToUtf8Units(text)) {
    unsigned char b = static_cast<unsigned char>(ch);
    switch (b) {
      case 0x08: out.Put("\\b"); break;
      case 0x09: out.Put("\\t"); break;
      case 0x0A: out.Put("\\n"); break;
      case 0x0C: out.Put("\\f"); break;
      case 0x0D: out.Put("\\r"); break;
      case '"': out.Put("\\\""); break;
      case '/': out.Put("\\/"); break;
      case '\\': out.Put("\\\\"); break;
      default:
        if (b < 0x20) {
          out.Put("\\u00");
          out.Put(kHex[b >> 4]);
          out.Put(kHex[b & 0x0F]);
        } else {
          out.Put(ch);
        }
    }
  }
  out.Put('"');
}

}  // namespace

void TJsonNumber::WriteJson(TJsonOutput& out) const {
  // Like %.15g, but std::to_chars never consults the locale, so the decimal separator is
  // always '.' and there is no grouping, whatever the user's settings are.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, FValue, std::chars_format::general, 15);
  out.Put(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void TJsonString::WriteJson(TJsonOutput& out) const { WriteEscaped(out, FValue); }

void TJsonBoolean::WriteJson(TJsonOutput& out) const { out.Put(FValue ? "true" : "false"); }

void TJsonNull::WriteJson(TJsonOutput& out) const { out.Put("null"); }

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
