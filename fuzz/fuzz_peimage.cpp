// Fuzzes the update file's reader. The input is, at once, a candidate update file and a
// signature or certificate on its own. What must hold: every read stays inside the input, a
// placed certificate table and the image hash ranges lie inside the file in order, and every
// DER item found lies inside the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uDer.h"
#include "uDigest.h"
#include "uPeImage.h"
#include "uSignedData.h"

using namespace velmora;

namespace {

void Inside(const TDerItem& item, const uint8_t* data, size_t size) {
  if (item.Whole < data || item.WholeLen > size || item.Whole + item.WholeLen > data + size) std::abort();
  if (item.Body < item.Whole || item.Body + item.BodyLen != item.Whole + item.WholeLen) std::abort();
}

// The signature pieces of a SignedData blob (or of anything else).
void Signature(const uint8_t* data, size_t size) {
  TDerItem indirect, digest, key;
  if (IndirectData(data, size, indirect)) {
    Inside(indirect, data, size);
    TDigestAlg alg = TDigestAlg::None;
    if (SignedImageDigest(indirect, alg, digest)) {
      Inside(digest, data, size);
      if (alg == TDigestAlg::None) std::abort();
    }
    // The input's tail as a messageDigest attribute's value.
    MessageDigestMatches(data + size / 2, size - size / 2, TDigestAlg::Sha256, indirect);
  }
  if (CertificateKeyInfo(data, size, key)) Inside(key, data, size);
  // One level of items, read to its end: each step consumes at least two bytes.
  TDerReader reader(data, size);
  TDerItem item;
  size_t items = 0;
  while (reader.Next(item)) {
    Inside(item, data, size);
    if (++items > size / 2) std::abort();
  }
  if (!reader.AtEnd()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemorySource file(std::string_view(reinterpret_cast<const char*>(data), size));
  TPeLayout pe;
  if (ReadPeLayout(file, pe)) {
    if (pe.Sections.size() > kMaxSections) std::abort();
    if (CertificateTablePlaced(size, pe)) {
      if (pe.CertSize != 0 && (pe.CertAt + pe.CertSize != size || pe.CertAt % 8 != 0)) std::abort();
      TImageHashRanges ranges;
      if (ImageHashRanges(size, pe, ranges)) {
        uint64_t last = 0;
        for (const TByteRange& r : ranges) {
          if (r.From < last || r.To < r.From || r.To > size) std::abort();
          last = r.To;
        }
        std::string digest;
        if (!ImageDigest(file, pe, TDigestAlg::Sha256, digest) || digest.size() != TSha256::kSize)
          std::abort();
      }
    }
    std::string blob;
    if (SignatureBlob(file, pe, blob)) {
      if (blob.size() + 8 > kMaxSignatureBytes || blob.size() + 8 > pe.CertSize) std::abort();
      Signature(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    }
    uint64_t version = 0;
    ReadFileVersion(file, pe, version);
    // The names are read from the same hostile resource: bounded by it, never beyond.
    if (ReadVersionString(file, pe, u"OriginalFilename").size() * 2 > kMaxVersionBytes) std::abort();
    IsProgramImage(pe);
  }
  Signature(data, size);
  return 0;
}
