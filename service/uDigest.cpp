// Digests over memory and over a file's ranges.
#include "uDigest.h"

#include <algorithm>
#include <vector>

namespace velmora {

// Only the hasher of the chosen kind receives pieces; kind None feeds neither.
void TDigest::Add(const void* data, size_t size) {
  if (FAlg == TDigestAlg::Sha1) FSha1.Add(data, size);
  if (FAlg == TDigestAlg::Sha256) FSha256.Add(data, size);
}

std::string TDigest::Finish() {
  if (FAlg == TDigestAlg::Sha1) {
    const auto value = FSha1.Finish();
    return std::string(value.begin(), value.end());
  }
  if (FAlg == TDigestAlg::Sha256) {
    const auto value = FSha256.Finish();
    return std::string(value.begin(), value.end());
  }
  return {};
}

bool ImageDigest(TByteSource& file, const TPeLayout& pe, TDigestAlg alg, std::string& digest) {
  TImageHashRanges ranges;
  // Kind None is refused before any ranges are computed or read.
  if (alg == TDigestAlg::None || !ImageHashRanges(file.Size(), pe, ranges)) return false;
  TDigest hash(alg);
  std::vector<uint8_t> piece(kImageDigestPiece);
  for (const TByteRange& range : ranges) {
    // Each range runs from From up to, not including, To, and is read in kImageDigestPiece parts:
    // 150000 bytes become 65536, 65536 and 18928.
    for (uint64_t at = range.From; at < range.To;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(range.To - at, piece.size()));
      // A failed read abandons the whole digest and leaves digest unchanged.
      if (!file.ReadAt(at, piece.data(), part)) return false;
      hash.Add(piece.data(), part);
      at += part;
    }
  }
  digest = hash.Finish();
  return true;
}

}  // namespace velmora
