// The parts of an executable's signature (a PKCS#7 SignedData over an indirect-data content)
// that are read rather than verified: the signed content, the image digest it carries with
// that digest's algorithm, the messageDigest signed attribute's check against the content, and
// a certificate's public key. Whether the signature itself verifies, and whose it is, is the
// system's business (uUpdateCheck). Items point into the caller's bytes. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uDer.h"
#include "uDigest.h"

namespace velmora {

// The algorithm that a digest algorithm's OID item names: SHA-1 or SHA-256, None for others.
TDigestAlg DigestAlgOfOid(const TDerItem& oid);

// The signed content (SpcIndirectDataContent, a SEQUENCE) of a SignedData blob.
bool IndirectData(const uint8_t* blob, size_t size, TDerItem& indirect);

// The image digest that the signed content carries, and its algorithm; false when it is
// malformed or the algorithm is neither SHA-1 nor SHA-256.
bool SignedImageDigest(const TDerItem& indirect, TDigestAlg& alg, TDerItem& digest);

// Whether a messageDigest attribute's value (an OCTET STRING) holds the digest, computed
// with alg, of the signed content's value bytes (without the content's own tag and length).
bool MessageDigestMatches(const uint8_t* value, size_t size, TDigestAlg alg, const TDerItem& indirect);

// The SubjectPublicKeyInfo of an encoded X.509 certificate (its Whole is the key's DER).
bool CertificateKeyInfo(const uint8_t* cert, size_t size, TDerItem& spki);

}  // namespace velmora
