// Update verification: the PE layout and Authenticode digests are checked here, the
// certificate chain by the system's trust provider. The digests are checked by us as well as
// by the provider so that the verdict does not rest on one provider's thoroughness (Wine's,
// for one, accepts a chain that ends in an unknown root without complaint); the signer's key
// on the allowed list is what vouches for the file in every case.
#include "uUpdateCheck.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "uWin32.h"

#ifndef VELMORA_UPDATE_SIGNER_KEYS
#define VELMORA_UPDATE_SIGNER_KEYS ""
#endif

namespace velmora {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// ---- hashing through CryptoAPI ----

class THasher {
 public:
  explicit THasher(ALG_ID alg) {
    if (!CryptAcquireContextA(&FProv, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
      RaiseLastError("CryptAcquireContext");
    if (!CryptCreateHash(FProv, alg, 0, 0, &FHash)) {
      CryptReleaseContext(FProv, 0);
      RaiseLastError("CryptCreateHash");
    }
  }
  ~THasher() {
    CryptDestroyHash(FHash);
    CryptReleaseContext(FProv, 0);
  }
  THasher(const THasher&) = delete;
  THasher& operator=(const THasher&) = delete;
  void Add(const uint8_t* data, size_t size) {
    while (size > 0) {
      const DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
      if (!CryptHashData(FHash, data, part, 0)) RaiseLastError("CryptHashData");
      data += part;
      size -= part;
    }
  }
  std::string Finish() {
    DWORD size = 0, sizeLen = sizeof(size);
    if (!CryptGetHashParam(FHash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLen, 0))
      RaiseLastError("CryptGetHashParam");
    std::string value(size, '\0');
    if (!CryptGetHashParam(FHash, HP_HASHVAL, reinterpret_cast<BYTE*>(value.data()), &size, 0))
      RaiseLastError("CryptGetHashParam");
    return value;
  }

 private:
  HCRYPTPROV FProv = 0;
  HCRYPTHASH FHash = 0;
};

// ---- a minimal DER reader (definite lengths only, as DER requires) ----

struct TDerItem {
  uint8_t Tag = 0;
  const uint8_t* Body = nullptr;
  size_t BodyLen = 0;
  const uint8_t* Whole = nullptr;
  size_t WholeLen = 0;
};

class TDerReader {
 public:
  TDerReader(const uint8_t* data, size_t size) : FAt(data), FEnd(data + size) {}
  explicit TDerReader(const TDerItem& item) : TDerReader(item.Body, item.BodyLen) {}
  bool Next(TDerItem& item) {
    if (FEnd - FAt < 2) return false;
    const uint8_t* start = FAt;
    item.Tag = *FAt++;
    if ((item.Tag & 0x1F) == 0x1F) return false;  // high tag numbers never occur here
    size_t len = *FAt++;
    if (len & 0x80) {
      const size_t count = len & 0x7F;
      if (count == 0 || count > 4 || static_cast<size_t>(FEnd - FAt) < count) return false;
      len = 0;
      for (size_t i = 0; i < count; ++i) len = (len << 8) | *FAt++;
    }
    if (static_cast<size_t>(FEnd - FAt) < len) return false;
    item.Body = FAt;
    item.BodyLen = len;
    FAt += len;
    item.Whole = start;
    item.WholeLen = static_cast<size_t>(FAt - start);
    return true;
  }
  bool Expect(uint8_t tag, TDerItem& item) { return Next(item) && item.Tag == tag; }

 private:
  const uint8_t* FAt;
  const uint8_t* FEnd;
};

bool SameBytes(const TDerItem& item, const uint8_t* bytes, size_t size) {
  return item.BodyLen == size && std::memcmp(item.Body, bytes, size) == 0;
}

const uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

ALG_ID HashAlgFromOid(const TDerItem& oid) {
  if (SameBytes(oid, kOidSha256, sizeof(kOidSha256))) return CALG_SHA_256;
  if (SameBytes(oid, kOidSha1, sizeof(kOidSha1))) return CALG_SHA1;
  return 0;
}

// The SubjectPublicKeyInfo (whole DER) of an encoded certificate.
bool CertificateKeyInfo(const uint8_t* cert, size_t size, TDerItem& spki) {
  TDerReader top(cert, size);
  TDerItem certSeq, tbs, item;
  if (!top.Expect(0x30, certSeq)) return false;
  TDerReader inCert(certSeq);
  if (!inCert.Expect(0x30, tbs)) return false;
  TDerReader fields(tbs);
  if (!fields.Next(item)) return false;
  if (item.Tag == 0xA0 && !fields.Next(item)) return false;  // version, then the serial
  // signature algorithm, issuer, validity, subject, then the key
  for (int i = 0; i < 4; ++i)
    if (!fields.Expect(0x30, item)) return false;
  return fields.Expect(0x30, spki);
}

// ---- reading a file in pieces through a handle ----

// The largest pieces of a candidate file that are ever held in memory at once.
constexpr size_t kHashPiece = 64 * 1024;              // image hashing reads
constexpr uint32_t kMaxSignatureBytes = 1024 * 1024;  // the signature entry (certificates included)
constexpr uint32_t kMaxVersionBytes = 64 * 1024;      // the version resource
constexpr uint32_t kMaxSections = 96;                 // the loader's own limit

class TFileReader {
 public:
  explicit TFileReader(HANDLE file) : FFile(file) {
    LARGE_INTEGER size;
    FOk = GetFileSizeEx(file, &size) && size.QuadPart >= 0;
    FSize = FOk ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  bool Ok() const { return FOk; }
  uint64_t Size() const { return FSize; }
  // Exactly count bytes at offset; false when the file ends earlier or a read fails.
  bool ReadAt(uint64_t offset, void* into, size_t count) {
    if (offset > FSize || count > FSize - offset) return false;
    auto* at = static_cast<uint8_t*>(into);
    while (count > 0) {
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(offset);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD part = static_cast<DWORD>(std::min<size_t>(count, 1u << 20));
      DWORD read = 0;
      if (!ReadFile(FFile, at, part, &read, &where) || read == 0) return false;
      at += read, offset += read, count -= read;
    }
    return true;
  }
  bool ReadAt(uint64_t offset, std::string& into, size_t count) {
    into.assign(count, '\0');
    return ReadAt(offset, into.data(), count);
  }
  // Feeds [from, to) to the hasher in pieces.
  bool HashRange(THasher& h, uint64_t from, uint64_t to) {
    std::string piece;
    while (from < to) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(to - from, kHashPiece));
      if (!ReadAt(from, piece, part)) return false;
      h.Add(reinterpret_cast<const uint8_t*>(piece.data()), part);
      from += part;
    }
    return true;
  }

 private:
  HANDLE FFile;
  bool FOk = false;
  uint64_t FSize = 0;
};

uint32_t U32(const std::string& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& d, size_t at) {
  uint16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

// ---- the PE image ----

struct TSection {
  uint32_t VirtualAddress = 0, VirtualSize = 0, RawAt = 0, RawSize = 0;
};

struct TPeLayout {
  WORD Machine = 0;
  uint64_t ChecksumAt = 0;                     // the optional header's CheckSum field
  uint64_t SecurityDirAt = 0;                  // data directory entry 4 (0: the image has no such entry)
  uint64_t CertAt = 0, CertSize = 0;           // the certificate table (file offset, size)
  uint64_t ImageEnd = 0;                       // end of the headers and of every section's raw data
  uint32_t ResourceRva = 0, ResourceSize = 0;  // data directory entry 2
  std::vector<TSection> Sections;
};

bool ReadPeLayout(TFileReader& f, TPeLayout& pe) {
  std::string dos;
  if (!f.ReadAt(0, dos, 0x40) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t nt = U32(dos, 0x3C);
  std::string head;
  if (!f.ReadAt(nt, head, 24) || std::memcmp(head.data(), "PE\0\0", 4) != 0) return false;
  pe.Machine = U16(head, 4);
  const size_t sectionCount = U16(head, 6);
  const size_t optSize = U16(head, 20);
  const uint64_t opt = nt + 24;
  std::string o;
  if (sectionCount > kMaxSections || !f.ReadAt(opt, o, optSize) || optSize < 2) return false;
  const uint16_t magic = U16(o, 0);
  size_t countAt, dirs;
  if (magic == 0x10B) {
    countAt = 92, dirs = 96;
  } else if (magic == 0x20B) {
    countAt = 108, dirs = 112;
  } else {
    return false;
  }
  if (optSize < dirs) return false;
  pe.ChecksumAt = opt + 64;
  pe.ImageEnd = U32(o, 60);  // SizeOfHeaders
  const size_t count = U32(o, countAt);
  if (count > 2 && dirs + 3 * 8 <= optSize) {
    pe.ResourceRva = U32(o, dirs + 2 * 8);
    pe.ResourceSize = U32(o, dirs + 2 * 8 + 4);
  }
  if (count > 4 && dirs + 5 * 8 <= optSize) {
    pe.SecurityDirAt = opt + dirs + 4 * 8;
    pe.CertAt = U32(o, dirs + 4 * 8);
    pe.CertSize = U32(o, dirs + 4 * 8 + 4);
  }
  std::string table;
  if (!f.ReadAt(opt + optSize, table, sectionCount * 40)) return false;
  for (size_t i = 0; i < sectionCount; ++i) {
    TSection s;
    s.VirtualSize = U32(table, i * 40 + 8);
    s.VirtualAddress = U32(table, i * 40 + 12);
    s.RawSize = U32(table, i * 40 + 16);
    s.RawAt = U32(table, i * 40 + 20);
    if (s.RawSize > 0) pe.ImageEnd = std::max<uint64_t>(pe.ImageEnd, uint64_t{s.RawAt} + s.RawSize);
    pe.Sections.push_back(s);
  }
  return true;
}

// The certificate table must be the file's tail: it starts where the headers and the raw data
// of every section have ended, on an 8-byte boundary, and ends exactly at the end of the file.
// The image hash leaves the table out, so a table anywhere else would let bytes that the
// loader maps, or that follow the table, escape the signature.
bool CertificateTablePlaced(const TFileReader& f, const TPeLayout& pe) {
  if (pe.CertSize == 0) return pe.CertAt == 0;
  return pe.CertAt % 8 == 0 && pe.CertAt >= pe.ImageEnd && pe.CertAt + pe.CertSize == f.Size() &&
         pe.CertAt >= pe.SecurityDirAt + 8;
}

// The Authenticode image hash: every byte but the checksum, the security directory entry and
// the certificate table (which CertificateTablePlaced has put at the end of the file).
bool ImageHash(TFileReader& f, const TPeLayout& pe, ALG_ID alg, std::string& value) {
  THasher h(alg);
  const uint64_t hashedEnd = pe.CertSize != 0 ? pe.CertAt : f.Size();
  if (pe.SecurityDirAt == 0 || pe.SecurityDirAt < pe.ChecksumAt + 4 || hashedEnd < pe.SecurityDirAt + 8)
    return false;
  if (!f.HashRange(h, 0, pe.ChecksumAt) || !f.HashRange(h, pe.ChecksumAt + 4, pe.SecurityDirAt) ||
      !f.HashRange(h, pe.SecurityDirAt + 8, hashedEnd))
    return false;
  value = h.Finish();
  return true;
}

// The PKCS#7 SignedData blob of the first certificate table entry.
bool SignatureBlob(TFileReader& f, const TPeLayout& pe, std::string& blob) {
  if (pe.SecurityDirAt == 0 || pe.CertSize < 8) return false;
  std::string entry;
  if (!f.ReadAt(pe.CertAt, entry, 8)) return false;
  const uint32_t length = U32(entry, 0);
  const uint16_t type = U16(entry, 6);
  if (length < 8 || length > pe.CertSize || length > kMaxSignatureBytes ||
      type != WIN_CERT_TYPE_PKCS_SIGNED_DATA)
    return false;
  return f.ReadAt(pe.CertAt + 8, blob, length - 8);
}

// ---- the version resource ----

// count bytes at an image address, from the section's raw data that holds them.
bool ReadRva(TFileReader& f, const TPeLayout& pe, uint32_t rva, std::string& into, size_t count) {
  for (const TSection& s : pe.Sections) {
    if (rva < s.VirtualAddress) continue;
    const uint64_t within = rva - s.VirtualAddress;
    if (within >= std::max(s.VirtualSize, s.RawSize)) continue;
    if (within + count > s.RawSize) return false;
    return f.ReadAt(uint64_t{s.RawAt} + within, into, count);
  }
  return false;
}

// The entry of a resource directory (at offset `dir` from the resource root) with the given
// id, or its first entry when id is 0; its OffsetToData word.
bool ResourceEntry(TFileReader& f, const TPeLayout& pe, uint32_t dir, uint16_t id, uint32_t& target) {
  std::string header, entries;
  if (!ReadRva(f, pe, pe.ResourceRva + dir, header, 16)) return false;
  const size_t named = U16(header, 12), ids = U16(header, 14);
  if (named + ids == 0 || named + ids > 4096) return false;
  if (!ReadRva(f, pe, pe.ResourceRva + dir + 16, entries, (named + ids) * 8)) return false;
  for (size_t i = 0; i < named + ids; ++i) {
    const uint32_t name = U32(entries, i * 8);
    if (id != 0 && (i < named || name != id)) continue;
    target = U32(entries, i * 8 + 4);
    return true;
  }
  return false;
}

bool ReadFileVersion(TFileReader& f, const TPeLayout& pe, uint64_t& version) {
  if (pe.ResourceRva == 0 || pe.ResourceSize == 0) return false;
  constexpr uint32_t kSubdirectory = 0x80000000u;
  uint32_t type = 0, name = 0, language = 0;
  // Type RT_VERSION, then its first name, then its first language.
  if (!ResourceEntry(f, pe, 0, 16, type) || !(type & kSubdirectory)) return false;
  if (!ResourceEntry(f, pe, type & ~kSubdirectory, 0, name) || !(name & kSubdirectory)) return false;
  if (!ResourceEntry(f, pe, name & ~kSubdirectory, 0, language) || (language & kSubdirectory)) return false;
  std::string entry, data;
  if (!ReadRva(f, pe, pe.ResourceRva + language, entry, 16)) return false;
  const uint32_t dataRva = U32(entry, 0), dataSize = U32(entry, 4);
  // VS_VERSIONINFO: length, value length, type, L"VS_VERSION_INFO", padding to 4 bytes,
  // then VS_FIXEDFILEINFO.
  constexpr size_t kFixedAt = 40, kFixedSize = 52;
  if (dataSize < kFixedAt + kFixedSize || dataSize > kMaxVersionBytes) return false;
  if (!ReadRva(f, pe, dataRva, data, dataSize)) return false;
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  if (U16(data, 2) < kFixedSize || std::memcmp(data.data() + 6, kKey, sizeof(kKey)) != 0) return false;
  if (U32(data, kFixedAt) != 0xFEEF04BDu) return false;
  version = (uint64_t{U32(data, kFixedAt + 8)} << 32) | U32(data, kFixedAt + 12);
  return true;
}

TFileHandle OpenForReading(const AnsiString& name) {
  return TFileHandle(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct TMsgTraits {
  static HCRYPTMSG Invalid() { return nullptr; }
  static void Close(HCRYPTMSG h) { CryptMsgClose(h); }
};
struct TStoreTraits {
  static HCERTSTORE Invalid() { return nullptr; }
  static void Close(HCERTSTORE h) { CertCloseStore(h, 0); }
};
struct TCertTraits {
  static PCCERT_CONTEXT Invalid() { return nullptr; }
  static void Close(PCCERT_CONTEXT h) { CertFreeCertificateContext(h); }
};
using TCryptMsg = TUniqueHandle<HCRYPTMSG, TMsgTraits>;
using TCertStore = TUniqueHandle<HCERTSTORE, TStoreTraits>;
using TCertContext = TUniqueHandle<PCCERT_CONTEXT, TCertTraits>;

// A decoded signature: the message, its certificates and the signer's certificate.
struct TSignature {
  TCryptMsg Msg;
  TCertStore Store;
  TCertContext Signer;
};

bool OpenSignature(std::string_view blob, TSignature& sig) {
  sig.Msg.Reset(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!sig.Msg || !CryptMsgUpdate(sig.Msg.Get(), reinterpret_cast<const BYTE*>(blob.data()),
                                  static_cast<DWORD>(blob.size()), TRUE))
    return false;
  DWORD size = 0;
  if (!CryptMsgGetParam(sig.Msg.Get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) return false;
  std::vector<BYTE> info(size);
  if (!CryptMsgGetParam(sig.Msg.Get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) return false;
  sig.Store.Reset(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, sig.Msg.Get()));
  if (!sig.Store) return false;
  sig.Signer.Reset(CertGetSubjectCertificateFromStore(sig.Store.Get(), kEncoding,
                                                      reinterpret_cast<CERT_INFO*>(info.data())));
  return sig.Signer.Valid();
}

bool KeyFingerprintOf(PCCERT_CONTEXT cert, std::string& fingerprint) {
  TDerItem spki;
  if (!CertificateKeyInfo(cert->pbCertEncoded, cert->cbCertEncoded, spki)) return false;
  fingerprint = Sha256Hex(std::string_view(reinterpret_cast<const char*>(spki.Whole), spki.WholeLen));
  return true;
}

// The signed content (SpcIndirectDataContent) of an Authenticode SignedData blob.
bool IndirectData(std::string_view blob, TDerItem& indirect) {
  TDerReader top(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  TDerItem contentInfo, item, signedData, inner;
  if (!top.Expect(0x30, contentInfo)) return false;
  TDerReader ci(contentInfo);
  if (!ci.Expect(0x06, item) || !ci.Expect(0xA0, item)) return false;
  TDerReader wrap(item);
  if (!wrap.Expect(0x30, signedData)) return false;
  TDerReader sd(signedData);
  if (!sd.Expect(0x02, item) || !sd.Expect(0x31, item) || !sd.Expect(0x30, inner)) return false;
  TDerReader encap(inner);
  if (!encap.Expect(0x06, item) || !encap.Expect(0xA0, item)) return false;
  TDerReader content(item);
  return content.Expect(0x30, indirect);
}

// The signature binds the signed attributes; the messageDigest attribute among them binds the
// indirect data (its value bytes, without their own tag and length).
bool SignatureBindsContent(TSignature& sig, const TDerItem& indirect) {
  if (!CryptMsgControl(sig.Msg.Get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, sig.Signer.Get()->pCertInfo))
    return false;
  DWORD size = 0;
  if (!CryptMsgGetParam(sig.Msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return false;
  std::vector<BYTE> infoBuf(size);
  if (!CryptMsgGetParam(sig.Msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, infoBuf.data(), &size)) return false;
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBuf.data());
  const ALG_ID alg = CertOIDToAlgId(info->HashAlgorithm.pszObjId);
  if (alg != CALG_SHA_256 && alg != CALG_SHA1) return false;
  for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = info->AuthAttrs.rgAttr[i];
    if (std::strcmp(attr.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0 || attr.cValue != 1) continue;
    TDerReader value(attr.rgValue[0].pbData, attr.rgValue[0].cbData);
    TDerItem digest;
    if (!value.Expect(0x04, digest)) return false;
    THasher h(alg);
    h.Add(indirect.Body, indirect.BodyLen);
    const std::string actual = h.Finish();
    return SameBytes(digest, reinterpret_cast<const uint8_t*>(actual.data()), actual.size());
  }
  return false;
}

// The image digest that the indirect data carries, and its algorithm.
bool SignedImageDigest(const TDerItem& indirect, ALG_ID& alg, TDerItem& digest) {
  TDerReader seq(indirect);
  TDerItem attrValue, digestInfo, algId, oid;
  if (!seq.Expect(0x30, attrValue) || !seq.Expect(0x30, digestInfo)) return false;
  TDerReader di(digestInfo);
  if (!di.Expect(0x30, algId) || !di.Expect(0x04, digest)) return false;
  TDerReader a(algId);
  if (!a.Expect(0x06, oid)) return false;
  alg = HashAlgFromOid(oid);
  return alg != 0;
}

// The system's verdict on the signature and its chain, read through our handle so that the
// system judges the very bytes that we checked.
LONG SystemTrust(HANDLE handle, const AnsiString& file) {
  const UString path = AnsiToUtf16(file);
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = WStr(path);
  fileInfo.hFile = handle;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

TUpdateCheck CheckFile(HANDLE handle, const AnsiString& file, const std::vector<std::string>& allowedKeys,
                       uint64_t runningVersion) {
  TFileReader f(handle);
  if (!f.Ok()) return TUpdateCheck::Unreadable;
  TPeLayout pe;
  if (!ReadPeLayout(f, pe)) return TUpdateCheck::NotExecutable;
  if (pe.Machine != RunningMachine()) return TUpdateCheck::WrongMachine;
  if (pe.SecurityDirAt == 0 || pe.CertSize == 0) return TUpdateCheck::Unsigned;
  if (!CertificateTablePlaced(f, pe)) return TUpdateCheck::BadCertificateTable;
  std::string blob;
  if (!SignatureBlob(f, pe, blob)) return TUpdateCheck::Unsigned;
  TSignature sig;
  TDerItem indirect, digest;
  ALG_ID alg = 0;
  if (!OpenSignature(blob, sig) || !IndirectData(blob, indirect) || !SignatureBindsContent(sig, indirect) ||
      !SignedImageDigest(indirect, alg, digest))
    return TUpdateCheck::BadSignature;
  std::string actual;
  if (!ImageHash(f, pe, alg, actual)) return TUpdateCheck::Unreadable;
  if (!SameBytes(digest, reinterpret_cast<const uint8_t*>(actual.data()), actual.size()))
    return TUpdateCheck::ImageHashMismatch;
  std::string key;
  if (!KeyFingerprintOf(sig.Signer.Get(), key)) return TUpdateCheck::BadSignature;
  if (std::find(allowedKeys.begin(), allowedKeys.end(), key) == allowedKeys.end())
    return TUpdateCheck::KeyNotAllowed;
  // An unknown root is expected for a vendor-pinned key; the pinned key is what vouches then.
  const LONG trust = SystemTrust(handle, file);
  if (trust != ERROR_SUCCESS && trust != CERT_E_UNTRUSTEDROOT && trust != CERT_E_CHAINING)
    return TUpdateCheck::Untrusted;
  // Only a newer build may replace us: a validly signed older one would bring its faults back.
  uint64_t version = 0;
  if (!ReadFileVersion(f, pe, version)) return TUpdateCheck::NoVersion;
  if (version <= runningVersion) return TUpdateCheck::NotNewer;
  return TUpdateCheck::Ok;
}

}  // namespace

const char* UpdateCheckName(TUpdateCheck check) {
  switch (check) {
    case TUpdateCheck::Ok:
      return "Ok";
    case TUpdateCheck::Unreadable:
      return "Unreadable";
    case TUpdateCheck::NotExecutable:
      return "NotExecutable";
    case TUpdateCheck::WrongMachine:
      return "WrongMachine";
    case TUpdateCheck::Unsigned:
      return "Unsigned";
    case TUpdateCheck::BadSignature:
      return "BadSignature";
    case TUpdateCheck::ImageHashMismatch:
      return "ImageHashMismatch";
    case TUpdateCheck::Untrusted:
      return "Untrusted";
    case TUpdateCheck::KeyNotAllowed:
      return "KeyNotAllowed";
    case TUpdateCheck::BadCertificateTable:
      return "BadCertificateTable";
    case TUpdateCheck::NoVersion:
      return "NoVersion";
    case TUpdateCheck::NotNewer:
      return "NotNewer";
  }
  return "?";
}

WORD RunningMachine() {
#if defined(__i386__)
  return IMAGE_FILE_MACHINE_I386;
#elif defined(__x86_64__)
  return IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__)
  return IMAGE_FILE_MACHINE_ARM64;
#else
#error "unknown target machine"
#endif
}

std::vector<std::string> ParseKeyList(std::string_view text) {
  std::vector<std::string> keys;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    std::string key;
    for (char c : text.substr(at, end - at))
      if (c != ' ' && c != '\t' && c != ':')
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!key.empty()) keys.push_back(key);
    at = end + 1;
  }
  return keys;
}

bool SignerKeyFingerprint(const AnsiString& file, std::string& fingerprint) {
  try {
    TFileHandle handle = OpenForReading(file);
    if (!handle) return false;
    TFileReader f(handle.Get());
    TPeLayout pe;
    std::string blob;
    TSignature sig;
    return f.Ok() && ReadPeLayout(f, pe) && SignatureBlob(f, pe, blob) && OpenSignature(blob, sig) &&
           KeyFingerprintOf(sig.Signer.Get(), fingerprint);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> DefaultAllowedKeys(const AnsiString& exePath) {
  std::vector<std::string> keys = ParseKeyList(VELMORA_UPDATE_SIGNER_KEYS);
  if (keys.empty()) {
    std::string own;
    if (SignerKeyFingerprint(exePath, own)) keys.push_back(own);
  }
  return keys;
}

bool ExecutableFileVersion(HANDLE file, uint64_t& version) {
  TFileReader f(file);
  TPeLayout pe;
  return f.Ok() && ReadPeLayout(f, pe) && ReadFileVersion(f, pe, version);
}

bool ExecutableFileVersion(const AnsiString& path, uint64_t& version) {
  TFileHandle handle = OpenForReading(path);
  return handle && ExecutableFileVersion(handle.Get(), version);
}

std::string VersionText(uint64_t version) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>(version >> 48),
                static_cast<unsigned>((version >> 32) & 0xFFFF),
                static_cast<unsigned>((version >> 16) & 0xFFFF), static_cast<unsigned>(version & 0xFFFF));
  return text;
}

TUpdateCheck CheckUpdateFile(HANDLE file, const AnsiString& fileName,
                             const std::vector<std::string>& allowedKeys, uint64_t runningVersion) {
  try {
    return CheckFile(file, fileName, allowedKeys, runningVersion);
  } catch (const std::exception&) {
    return TUpdateCheck::BadSignature;  // the system's crypto failed us: accept nothing
  }
}

TUpdateCheck CheckUpdateFile(const AnsiString& fileName, const std::vector<std::string>& allowedKeys,
                             uint64_t runningVersion) {
  TFileHandle handle = OpenForReading(fileName);
  if (!handle) return TUpdateCheck::Unreadable;
  return CheckUpdateFile(handle.Get(), fileName, allowedKeys, runningVersion);
}

}  // namespace velmora
