/*
 * Splits a byte stream into 64-byte blocks for a caller-supplied compression function, keeping the
 * unfilled remainder and the running byte count between Add calls; Finish sends its padding tail
 * back through Add, so the last blocks take the same path as the data.
 */
#include "uBlockFraming.h"

#include <algorithm>
#include <cstring>

namespace velmora {

void TBlockFraming::Add(uint32_t* state, TCompress compress, const void* data, size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  FTotal += size;
  // Leftover bytes from the previous call are completed first, so blocks reach compress in stream
  // order.
  if (FFill > 0) {
    const size_t take = std::min(size, sizeof(FBlock) - FFill);
    std::memcpy(FBlock + FFill, p, take);
    FFill += take, p += take, size -= take;
    if (FFill < sizeof(FBlock)) return;
    compress(state, FBlock);
    FFill = 0;
  }
  for (; size >= sizeof(FBlock); p += sizeof(FBlock), size -= sizeof(FBlock)) compress(state, p);
  std::memcpy(FBlock, p, size);
  FFill = size;
}

void TBlockFraming::Finish(uint32_t* state, TCompress compress) {
  // The 0x80 marker, zeros up to 8 bytes short of a block's end, and the length in bits.
  const uint64_t bits = FTotal * 8;
  uint8_t tail[72] = {0x80};
  // The tail ends exactly on a block edge: with FFill 50 it is 6 bytes (marker plus zeros) and 8
  // length bytes; with FFill 60 it is 68 bytes, ending a second block.
  const size_t marked = FFill < 56 ? 56 - FFill : 120 - FFill;
  for (int i = 0; i < 8; ++i) tail[marked + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Add(state, compress, tail, marked + 8);
}

void StoreBigEndian(const uint32_t* words, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(words[i] >> (24 - 8 * j));
}

}  // namespace velmora
