// SHA-256 (FIPS 180-4) computed in-process: the program's one SHA-256, for the check-in's
// machine text, the update signer's key fingerprint and the digests that an update's signature
// carries. It needs no system provider, so it cannot fail, and it builds natively too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uBlockFraming.h"

namespace velmora {

// A digest over a message given in any number of pieces. Finish once, after the last piece.
class TSha256 {
 public:
  static constexpr size_t kSize = 32;
  void Add(const void* data, size_t size);
  std::array<uint8_t, kSize> Finish();

 private:
  uint32_t FState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  TBlockFraming FFraming;
};

std::array<uint8_t, 32> Sha256(std::string_view bytes);
// Lower-case hexadecimal of the digest.
std::string Sha256Hex(std::string_view bytes);

}  // namespace velmora
