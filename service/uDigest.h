// The digests that an update's check recomputes: SHA-256, or SHA-1 where a signature names it,
// over bytes in memory or over the ranges of a file that its image hash covers. In-process and
// portable; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uPeImage.h"
#include "uSha1.h"
#include "uSha256.h"

namespace velmora {

enum class TDigestAlg { None, Sha1, Sha256 };

// One digest of the kind chosen when it is made. Finish once, after the last piece; a digest
// of kind None accepts pieces and finishes empty, which no digest equals.
class TDigest {
 public:
  explicit TDigest(TDigestAlg alg) : FAlg(alg) {}
  void Add(const void* data, size_t size);
  std::string Finish();

 private:
  TDigestAlg FAlg;
  TSha1 FSha1;
  TSha256 FSha256;
};

// The image hash of a PE file (see ImageHashRanges), read in pieces of kImageDigestPiece
// bytes so that a file of any size is never held whole. False when the image has no hash
// ranges, alg is None or a read fails.
constexpr size_t kImageDigestPiece = 64 * 1024;
bool ImageDigest(TByteSource& file, const TPeLayout& pe, TDigestAlg alg, std::string& digest);

}  // namespace velmora
