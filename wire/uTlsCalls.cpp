// The system's secure channel (SChannel through SSPI) and the check of the server's
// certificate chain against the system's trust store, revocation included.
// The chain's parameters with the time limit of URL fetches (revocation lists); must come
// before the system's headers.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "uTlsCalls.h"

#ifdef _WIN32

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

// Certificate and chain contexts, freed on destruction.
struct TCertContext {
  PCCERT_CONTEXT Cert = nullptr;
  TCertContext() = default;
  TCertContext(const TCertContext&) = delete;
  TCertContext& operator=(const TCertContext&) = delete;
  ~TCertContext() {
    if (Cert) CertFreeCertificateContext(Cert);
  }
};
struct TChainContext {
  PCCERT_CHAIN_CONTEXT Chain = nullptr;
  TChainContext() = default;
  TChainContext(const TChainContext&) = delete;
  TChainContext& operator=(const TChainContext&) = delete;
  ~TChainContext() {
    if (Chain) CertFreeCertificateChain(Chain);
  }
};

// The longest the revocation lists of one chain may take to fetch, whatever is left of the
// exchange: a slow list server must leave time for the request itself.
constexpr std::int32_t kMaxRevocationMs = 10000;
// How long a verdict on a certificate (revoked or not) is taken without asking again.
constexpr auto kVerdictLifetime = std::chrono::hours(1);

// The revocation verdicts of this process, by the certificate's SHA-1 thumbprint.
struct TVerdict {
  bool Revoked;
  std::chrono::steady_clock::time_point Until;
};
std::mutex& VerdictLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, TVerdict>& Verdicts() {
  static std::map<std::string, TVerdict> verdicts;
  return verdicts;
}

// One revocation check of a chain, on a thread of its own so that it ends when its time is
// over whatever the system's fetches do; the thread owns a reference to the certificate and
// shares only this record with the caller.
struct TRevocationCheck {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  DWORD Trust = 0;
};

// Whether a certificate of leaf's chain (the root aside) is revoked, as far as can be learnt
// within fetchMs. Every certificate but the root is looked up in its issuer's list, as the
// system's own TLS clients do; the lists fetched stay in the system's URL cache until they
// expire, and the verdict in this process's for kVerdictLifetime. A status that could not be
// learnt (no list named, the list's server offline or silent) is no verdict and refuses
// nothing: the service must stay reachable from networks that cannot reach the list servers.
bool Revoked(PCCERT_CONTEXT leaf, std::int32_t fetchMs) {
  BYTE hash[20];
  DWORD hashSize = sizeof(hash);
  std::string thumbprint;
  if (CertGetCertificateContextProperty(leaf, CERT_HASH_PROP_ID, hash, &hashSize))
    thumbprint.assign(reinterpret_cast<const char*>(hash), hashSize);
  const auto now = std::chrono::steady_clock::now();
  if (!thumbprint.empty()) {
    const std::lock_guard<std::mutex> hold(VerdictLock());
    const auto found = Verdicts().find(thumbprint);
    if (found != Verdicts().end() && found->second.Until > now) return found->second.Revoked;
  }

  auto check = std::make_shared<TRevocationCheck>();
  PCCERT_CONTEXT own = CertDuplicateCertificateContext(leaf);
  try {
    std::thread([check, own, fetchMs] {
      char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
      LPSTR usages[] = {serverAuth};
      CERT_CHAIN_PARA para{};
      para.cbSize = sizeof(para);
      para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
      para.RequestedUsage.Usage.cUsageIdentifier = 1;
      para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
      para.dwUrlRetrievalTimeout = static_cast<DWORD>(fetchMs);
      const DWORD flags =
          CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
      DWORD trust = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
      PCCERT_CHAIN_CONTEXT chain = nullptr;
      if (CertGetCertificateChain(nullptr, own, nullptr, own->hCertStore, &para, flags, nullptr, &chain) &&
          chain)
        trust = chain->TrustStatus.dwErrorStatus;
      if (chain) CertFreeCertificateChain(chain);
      CertFreeCertificateContext(own);
      const std::lock_guard<std::mutex> hold(check->Lock);
      check->Trust = trust;
      check->Finished = true;
      check->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    CertFreeCertificateContext(own);
    return false;
  }
  DWORD trust = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  {
    std::unique_lock<std::mutex> hold(check->Lock);
    if (check->Done.wait_for(hold, std::chrono::milliseconds(fetchMs), [&] { return check->Finished; }))
      trust = check->Trust;
  }
  const bool revoked = (trust & CERT_TRUST_IS_REVOKED) != 0;
  const bool known =
      revoked || (trust & (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)) == 0;
  if (known && !thumbprint.empty()) {
    const std::lock_guard<std::mutex> hold(VerdictLock());
    Verdicts()[thumbprint] = {revoked, std::chrono::steady_clock::now() + kVerdictLifetime};
  }
  return revoked;
}

class TSystemSecurityCalls : public TSecurityCalls {
 public:
  SECURITY_STATUS AcquireCredentials(void* authData, PCredHandle cred) override {
    char package[] = UNISP_NAME_A;
    return AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, authData, nullptr,
                                     nullptr, cred, nullptr);
  }
  SECURITY_STATUS InitializeContext(PCredHandle cred, PCtxtHandle ctx, SEC_WCHAR* target, unsigned long flags,
                                    PSecBufferDesc input, PCtxtHandle newCtx, PSecBufferDesc output,
                                    unsigned long* attributes) override {
    return InitializeSecurityContextW(cred, ctx, target, flags, 0, 0, input, 0, newCtx, output, attributes,
                                      nullptr);
  }
  SECURITY_STATUS Decrypt(PCtxtHandle ctx, PSecBufferDesc message) override {
    return DecryptMessage(ctx, message, 0, nullptr);
  }
  SECURITY_STATUS Encrypt(PCtxtHandle ctx, PSecBufferDesc message) override {
    return EncryptMessage(ctx, 0, message, 0);
  }
  SECURITY_STATUS QueryAttributes(PCtxtHandle ctx, unsigned long attribute, void* buffer) override {
    return QueryContextAttributesW(ctx, attribute, buffer);
  }
  SECURITY_STATUS ApplyControl(PCtxtHandle ctx, PSecBufferDesc input) override {
    return ApplyControlToken(ctx, input);
  }
  void FreeBuffer(void* buffer) override { FreeContextBuffer(buffer); }
  void DeleteContext(PCtxtHandle ctx) override { DeleteSecurityContext(ctx); }
  void FreeCredentials(PCredHandle cred) override { FreeCredentialsHandle(cred); }
  int CheckCertificate(PCtxtHandle ctx, const std::wstring& host, std::int32_t timeLeftMs) override;
};

int TSystemSecurityCalls::CheckCertificate(PCtxtHandle ctx, const std::wstring& host,
                                           std::int32_t timeLeftMs) {
  TCertContext leaf;
  if (QueryContextAttributesW(ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.Cert) != SEC_E_OK || !leaf.Cert)
    return static_cast<int>(SEC_E_NO_CREDENTIALS);

  // The chain from the server's certificate (with the intermediates it sent) to a root in the
  // system's store, for server authentication.
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

  // The checks but revocation on a chain built without it, so that an unknown revocation
  // status (which some systems' policies report before anything else) hides no other fault.
  TChainContext chain;
  if (!CertGetCertificateChain(nullptr, leaf.Cert, nullptr, leaf.Cert->hCertStore, &chainPara, 0, nullptr,
                               &chain.Chain) ||
      !chain.Chain)
    return static_cast<int>(CERT_E_CHAINING);

  // The system's rules for a TLS server: a trusted root, every certificate valid now, the
  // right purpose, and the host's name in the certificate.
  std::wstring name = host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = 0;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Chain, &policy, &status))
    return static_cast<int>(CERT_E_CHAINING);
  if (status.dwError != 0) return static_cast<int>(status.dwError);
  // The chain's own verdict as well, so that a policy that let something through does not
  // decide alone.
  constexpr DWORD kFatal = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                           CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE |
                           CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN |
                           CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
  const DWORD trust = chain.Chain->TrustStatus.dwErrorStatus;
  if (trust & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<int>(CERT_E_EXPIRED);
  if (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    return static_cast<int>(CERT_E_UNTRUSTEDROOT);
  if (trust & kFatal) return static_cast<int>(CERT_E_CHAINING);

  // Revocation last: a chain that fails the checks above fetches nothing.
  const std::int32_t fetchMs =
      timeLeftMs < 0 ? kMaxRevocationMs : std::clamp(timeLeftMs, 1, kMaxRevocationMs);
  if (Revoked(leaf.Cert, fetchMs)) return static_cast<int>(CRYPT_E_REVOKED);
  return 0;
}

}  // namespace

TSecurityCalls& SystemSecurityCalls() {
  static TSystemSecurityCalls calls;
  return calls;
}

}  // namespace velmora

#endif  // _WIN32
