// The message framing that SHA-1 and SHA-256 share: 64-byte blocks fed to a compression
// function, and a tail of the 0x80 marker, zeros and the message length in bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class TBlockFraming {
 public:
  using TCompress = void (*)(uint32_t* state, const uint8_t* block);
  // Feeds every whole block to compress and keeps the rest for the next piece.
  void Add(uint32_t* state, TCompress compress, const void* data, size_t size);
  // The tail that ends the message; call once, after the last piece.
  void Finish(uint32_t* state, TCompress compress);

 private:
  uint8_t FBlock[64] = {};
  size_t FFill = 0;     // bytes waiting in FBlock
  uint64_t FTotal = 0;  // bytes added so far
};

// The state words, most significant byte first, as both digests are written out.
void StoreBigEndian(const uint32_t* words, size_t count, uint8_t* out);

}  // namespace velmora
