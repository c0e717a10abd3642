// The in-process digests: both kinds against known answers and fed in pieces of every
// awkward size, and the image digest of built images against the digest their builder
// computed from the bytes it laid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "uDigest.h"
#include "uPeFixture.h"
#include "uSha256.h"
#include "uSignedData.h"

namespace velmora::test {
namespace {

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

std::string DigestHex(TDigestAlg alg, const std::string& message) {
  TDigest digest(alg);
  digest.Add(message.data(), message.size());
  return Hex(digest.Finish());
}

// The standard's vectors, and messages that end on each side of the padding's boundaries
// (55, 56, 64, 119 and 120 bytes), through the one interface that the update check uses.
TEST(Digests, KnownAnswers) {
  constexpr TDigestAlg kSha1 = TDigestAlg::Sha1, kSha256 = TDigestAlg::Sha256;
  const std::string abc56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string abc112 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
      "rstnopqrstu";
  const struct {
    TDigestAlg Alg;
    const char* Label;
    std::string Message;
    const char* Digest;
  } cases[] = {
      {kSha1, "empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {kSha1, "abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {kSha1, "56 bytes", abc56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {kSha1, "112 bytes", abc112, "a49b2446a02c645bf419f995b67091253a04a259"},
      {kSha1, "55 x", std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {kSha1, "56 x", std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
      {kSha1, "64 x", std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
      {kSha1, "119 x", std::string(119, 'x'), "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
      {kSha1, "120 x", std::string(120, 'x'), "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"},
      {kSha1, "one million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {kSha256, "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {kSha256, "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kSha256, "56 bytes", abc56, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kSha256, "112 bytes", abc112, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {kSha256, "55 x", std::string(55, 'x'),
       "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {kSha256, "56 x", std::string(56, 'x'),
       "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {kSha256, "64 x", std::string(64, 'x'),
       "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {kSha256, "119 x", std::string(119, 'x'),
       "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
      {kSha256, "120 x", std::string(120, 'x'),
       "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
      {kSha256, "one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DigestHex(c.Alg, c.Message), c.Digest) << (c.Alg == kSha1 ? "SHA-1, " : "SHA-256, ") << c.Label;
}

// A message fed in pieces gives the digest of the whole, whatever the pieces' sizes relative
// to the 64-byte block and to the padding's 56-byte mark.
TEST(Digests, PiecesGiveTheDigestOfTheWhole) {
  std::string message(1000, '\0');
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 31 + (i >> 3));
  for (const TDigestAlg alg : {TDigestAlg::Sha1, TDigestAlg::Sha256}) {
    for (const size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
      const std::string whole = message.substr(0, length);
      TDigest once(alg);
      once.Add(whole.data(), whole.size());
      const std::string expected = once.Finish();
      for (const size_t piece : {1u, 7u, 55u, 63u, 64u, 65u, 200u}) {
        TDigest inPieces(alg);
        for (size_t at = 0; at < whole.size(); at += piece)
          inPieces.Add(whole.data() + at, std::min(piece, whole.size() - at));
        EXPECT_EQ(Hex(inPieces.Finish()), Hex(expected)) << (alg == TDigestAlg::Sha1 ? "SHA-1" : "SHA-256")
                                                         << ", " << length << " bytes in pieces of " << piece;
      }
    }
  }
  // The one-shot functions are the same digest.
  TSha256 h;
  h.Add(message.data(), message.size());
  EXPECT_EQ(Hex(h.Finish()), Sha256Hex(message));
  EXPECT_EQ(TDigest(TDigestAlg::None).Finish(), "");
}

bool Digest(const std::string& bytes, TDigestAlg alg, std::string& digest) {
  TMemorySource source(bytes);
  TPeLayout pe;
  return ReadPeLayout(source, pe) && ImageDigest(source, pe, alg, digest);
}

// The digest over the reader's ranges, read piece by piece, is the one the builder computed
// from its own offsets, and the one the signature carries.
TEST(ImageDigest, MatchesTheSignedDigest) {
  const struct {
    const char* Label;
    TPeShape Shape;
  } cases[] = {
      {"PE32, SHA-256", {.Sign = TDigestAlg::Sha256}},
      {"PE32+, SHA-1", {.Plus = true, .Sign = TDigestAlg::Sha1}},
      // Larger than several read pieces, and not a whole number of them.
      {"PE32+, SHA-256, 3.5 pieces of code", {.Plus = true, .TextSize = 0x38000, .Sign = TDigestAlg::Sha256}},
  };
  for (const auto& c : cases) {
    const TPeFixture f = MakePe(c.Shape);
    std::string digest;
    ASSERT_TRUE(Digest(f.Bytes, c.Shape.Sign, digest)) << c.Label;
    EXPECT_EQ(Hex(digest), Hex(f.Digest)) << c.Label;
    TDerItem indirect, signedDigest;
    TDigestAlg alg = TDigestAlg::None;
    ASSERT_TRUE(IndirectData(reinterpret_cast<const uint8_t*>(f.Blob.data()), f.Blob.size(), indirect));
    ASSERT_TRUE(SignedImageDigest(indirect, alg, signedDigest));
    EXPECT_EQ(alg, c.Shape.Sign) << c.Label;
    EXPECT_TRUE(SameBytes(signedDigest, reinterpret_cast<const uint8_t*>(digest.data()), digest.size()))
        << c.Label;
  }
}

// The checksum and the table may change after signing (the signer writes them); any other
// byte may not.
TEST(ImageDigest, CoversEveryByteButTheExcludedOnes) {
  const TPeFixture f = MakePe({.Sign = TDigestAlg::Sha256});
  const struct {
    const char* Label;
    size_t At;
    bool Same;
  } cases[] = {
      {"checksum", f.ChecksumAt + 2, true},
      {"signature in the table", f.Bytes.size() - 40, true},
      {"byte before the checksum", f.ChecksumAt - 1, false},
      {"byte after the checksum", f.ChecksumAt + 4, false},
      {"byte before the security entry", f.SecurityDirAt - 1, false},
      {"byte after the security entry", f.SecurityDirAt + 8, false},
      {"code", f.TextAt + 17, false},
      {"last byte before the table", f.ImageEnd - 1, false},
      {"DOS header", 2, false},
  };
  for (const auto& c : cases) {
    std::string bytes = f.Bytes;
    bytes[c.At] ^= 0x20;
    std::string digest;
    ASSERT_TRUE(Digest(bytes, TDigestAlg::Sha256, digest)) << c.Label;
    EXPECT_EQ(digest == f.Digest, c.Same) << c.Label;
  }
}

// A source whose reads fail past a point, as a file cut short under the reader would.
class TFailingSource final : public TByteSource {
 public:
  TFailingSource(const std::string& bytes, uint64_t failFrom) : FBytes(bytes), FFailFrom(failFrom) {}
  uint64_t Size() const override { return FBytes.Size(); }
  bool ReadAt(uint64_t offset, void* into, size_t count) override {
    return offset + count <= FFailFrom && FBytes.ReadAt(offset, into, count);
  }

 private:
  TMemorySource FBytes;
  uint64_t FFailFrom;
};

TEST(ImageDigest, Refusals) {
  const TPeFixture f = MakePe({.TextSize = 0x20000, .Sign = TDigestAlg::Sha256});
  TMemorySource source(f.Bytes);
  TPeLayout pe;
  ASSERT_TRUE(ReadPeLayout(source, pe));
  std::string digest = "untouched";
  EXPECT_FALSE(ImageDigest(source, pe, TDigestAlg::None, digest)) << "no algorithm";
  TFailingSource failing(f.Bytes, f.TextAt + 0x10000 + 5);
  EXPECT_FALSE(ImageDigest(failing, pe, TDigestAlg::Sha256, digest)) << "a read fails in the second piece";
  TPeLayout noSecurity = pe;
  noSecurity.SecurityDirAt = 0;
  EXPECT_FALSE(ImageDigest(source, noSecurity, TDigestAlg::Sha256, digest)) << "no security entry";
  EXPECT_EQ(digest, "untouched");
}

}  // namespace
}  // namespace velmora::test
