// SHA-1 (FIPS 180-4) computed in-process, for one use only: a signature may name SHA-1 for its
// digests, and the update check recomputes them. Nothing else is hashed with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "uBlockFraming.h"

namespace velmora {

// A digest over a message given in any number of pieces. Finish once, after the last piece.
class TSha1 {
 public:
  static constexpr size_t kSize = 20;
  void Add(const void* data, size_t size);
  std::array<uint8_t, kSize> Finish();

 private:
  uint32_t FState[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  TBlockFraming FFraming;
};

}  // namespace velmora
