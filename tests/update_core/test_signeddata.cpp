// The DER reader and the signature pieces read with it: lengths in every form, the signed
// content and its image digest, the messageDigest attribute's check, a certificate's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uDer.h"
#include "uPeFixture.h"
#include "uSignedData.h"

namespace velmora::test {
namespace {

// Views a string's bytes as the unsigned pointer the reader takes. The pointer is valid only while
// the string lives and is not changed.
const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Copies an item's contents, everything after its tag and length, so that gtest can compare and
// print it.
std::string Body(const TDerItem& item) {
  return std::string(reinterpret_cast<const char*>(item.Body), item.BodyLen);
}

// Copies the item with its tag and length, which is the form the fixture builders return.
std::string Whole(const TDerItem& item) {
  return std::string(reinterpret_cast<const char*>(item.Whole), item.WholeLen);
}

// Each case feeds one item to a fresh reader. For a good item, Whole must start at the input and
// span all of it, and Body must end where the input ends. So the header is the input size minus
// BodyLen: long256 has 4 header bytes (tag 0x04, 0x82 for two length bytes, then 0x01 0x00 = 256).
TEST(Der, Lengths) {
  // 128 is the smallest length that needs the long form, so 0x81 announces one length byte holding
  // 0x80.
  const std::string long128 = std::string("\x04\x81\x80", 3) + std::string(128, 'x');
  const std::string long256 = std::string("\x04\x82\x01\x00", 4) + std::string(256, 'y');
  const struct {
    const char* Label;
    std::string Bytes;
    bool Ok;
    size_t BodyLen;
  } cases[] = {
      {"empty input", "", false, 0},
      {"tag only", "\x30", false, 0},
      {"empty sequence", std::string("\x30\x00", 2), true, 0},
      {"short form",
       "\x04\x03"
       "abc",
       true, 3},
      {"long form, one byte", long128, true, 128},
      {"long form, two bytes", long256, true, 256},
      {"indefinite length", std::string("\x30\x80\x00\x00", 4), false, 0},
      {"five length bytes", std::string("\x04\x85\x00\x00\x00\x00\x01", 7) + "z", false, 0},
      {"length bytes cut short", "\x04\x82\x01", false, 0},
      {"contents cut short",
       "\x04\x05"
       "abcd",
       false, 0},
      {"absurd length", std::string("\x04\x84\xFF\xFF\xFF\xFF", 6) + "abcd", false, 0},
      {"high tag number", std::string("\x1F\x01\x00", 3), false, 0},
  };
  for (const auto& c : cases) {
    TDerReader reader(Bytes(c.Bytes), c.Bytes.size());
    TDerItem item;
    // ASSERT ends the test on a wrong verdict, so the checks below never read an item that was not
    // filled.
    ASSERT_EQ(reader.Next(item), c.Ok) << c.Label;
    if (!c.Ok) {
      // After a refusal, the reader must report that it is at its end rather than resume past the
      // bad bytes.
      EXPECT_TRUE(reader.AtEnd()) << c.Label << ": a failed reader reads nothing more";
      continue;
    }
    EXPECT_EQ(item.BodyLen, c.BodyLen) << c.Label;
    EXPECT_EQ(item.WholeLen, c.Bytes.size()) << c.Label;
    EXPECT_EQ(item.Whole, Bytes(c.Bytes)) << c.Label;
    EXPECT_EQ(item.Body + item.BodyLen, Bytes(c.Bytes) + c.Bytes.size()) << c.Label;
  }
}

// Expect is Next plus a tag check. A reader built from an item walks only that item's body.
TEST(Der, ItemsInOrderAndNesting) {
  const std::string inner = Der(0x02, "\x05") + Der(0x04, "hi");
  const std::string bytes = Der(0x30, inner) + Der(0x05, "");
  TDerReader top(Bytes(bytes), bytes.size());
  TDerItem seq, null, item;
  ASSERT_TRUE(top.Expect(0x30, seq));
  EXPECT_EQ(Body(seq), inner);
  // A fresh reader is used next, so the test does not depend on where a refused Expect leaves this
  // one.
  EXPECT_FALSE(top.Expect(0x30, null)) << "the next item is a NULL";
  TDerReader again(Bytes(bytes), bytes.size());
  ASSERT_TRUE(again.Next(seq) && again.Expect(0x05, null));
  EXPECT_TRUE(again.AtEnd());
  TDerReader in(seq);
  ASSERT_TRUE(in.Expect(0x02, item));
  EXPECT_EQ(Body(item), "\x05");
  ASSERT_TRUE(in.Expect(0x04, item));
  EXPECT_EQ(Body(item), "hi");
  // The body holds exactly the two children, so a third read finds the end of the nested reader.
  EXPECT_FALSE(in.Next(item));
  // A reader that met a malformed item stays spent, though well-formed bytes follow.
  const std::string bad = std::string("\x04\x85", 2) + Der(0x05, "");
  TDerReader spent(Bytes(bad), bad.size());
  EXPECT_FALSE(spent.Next(item));
  EXPECT_FALSE(spent.Next(item));
}

// Each case wraps indirect data that names a digest algorithm in a full signature and then reads
// it back. Only SHA-256 and SHA-1 are accepted, and MD5 must yield false with the algorithm set to
// None.
TEST(SignedData, IndirectDataAndImageDigest) {
  const std::string digest256(32, '\xAB'), digest1(20, '\xCD');
  const struct {
    const char* Label;
    std::string_view Oid;
    std::string Digest;
    TDigestAlg Alg;
  } cases[] = {
      {"SHA-256", kOidSha256, digest256, TDigestAlg::Sha256},
      {"SHA-1", kOidSha1, digest1, TDigestAlg::Sha1},
      {"MD5", kOidMd5, std::string(16, '\x01'), TDigestAlg::None},
  };
  const std::string cert = MakeCertificate(MakeKeyInfo("k"));
  for (const auto& c : cases) {
    const std::string content = MakeIndirectData(c.Oid, c.Digest);
    const std::string blob = MakeSignedData(content, cert);
    TDerItem indirect, digest;
    ASSERT_TRUE(IndirectData(Bytes(blob), blob.size(), indirect)) << c.Label;
    EXPECT_EQ(Whole(indirect), content) << c.Label;
    // Starting at Sha256 makes the MD5 case prove that SignedImageDigest writes None itself
    // instead of leaving the old value.
    TDigestAlg alg = TDigestAlg::Sha256;
    EXPECT_EQ(SignedImageDigest(indirect, alg, digest), c.Alg != TDigestAlg::None) << c.Label;
    EXPECT_EQ(alg, c.Alg) << c.Label;
    // The digest item is compared only on success, since nothing promises it is filled otherwise.
    if (c.Alg != TDigestAlg::None) {
      EXPECT_EQ(Body(digest), c.Digest) << c.Label;
    }
  }
}

// Every cut of a signature, and every structural item swapped for another tag, is refused.
TEST(SignedData, MalformedSignatures) {
  const std::string content = MakeIndirectData(kOidSha256, std::string(32, '\x42'));
  const std::string blob = MakeSignedData(content, MakeCertificate(MakeKeyInfo("k")));
  TDerItem indirect;
  // Every proper prefix, from zero bytes up to one byte short, must be refused.
  for (size_t size = 0; size < blob.size(); ++size)
    EXPECT_FALSE(IndirectData(Bytes(blob), size, indirect)) << "cut at " << size;
  // The items on the way to the content: the ContentInfo, its OID, [0], the SignedData, its
  // version, digest algorithms, encapsulated content, content type, [0] and the content. Any
  // of them of another kind, and there is no content.
  const size_t contentAt = blob.find(content);
  ASSERT_NE(contentAt, std::string::npos);
  std::vector<size_t> path;
  // Walks from the ContentInfo to the content, recording each item's start. SEQUENCEs and [0]
  // wrappers (0x30, 0xA0) are entered by jumping to their body; other items are stepped over by
  // their whole length. Example: the ContentInfo at 0 is entered, its OID skipped, its [0]
  // entered.
  for (size_t at = 0; at < contentAt;) {
    path.push_back(at);
    TDerReader r(Bytes(blob) + at, blob.size() - at);
    ASSERT_TRUE(r.Next(indirect));
    const bool enter = indirect.Tag == 0x30 || indirect.Tag == 0xA0;
    at = enter ? static_cast<size_t>(indirect.Body - Bytes(blob)) : at + indirect.WholeLen;
  }
  path.push_back(contentAt);
  // Ten positions, one for each item listed in the comment above.
  EXPECT_EQ(path.size(), 10u);
  for (const size_t at : path) {
    std::string changed = blob;
    // Every recorded tag becomes 0x04, or 0x05 where it already is 0x04, so each spot surely gets
    // a different kind.
    changed[at] = static_cast<char>(changed[at] == 0x04 ? 0x05 : 0x04);
    EXPECT_FALSE(IndirectData(Bytes(changed), changed.size(), indirect)) << "tag at " << at;
  }
  // The image digest's pieces: each one missing or of another kind.
  const std::string attr = Der(0x30, Oid("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F"));
  const struct {
    const char* Label;
    std::string Content;
  } digests[] = {
      {"no digest information", Der(0x30, attr)},
      {"digest information of another kind", Der(0x30, attr + Der(0x31, ""))},
      {"no algorithm", Der(0x30, attr + Der(0x30, Der(0x04, std::string(32, 'd'))))},
      {"digest not an octet string",
       Der(0x30, attr + Der(0x30, Der(0x30, Oid(kOidSha256)) + Der(0x03, "d")))},
      {"algorithm without its OID", Der(0x30, attr + Der(0x30, Der(0x30, Der(0x05, "")) + Der(0x04, "d")))},
  };
  for (const auto& c : digests) {
    TDerReader r(Bytes(c.Content), c.Content.size());
    TDerItem parsed, digest;
    // Each content must parse as one well-formed item, so only SignedImageDigest can refuse it.
    ASSERT_TRUE(r.Next(parsed)) << c.Label;
    TDigestAlg alg = TDigestAlg::None;
    EXPECT_FALSE(SignedImageDigest(parsed, alg, digest)) << c.Label;
  }
}

TEST(SignedData, MessageDigestBindsTheContent) {
  const std::string content = MakeIndirectData(kOidSha256, std::string(32, '\x42'));
  TDerItem indirect;
  {
    TDerReader r(Bytes(content), content.size());
    ASSERT_TRUE(r.Next(indirect));
  }
  // The digest covers the content's value bytes, not its tag and length.
  const std::string value = content.substr(content.size() - indirect.BodyLen);
  // Digests of the value under both algorithms, plus a SHA-256 of the full encoding as a near
  // miss.
  TDigest sha256(TDigestAlg::Sha256), sha1(TDigestAlg::Sha1), whole(TDigestAlg::Sha256);
  sha256.Add(value.data(), value.size());
  sha1.Add(value.data(), value.size());
  whole.Add(content.data(), content.size());
  const std::string good256 = sha256.Finish(), good1 = sha1.Finish(), ofWhole = whole.Finish();
  std::string flipped = good256;
  // Flips the lowest bit of byte 5, leaving the length and tag intact.
  flipped[5] ^= 1;
  const struct {
    const char* Label;
    std::string Attribute;
    TDigestAlg Alg;
    bool Matches;
  } cases[] = {
      {"SHA-256", Der(0x04, good256), TDigestAlg::Sha256, true},
      {"SHA-1", Der(0x04, good1), TDigestAlg::Sha1, true},
      {"SHA-1 value under SHA-256", Der(0x04, good1), TDigestAlg::Sha256, false},
      {"one bit off", Der(0x04, flipped), TDigestAlg::Sha256, false},
      {"over the content's tag and length too", Der(0x04, ofWhole), TDigestAlg::Sha256, false},
      {"cut short", Der(0x04, good256.substr(0, 31)), TDigestAlg::Sha256, false},
      {"not an octet string", Der(0x03, good256), TDigestAlg::Sha256, false},
      {"malformed length", std::string("\x04\x85", 2) + good256, TDigestAlg::Sha256, false},
      {"no algorithm", Der(0x04, good256), TDigestAlg::None, false},
      {"empty", "", TDigestAlg::Sha256, false},
  };
  // Each attribute value is passed as raw bytes and checked against the content under the case's
  // algorithm.
  for (const auto& c : cases)
    EXPECT_EQ(MessageDigestMatches(Bytes(c.Attribute), c.Attribute.size(), c.Alg, indirect), c.Matches)
        << c.Label;
}

TEST(SignedData, CertificateKey) {
  const std::string key = MakeKeyInfo("the signer's public key");
  // Runs with and without the optional [0] version field, so the key is found at either position.
  for (const bool withVersion : {true, false}) {
    const std::string cert = MakeCertificate(key, withVersion);
    TDerItem spki;
    ASSERT_TRUE(CertificateKeyInfo(Bytes(cert), cert.size(), spki)) << withVersion;
    EXPECT_EQ(Whole(spki), key) << withVersion;
    for (size_t size = 0; size < cert.size(); ++size)
      EXPECT_FALSE(CertificateKeyInfo(Bytes(cert), size, spki)) << withVersion << " cut at " << size;
  }
  // A certificate that stops before its key, and one whose key is no SEQUENCE.
  const std::string shortTbs = Der(0x30, Der(0x30, Der(0x02, "\x01") + Der(0x30, "") + Der(0x30, "")));
  const std::string keyNotSeq = Der(0x30, Der(0x30, Der(0x02, "\x01") + Der(0x30, "") + Der(0x30, "") +
                                                        Der(0x30, "") + Der(0x30, "") + Der(0x04, "key")));
  for (const std::string& cert : {shortTbs, keyNotSeq}) {
    TDerItem spki;
    EXPECT_FALSE(CertificateKeyInfo(Bytes(cert), cert.size(), spki));
  }
}

}  // namespace
}  // namespace velmora::test
