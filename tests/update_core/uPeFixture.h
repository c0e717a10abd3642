// Test fixtures for the update file's reader: small PE images built in memory, with a version
// resource and, when asked, a signature whose image digest the builder computes from the
// bytes it laid out itself; and the DER pieces of signatures and certificates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uDigest.h"

namespace velmora::test {

// Little-endian fields of a byte string.
void Put16(std::string& bytes, size_t at, uint16_t value);
void Put32(std::string& bytes, size_t at, uint32_t value);
uint32_t Get32(const std::string& bytes, size_t at);

// One DER item (long-form lengths where needed).
std::string Der(uint8_t tag, std::string_view body);
// The DER of an OID item from its contents bytes.
std::string Oid(std::string_view contents);
extern const std::string_view kOidSha1, kOidSha256, kOidMd5;

// A certificate with just the fields that the reader walks: tbsCertificate { [0] version
// (when withVersion), serial, signature algorithm, issuer, validity, subject, key }.
std::string MakeCertificate(std::string_view keyInfo, bool withVersion = true);
// A SubjectPublicKeyInfo stand-in: SEQUENCE { algorithm, BIT STRING of the key bytes }.
std::string MakeKeyInfo(std::string_view key);

// The signed content (SpcIndirectDataContent) carrying an image digest under the algorithm OID.
std::string MakeIndirectData(std::string_view algOid, std::string_view digest);
// A SignedData ContentInfo around that content, with one certificate and a signer entry.
std::string MakeSignedData(std::string_view indirectData, std::string_view certificate);

// A version resource block: its key, type (1: text), value and value length as the block
// states it, then its children (each starting on a 4-byte boundary of the block).
std::string MakeVersionBlock(std::u16string_view key, uint16_t type, std::string_view value,
                             uint16_t valueLength, const std::vector<std::string>& children = {});
// StringFileInfo with one string table ("080404b0") holding the pairs as text values.
std::string MakeStringFileInfo(const std::vector<std::pair<std::u16string, std::u16string>>& strings);

struct TPeShape {
  bool Plus = false;                      // PE32+ for x86-64, else PE32 for i386
  uint32_t TextSize = 0x200;              // raw size of the code section (a multiple of 0x200)
  uint64_t Version = 0x0001000200030004;  // FILEVERSION 1.2.3.4; 0: no version resource
  uint16_t OtherTypes = 0;                // resource types listed before RT_VERSION
  TDigestAlg Sign = TDigestAlg::None;     // a signature over the image, with this digest
  std::string VersionChildren;            // blocks after the fixed information (MakeStringFileInfo)
};

// Where the builder put things (file offsets unless said otherwise).
struct TPeFixture {
  std::string Bytes;
  size_t NtAt = 0, OptAt = 0, OptSize = 0, ChecksumAt = 0, DirsAt = 0, SecurityDirAt = 0, SectionsAt = 0;
  size_t TextAt = 0, ResourceAt = 0;  // raw data of the two sections
  uint32_t ResourceRva = 0;
  // The version resource's path: the root's RT_VERSION entry, the name directory, the
  // language entry, the data entry and VS_VERSIONINFO.
  size_t TypeEntryAt = 0, NameDirAt = 0, LanguageEntryAt = 0, DataEntryAt = 0, VersionInfoAt = 0;
  size_t VersionChildrenAt = 0;  // where VersionChildren begin
  size_t ImageEnd = 0;           // end of the last section's raw data: where a table goes
  std::string Digest;            // the image digest that the signature carries
  std::string Blob;              // the signature's SignedData
  std::string KeyInfo;           // the signer certificate's SubjectPublicKeyInfo
};

// Headers, a code section of TextSize bytes, a resource section with the version resource, then
// the certificate table when signed. Sections: .text then .rsrc, each 40 bytes in the table.
TPeFixture MakePe(const TPeShape& shape = {});

}  // namespace velmora::test
