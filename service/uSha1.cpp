// SHA-1 (FIPS 180-4).
#include "uSha1.h"

namespace velmora {

namespace {

inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// One round, with the five working variables named in their roles of this round: e takes
// the new value and b is rotated, so that five rounds in a row bring the names back round
// without moving any value.
#define VELMORA_SHA1_ROUND(a, b, c, d, e, f, k, i) \
  do {                                             \
    (e) += Rotl((a), 5) + (f) + (k) + w[(i)];      \
    (b) = Rotl((b), 30);                           \
  } while (0)

// Five rounds of one stage, from round i.
#define VELMORA_SHA1_FIVE(F, k, i)                                 \
  do {                                                             \
    VELMORA_SHA1_ROUND(a, b, c, d, e, (F)(b, c, d), (k), (i));     \
    VELMORA_SHA1_ROUND(e, a, b, c, d, (F)(a, b, c), (k), (i) + 1); \
    VELMORA_SHA1_ROUND(d, e, a, b, c, (F)(e, a, b), (k), (i) + 2); \
    VELMORA_SHA1_ROUND(c, d, e, a, b, (F)(d, e, a), (k), (i) + 3); \
    VELMORA_SHA1_ROUND(b, c, d, e, a, (F)(c, d, e), (k), (i) + 4); \
  } while (0)

inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (x & z) | (y & z);
}

void Block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) |
           p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // Four stages of 20 rounds, each with its own function and constant.
  for (int i = 0; i < 20; i += 5) VELMORA_SHA1_FIVE(Choose, 0x5a827999, i);
  for (int i = 20; i < 40; i += 5) VELMORA_SHA1_FIVE(Parity, 0x6ed9eba1, i);
  for (int i = 40; i < 60; i += 5) VELMORA_SHA1_FIVE(Majority, 0x8f1bbcdc, i);
  for (int i = 60; i < 80; i += 5) VELMORA_SHA1_FIVE(Parity, 0xca62c1d6, i);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#undef VELMORA_SHA1_FIVE
#undef VELMORA_SHA1_ROUND

}  // namespace

void TSha1::Add(const void* data, size_t size) {
  FFraming.Add(FState, &Block, data, size);
}

std::array<uint8_t, TSha1::kSize> TSha1::Finish() {
  FFraming.Finish(FState, &Block);
  std::array<uint8_t, kSize> out{};
  StoreBigEndian(FState, 5, out.data());
  return out;
}

}  // namespace velmora
