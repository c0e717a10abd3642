// Reading DER, the encoding of signatures and certificates: definite lengths only, as DER
// requires, and low tag numbers only, which is all that they use. Items point into the
// caller's bytes, which must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

struct TDerItem {
  uint8_t Tag = 0;
  const uint8_t* Body = nullptr;  // the contents, without tag and length
  size_t BodyLen = 0;
  const uint8_t* Whole = nullptr;  // tag, length and contents
  size_t WholeLen = 0;
};

// The items of one level, in order. Every item lies wholly inside the bytes given.
class TDerReader {
 public:
  TDerReader(const uint8_t* data, size_t size) : FAt(data), FEnd(data + size) {}
  explicit TDerReader(const TDerItem& item) : TDerReader(item.Body, item.BodyLen) {}
  // The next item; false at the end or when it is malformed (the reader is then spent).
  bool Next(TDerItem& item);
  // The next item, which must carry tag.
  bool Expect(uint8_t tag, TDerItem& item) { return Next(item) && item.Tag == tag; }
  bool AtEnd() const { return FAt == FEnd; }

 private:
  const uint8_t* FAt;
  const uint8_t* FEnd;
};

// Whether an item's contents are exactly these bytes.
bool SameBytes(const TDerItem& item, const uint8_t* bytes, size_t size);

}  // namespace velmora
