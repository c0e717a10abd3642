// SHA-1 (FIPS 180-4) computed in-process, for one use only: a signature may name SHA-1 for its
// digests, and the update check recomputes them. Nothing else is hashed with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

// A digest over a message given in any number of pieces. Finish once, after the last piece.
class TSha1 {
 public:
  static constexpr size_t kSize = 20;
  void Add(const void* data, size_t size);
  std::array<uint8_t, kSize> Finish();

 private:
  uint32_t FState[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  uint8_t FBlock[64] = {};
  size_t FFill = 0;     // bytes waiting in FBlock
  uint64_t FTotal = 0;  // bytes added so far
};

}  // namespace velmora
