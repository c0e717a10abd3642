// DER items: a tag byte, a length (short form, or long form of at most four bytes), contents.
#include "uDer.h"

#include <cstring>

namespace velmora {

bool TDerReader::Next(TDerItem& item) {
  const uint8_t* at = FAt;
  FAt = FEnd;  // spent, unless a whole item is found
  if (FEnd - at < 2) return false;
  const uint8_t* start = at;
  const uint8_t tag = *at++;
  if ((tag & 0x1F) == 0x1F) return false;  // high tag numbers never occur here
  size_t len = *at++;
  if (len & 0x80) {
    // Four length bytes cover far more than any signature that is read; the indefinite
    // form (no length bytes) is not DER.
    const size_t count = len & 0x7F;
    if (count == 0 || count > 4 || static_cast<size_t>(FEnd - at) < count) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | *at++;
  }
  if (static_cast<size_t>(FEnd - at) < len) return false;
  item.Tag = tag;
  item.Body = at;
  item.BodyLen = len;
  item.Whole = start;
  item.WholeLen = static_cast<size_t>(at + len - start);
  FAt = at + len;
  return true;
}

bool SameBytes(const TDerItem& item, const uint8_t* bytes, size_t size) {
  return item.BodyLen == size && (size == 0 || std::memcmp(item.Body, bytes, size) == 0);
}

}  // namespace velmora
