// ContentInfo { signedData OID, [0] SignedData { version, digestAlgorithms, encapContentInfo
// { content type OID, [0] SpcIndirectDataContent }, ... } }, and the content's
// SEQUENCE { SpcAttributeTypeAndOptionalValue, DigestInfo { AlgorithmIdentifier, digest } }.
#include "uSignedData.h"

namespace velmora {

namespace {

// These hold only the OID's content bytes, without tag and length, because SameBytes compares them
// against an item's body.
const uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

// Universal tags, plus the context-specific constructed [0] that wraps SignedData and the
// encapsulated content.
constexpr uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOctetString = 0x04, kOid = 0x06,
                  kExplicit0 = 0xA0;

}  // namespace

TDigestAlg DigestAlgOfOid(const TDerItem& oid) {
  if (SameBytes(oid, kOidSha256, sizeof(kOidSha256))) return TDigestAlg::Sha256;
  if (SameBytes(oid, kOidSha1, sizeof(kOidSha1))) return TDigestAlg::Sha1;
  return TDigestAlg::None;
}

// Each TDerReader works over the body of the item just read, so the walk goes ContentInfo, its
// [0], SignedData and then encapContentInfo; the item variable is reused for OIDs and the version,
// whose values are not compared.
bool IndirectData(const uint8_t* blob, size_t size, TDerItem& indirect) {
  TDerReader top(blob, size);
  TDerItem contentInfo, item, signedData, inner;
  if (!top.Expect(kSequence, contentInfo)) return false;
  TDerReader ci(contentInfo);
  if (!ci.Expect(kOid, item) || !ci.Expect(kExplicit0, item)) return false;
  TDerReader wrap(item);
  if (!wrap.Expect(kSequence, signedData)) return false;
  TDerReader sd(signedData);
  // Version INTEGER, then the digestAlgorithms SET, then encapContentInfo, which must be the next
  // item.
  if (!sd.Expect(kInteger, item) || !sd.Expect(kSet, item) || !sd.Expect(kSequence, inner)) return false;
  TDerReader encap(inner);
  if (!encap.Expect(kOid, item) || !encap.Expect(kExplicit0, item)) return false;
  TDerReader content(item);
  return content.Expect(kSequence, indirect);
}

// The first SEQUENCE, SpcAttributeTypeAndOptionalValue, is passed over; digest is DigestInfo's
// OCTET STRING, so its body is the hash bytes themselves.
bool SignedImageDigest(const TDerItem& indirect, TDigestAlg& alg, TDerItem& digest) {
  TDerReader seq(indirect);
  TDerItem attrValue, digestInfo, algId, oid;
  if (!seq.Expect(kSequence, attrValue) || !seq.Expect(kSequence, digestInfo)) return false;
  TDerReader di(digestInfo);
  if (!di.Expect(kSequence, algId) || !di.Expect(kOctetString, digest)) return false;
  TDerReader a(algId);
  if (!a.Expect(kOid, oid)) return false;
  // alg is written even when the OID is unknown; the None it then holds is what makes the call
  // return false.
  alg = DigestAlgOfOid(oid);
  return alg != TDigestAlg::None;
}

bool MessageDigestMatches(const uint8_t* value, size_t size, TDigestAlg alg, const TDerItem& indirect) {
  TDerReader reader(value, size);
  TDerItem digest;
  // None fails here before any hashing; the attribute value must begin with an OCTET STRING.
  if (alg == TDigestAlg::None || !reader.Expect(kOctetString, digest)) return false;
  TDigest hash(alg);
  hash.Add(indirect.Body, indirect.BodyLen);
  const std::string actual = hash.Finish();
  return SameBytes(digest, reinterpret_cast<const uint8_t*>(actual.data()), actual.size());
}

bool CertificateKeyInfo(const uint8_t* cert, size_t size, TDerItem& spki) {
  TDerReader top(cert, size);
  TDerItem certSeq, tbs, item;
  if (!top.Expect(kSequence, certSeq)) return false;
  TDerReader inCert(certSeq);
  if (!inCert.Expect(kSequence, tbs)) return false;
  TDerReader fields(tbs);
  if (!fields.Next(item)) return false;
  // The optional [0] version is skipped when present, so item holds the serial number either way.
  if (item.Tag == kExplicit0 && !fields.Next(item)) return false;  // version, then the serial
  // signature algorithm, issuer, validity, subject, then the key
  for (int i = 0; i < 4; ++i)
    if (!fields.Expect(kSequence, item)) return false;
  // Fields after the key, such as extensions, are left unread.
  return fields.Expect(kSequence, spki);
}

}  // namespace velmora
