// Update verification: the file is read by the portable PE and signature readers (uPeImage,
// uSignedData), its digests are recomputed in-process (uDigest), and the signature and its
// chain are verified by the system (CryptoAPI and the trust provider). The digests are checked
// by us as well as by the provider so that the verdict does not rest on one provider's
// thoroughness (Wine's, for one, accepts a chain that ends in an unknown root without
// complaint); the signer's key on the allowed list is what vouches for the file in every case.
#include "uUpdateCheck.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "uDeferredLibs.h"
#include "uDigest.h"
#include "uPeImage.h"
#include "uSignedData.h"
#include "uWin32.h"

#ifndef VELMORA_UPDATE_SIGNER_KEYS
#define VELMORA_UPDATE_SIGNER_KEYS ""
#endif

namespace velmora {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A candidate file read in pieces through the caller's handle, at explicit offsets, so that
// the handle's position does not matter.
class TFileReader final : public TByteSource {
 public:
  explicit TFileReader(HANDLE file) : FFile(file) {
    LARGE_INTEGER size;
    FOk = GetFileSizeEx(file, &size) && size.QuadPart >= 0;
    FSize = FOk ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  bool Ok() const { return FOk; }
  uint64_t Size() const override { return FSize; }
  bool ReadAt(uint64_t offset, void* into, size_t count) override {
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

 private:
  HANDLE FFile;
  bool FOk = false;
  uint64_t FSize = 0;
};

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

// The signature binds the signed attributes; the messageDigest attribute among them binds the
// indirect data. The attributes are taken as the system decoded them, the very ones whose
// signature it has just verified.
bool SignatureBindsContent(TSignature& sig, const TDerItem& indirect) {
  if (!CryptMsgControl(sig.Msg.Get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, sig.Signer.Get()->pCertInfo))
    return false;
  DWORD size = 0;
  if (!CryptMsgGetParam(sig.Msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return false;
  std::vector<BYTE> infoBuf(size);
  if (!CryptMsgGetParam(sig.Msg.Get(), CMSG_SIGNER_INFO_PARAM, 0, infoBuf.data(), &size)) return false;
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBuf.data());
  TDigestAlg alg = TDigestAlg::None;
  switch (CertOIDToAlgId(info->HashAlgorithm.pszObjId)) {
    case CALG_SHA_256:
      alg = TDigestAlg::Sha256;
      break;
    case CALG_SHA1:
      alg = TDigestAlg::Sha1;
      break;
    default:
      return false;
  }
  for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = info->AuthAttrs.rgAttr[i];
    if (std::strcmp(attr.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0 || attr.cValue != 1) continue;
    return MessageDigestMatches(attr.rgValue[0].pbData, attr.rgValue[0].cbData, alg, indirect);
  }
  return false;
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
                       const TProgramIdentity& running) {
  TFileReader f(handle);
  if (!f.Ok()) return TUpdateCheck::Unreadable;
  TPeLayout pe;
  if (!ReadPeLayout(f, pe)) return TUpdateCheck::NotExecutable;
  if (pe.Machine != RunningMachine()) return TUpdateCheck::WrongMachine;
  // The allowed signer usually signs more than this program (a company-wide certificate):
  // what it signed must also be this program, or another one of the publisher's files could
  // be installed under our name.
  if (!IsProgramImage(pe)) return TUpdateCheck::NotAProgram;
  if (pe.Subsystem != running.Subsystem) return TUpdateCheck::WrongSubsystem;
  if (pe.SecurityDirAt == 0 || pe.CertSize == 0) return TUpdateCheck::Unsigned;
  if (!CertificateTablePlaced(f.Size(), pe)) return TUpdateCheck::BadCertificateTable;
  std::string blob;
  if (!SignatureBlob(f, pe, blob)) return TUpdateCheck::Unsigned;
  TSignature sig;
  TDerItem indirect, digest;
  TDigestAlg alg = TDigestAlg::None;
  if (!OpenSignature(blob, sig) ||
      !IndirectData(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), indirect) ||
      !SignatureBindsContent(sig, indirect) || !SignedImageDigest(indirect, alg, digest))
    return TUpdateCheck::BadSignature;
  std::string actual;
  if (!ImageDigest(f, pe, alg, actual)) return TUpdateCheck::Unreadable;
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
  if (version <= running.Version) return TUpdateCheck::NotNewer;
  const std::u16string name = ReadVersionString(f, pe, u"OriginalFilename");
  if (name.empty() || name != running.OriginalFilename) return TUpdateCheck::OtherFileName;
  const std::u16string product = ReadVersionString(f, pe, u"ProductName");
  if (product.empty() || product != running.ProductName) return TUpdateCheck::OtherProduct;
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
    case TUpdateCheck::NotAProgram:
      return "NotAProgram";
    case TUpdateCheck::WrongSubsystem:
      return "WrongSubsystem";
    case TUpdateCheck::OtherFileName:
      return "OtherFileName";
    case TUpdateCheck::OtherProduct:
      return "OtherProduct";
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
  if (!LoadDeferredLibraries(DeferredUpdateLibraries)) return false;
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

TProgramIdentity ExecutableIdentity(const AnsiString& path) {
  TProgramIdentity identity;
  try {
    TFileHandle handle = OpenForReading(path);
    if (!handle) return identity;
    TFileReader f(handle.Get());
    TPeLayout pe;
    if (!f.Ok() || !ReadPeLayout(f, pe)) return identity;
    identity.Subsystem = pe.Subsystem;
    uint64_t version = 0;
    if (ReadFileVersion(f, pe, version)) identity.Version = version;
    identity.OriginalFilename = ReadVersionString(f, pe, u"OriginalFilename");
    identity.ProductName = ReadVersionString(f, pe, u"ProductName");
  } catch (const std::exception&) {
    return TProgramIdentity();
  }
  return identity;
}

std::string VersionText(uint64_t version) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>(version >> 48),
                static_cast<unsigned>((version >> 32) & 0xFFFF),
                static_cast<unsigned>((version >> 16) & 0xFFFF), static_cast<unsigned>(version & 0xFFFF));
  return text;
}

TUpdateCheck CheckUpdateFile(HANDLE file, const AnsiString& fileName,
                             const std::vector<std::string>& allowedKeys, const TProgramIdentity& running) {
  // The trust provider and CryptoAPI are loaded on first use; without them nothing is accepted.
  if (!LoadDeferredLibraries(DeferredUpdateLibraries)) return TUpdateCheck::BadSignature;
  try {
    return CheckFile(file, fileName, allowedKeys, running);
  } catch (const std::exception&) {
    return TUpdateCheck::BadSignature;  // out of memory, or a system call failed us: accept nothing
  }
}

TUpdateCheck CheckUpdateFile(const AnsiString& fileName, const std::vector<std::string>& allowedKeys,
                             const TProgramIdentity& running) {
  TFileHandle handle = OpenForReading(fileName);
  if (!handle) return TUpdateCheck::Unreadable;
  return CheckUpdateFile(handle.Get(), fileName, allowedKeys, running);
}

}  // namespace velmora
