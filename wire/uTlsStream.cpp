// The secure layer of https connections: SChannel through SSPI over the connection's socket,
// with the server's certificate checked here (the channel is told to leave that to us, since
// not every system's channel checks it, and a check left undone must not look like a pass).
#include "uTlsStream.h"

#ifdef _WIN32

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "uDeferredLibs.h"

namespace velmora {

namespace {

using TClock = std::chrono::steady_clock;

// A TLS record is at most 5 bytes of header and 2^14 + 2048 bytes of protected data; what is
// held of records not yet complete stays below two of them.
constexpr std::size_t kMaxRecordBytes = 5 + 16384 + 2048;
constexpr std::size_t kMaxCipherHeld = 2 * kMaxRecordBytes;
// Post-handshake messages of TLS 1.3 (session tickets, key updates) that one connection accepts.
constexpr int kMaxPostHandshake = 16;
// The protocols below TLS 1.2, never offered.
constexpr DWORD kOldProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

constexpr unsigned long kContextFlags =
    ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

int AsError(SECURITY_STATUS status) {
  return static_cast<int>(status);
}

// An output token that the system allocated; freed with it.
struct TOutToken {
  SecBuffer Buffer{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc Desc{SECBUFFER_VERSION, 1, &Buffer};
  TOutToken() = default;
  TOutToken(const TOutToken&) = delete;
  TOutToken& operator=(const TOutToken&) = delete;
  ~TOutToken() {
    if (Buffer.pvBuffer) FreeContextBuffer(Buffer.pvBuffer);
  }
};

// Certificate and chain contexts, freed on destruction.
struct TCertContext {
  PCCERT_CONTEXT Cert = nullptr;
  ~TCertContext() {
    if (Cert) CertFreeCertificateContext(Cert);
  }
};
struct TChainContext {
  PCCERT_CHAIN_CONTEXT Chain = nullptr;
  ~TChainContext() {
    if (Chain) CertFreeCertificateChain(Chain);
  }
};

class TTlsStream : public TByteStream {
 public:
  explicit TTlsStream(std::unique_ptr<TByteStream> inner) : FInner(std::move(inner)) {
    SecInvalidateHandle(&FCred);
    SecInvalidateHandle(&FCtx);
  }
  ~TTlsStream() override {
    if (SecIsValidHandle(&FCtx)) DeleteSecurityContext(&FCtx);
    if (SecIsValidHandle(&FCred)) FreeCredentialsHandle(&FCred);
  }
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  // The handshake and the certificate check; 0, or the error that ended them.
  int Start(const std::string& host, const std::function<std::int32_t()>& timeLeft);

  std::ptrdiff_t Send(const char* data, std::size_t size) override;
  std::ptrdiff_t Waiting() override;
  int WaitReadable(std::int32_t timeoutMs) override;
  std::ptrdiff_t Receive(char* data, std::size_t size) override;
  void ShutdownSend() override;
  int LastError() const override { return FLastError; }

 private:
  bool AcquireCredentials();
  int Handshake(const std::wstring& host, const std::function<std::int32_t()>& timeLeft);
  int CheckServer(const std::wstring& host);
  bool SendAll(const char* data, std::size_t size);
  // Receives what the transport has waiting (at least one byte, or its end) into FCipher;
  // false with FLastError set on an error, on the transport's end and when the peer sends more
  // than a record's worth without completing one.
  bool Pull(std::size_t limit);
  // Whether the records held (headers, as far as they arrived) can be TLS records at all.
  bool RecordsLookRight() const;
  // Decrypts every complete record held; false with FLastError set on a bad record.
  bool DecryptHeld();
  bool Fail(int error) {
    FLastError = error;
    FFailed = true;
    return false;
  }

  std::unique_ptr<TByteStream> FInner;
  CredHandle FCred;
  CtxtHandle FCtx;
  SecPkgContext_StreamSizes FSizes{};
  bool FTls13 = false;
  int FPostHandshake = 0;
  std::string FCipher;  // received bytes not decrypted yet
  std::string FPlain;   // decrypted bytes not handed out yet
  std::size_t FPlainAt = 0;
  bool FEnded = false;   // the peer closed the session properly
  bool FFailed = false;  // the session is broken; every call fails from now on
  int FLastError = 0;
};

bool TTlsStream::AcquireCredentials() {
  // The server's certificate is checked by CheckServer against the system's trust store, the
  // same way on every system; no client certificate is ever offered.
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  // Systems that know the newer credentials take "everything from TLS 1.2 up" (1.3 included);
  // older ones are asked for TLS 1.2, the newest they have.
  TLS_PARAMETERS params{};
  params.grbitDisabledProtocols = kOldProtocols;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &params;
  char package[] = UNISP_NAME_A;
  if (AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                &FCred, nullptr) == SEC_E_OK)
    return true;
  SecInvalidateHandle(&FCred);
  SCHANNEL_CRED classic{};
  classic.dwVersion = SCHANNEL_CRED_VERSION;
  classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  classic.dwFlags = flags;
  const SECURITY_STATUS status = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                           &classic, nullptr, nullptr, &FCred, nullptr);
  if (status == SEC_E_OK) return true;
  SecInvalidateHandle(&FCred);
  return Fail(AsError(status));
}

int TTlsStream::Start(const std::string& host, const std::function<std::int32_t()>& timeLeft) {
  // Host names are ASCII; anything else cannot be matched against a certificate.
  std::wstring wideHost;
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == 0) return AsError(SEC_E_WRONG_PRINCIPAL);
    wideHost += static_cast<wchar_t>(c);
  }
  if (!AcquireCredentials()) return FLastError;
  int error = Handshake(wideHost, timeLeft);
  if (error == 0) error = CheckServer(wideHost);
  if (error != 0) Fail(error);
  return error;
}

bool TTlsStream::SendAll(const char* data, std::size_t size) {
  while (size > 0) {
    const std::ptrdiff_t sent = FInner->Send(data, size);
    if (sent <= 0)
      return Fail(sent < 0 && FInner->LastError() != 0 ? FInner->LastError() : WSA_ERR_CONNRESET);
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool TTlsStream::Pull(std::size_t limit) {
  if (FCipher.size() >= limit) return Fail(AsError(SEC_E_INVALID_TOKEN));
  const std::ptrdiff_t waiting = FInner->Waiting();
  if (waiting < 0) return Fail(FInner->LastError());
  const std::size_t room = limit - FCipher.size();
  const std::size_t take = std::min<std::size_t>(waiting > 0 ? static_cast<std::size_t>(waiting) : 1, room);
  const std::size_t had = FCipher.size();
  FCipher.resize(had + take);
  const std::ptrdiff_t got = FInner->Receive(FCipher.data() + had, take);
  FCipher.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0) return Fail(FInner->LastError() != 0 ? FInner->LastError() : WSA_ERR_CONNRESET);
  // The transport ended without the session's close message: what came may be cut short.
  if (got == 0) return Fail(WSA_ERR_CONNABORTED);
  // Bytes that cannot be TLS records end the session at once, instead of waiting for a
  // "record" whose length was read from them.
  if (!RecordsLookRight()) return Fail(AsError(SEC_E_ILLEGAL_MESSAGE));
  return true;
}

bool TTlsStream::RecordsLookRight() const {
  // Every record starts with its content type (change cipher spec, alert, handshake, data),
  // major version 3 and a length within what TLS allows. FCipher begins at a record boundary,
  // since the system takes whole records only.
  std::size_t at = 0;
  while (at + 5 <= FCipher.size()) {
    const auto type = static_cast<unsigned char>(FCipher[at]);
    const auto major = static_cast<unsigned char>(FCipher[at + 1]);
    const std::size_t length =
        (static_cast<unsigned char>(FCipher[at + 3]) << 8) | static_cast<unsigned char>(FCipher[at + 4]);
    if (type < 20 || type > 23 || major != 3 || length > kMaxRecordBytes - 5) return false;
    at += 5 + length;
  }
  return true;
}

int TTlsStream::Handshake(const std::wstring& host, const std::function<std::int32_t()>& timeLeft) {
  std::wstring target = host;
  unsigned long attributes = 0;
  std::size_t received = 0;
  bool first = true;
  for (int round = 0; round < kTlsMaxHandshakeRounds; ++round) {
    SecBuffer in[2] = {{static_cast<unsigned long>(FCipher.size()), SECBUFFER_TOKEN, FCipher.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    TOutToken out;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &FCred, first ? nullptr : &FCtx, target.data(), kContextFlags, 0, 0, first ? nullptr : &inDesc, 0,
        first ? &FCtx : nullptr, &out.Desc, &attributes, nullptr);
    if (first && status != SEC_I_CONTINUE_NEEDED) {
      SecInvalidateHandle(&FCtx);
      return AsError(status);
    }
    first = false;
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      // More of the peer's message is needed; FCipher is kept whole.
    } else {
      if (out.Buffer.cbBuffer > 0 && out.Buffer.pvBuffer &&
          (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
        if (!SendAll(static_cast<const char*>(out.Buffer.pvBuffer), out.Buffer.cbBuffer)) return FLastError;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return AsError(status);
      // What the system did not take belongs to the next message (or, at the end, is data).
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= FCipher.size())
        FCipher.erase(0, FCipher.size() - in[1].cbBuffer);
      else
        FCipher.clear();
      if (status == SEC_E_OK) return 0;
      if (!FCipher.empty()) continue;
    }
    // Wait for the peer, within what is left of the exchange's time.
    const int ready = FInner->WaitReadable(timeLeft());
    if (ready < 0) return FInner->LastError() != 0 ? FInner->LastError() : WSA_ERR_CONNRESET;
    if (ready == 0) return WSA_ERR_TIMEDOUT;
    const std::size_t had = FCipher.size();
    if (!Pull(kTlsMaxHandshakeToken)) return FLastError;
    received += FCipher.size() - had;
    if (received > kTlsMaxHandshakeBytes) return AsError(SEC_E_INVALID_TOKEN);
  }
  return AsError(SEC_E_INVALID_TOKEN);
}

int TTlsStream::CheckServer(const std::wstring& host) {
  // Nothing older than TLS 1.2, whatever the system would have allowed.
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
      (info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
    return AsError(SEC_E_UNSUPPORTED_FUNCTION);
  FTls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
  if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK ||
      FSizes.cbMaximumMessage == 0)
    return AsError(SEC_E_INTERNAL_ERROR);

  TCertContext leaf;
  if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.Cert) != SEC_E_OK || !leaf.Cert)
    return AsError(SEC_E_NO_CREDENTIALS);

  // The chain from the server's certificate (with the intermediates it sent) to a root in the
  // system's store, for server authentication.
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof(chainPara);
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  TChainContext chain;
  if (!CertGetCertificateChain(nullptr, leaf.Cert, nullptr, leaf.Cert->hCertStore, &chainPara, 0, nullptr,
                               &chain.Chain) ||
      !chain.Chain)
    return AsError(CERT_E_CHAINING);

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
    return AsError(CERT_E_CHAINING);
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
  return 0;
}

std::ptrdiff_t TTlsStream::Send(const char* data, std::size_t size) {
  if (FFailed) return -1;
  const std::size_t count = std::min<std::size_t>(size, FSizes.cbMaximumMessage);
  std::string record(FSizes.cbHeader + count + FSizes.cbTrailer, '\0');
  std::memcpy(record.data() + FSizes.cbHeader, data, count);
  SecBuffer parts[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                        {static_cast<unsigned long>(count), SECBUFFER_DATA, record.data() + FSizes.cbHeader},
                        {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + FSizes.cbHeader + count},
                        {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
  const SECURITY_STATUS status = EncryptMessage(&FCtx, 0, &desc, 0);
  if (status != SEC_E_OK) {
    Fail(AsError(status));
    return -1;
  }
  // Header, data and trailer lie one after the other; the trailer may be shorter than its room.
  const std::size_t total = parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer;
  if (!SendAll(record.data(), total)) return -1;
  FLastError = 0;
  return static_cast<std::ptrdiff_t>(count);
}

bool TTlsStream::DecryptHeld() {
  while (!FCipher.empty() && !FEnded) {
    SecBuffer parts[4] = {{static_cast<unsigned long>(FCipher.size()), SECBUFFER_DATA, FCipher.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
    const SECURITY_STATUS status = DecryptMessage(&FCtx, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE)
      return Fail(AsError(status));
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& part : parts) {
      if (part.BufferType == SECBUFFER_DATA && part.cbBuffer > 0 && part.pvBuffer) {
        if (FPlainAt == FPlain.size()) {
          FPlain.clear();
          FPlainAt = 0;
        }
        FPlain.append(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
      }
      if (part.BufferType == SECBUFFER_EXTRA && part.cbBuffer > 0) extra = &part;
    }
    std::string rest;
    if (extra && extra->cbBuffer <= FCipher.size()) rest = FCipher.substr(FCipher.size() - extra->cbBuffer);
    FCipher.swap(rest);
    if (status == SEC_I_CONTEXT_EXPIRED) {
      FEnded = true;
      FCipher.clear();
    } else if (status == SEC_I_RENEGOTIATE) {
      // TLS 1.2 renegotiation would swap the server's certificate after it was checked: refused.
      // Under TLS 1.3 this is a session ticket or a key update, handed back to the system.
      if (!FTls13 || ++FPostHandshake > kMaxPostHandshake) return Fail(AsError(SEC_I_RENEGOTIATE));
      SecBuffer in[2] = {{static_cast<unsigned long>(FCipher.size()), SECBUFFER_TOKEN, FCipher.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      TOutToken out;
      unsigned long attributes = 0;
      const SECURITY_STATUS again = InitializeSecurityContextW(
          &FCred, &FCtx, nullptr, kContextFlags, 0, 0, &inDesc, 0, nullptr, &out.Desc, &attributes, nullptr);
      if (again != SEC_E_OK) return Fail(AsError(again));
      if (out.Buffer.cbBuffer > 0 && out.Buffer.pvBuffer &&
          !SendAll(static_cast<const char*>(out.Buffer.pvBuffer), out.Buffer.cbBuffer))
        return false;
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= FCipher.size())
        FCipher.erase(0, FCipher.size() - in[1].cbBuffer);
      else
        FCipher.clear();
    }
  }
  return true;
}

std::ptrdiff_t TTlsStream::Waiting() {
  if (FFailed) return -1;
  FLastError = 0;
  if (FPlainAt == FPlain.size() && !FEnded && FInner->Waiting() > 0) {
    if (!Pull(kMaxCipherHeld) || !DecryptHeld()) return -1;
  }
  return static_cast<std::ptrdiff_t>(FPlain.size() - FPlainAt);
}

int TTlsStream::WaitReadable(std::int32_t timeoutMs) {
  const auto until = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (FFailed) return -1;
    FLastError = 0;
    // Readable: decrypted data waits, or the session has ended (Waiting then tells it is 0).
    if (FPlainAt < FPlain.size() || FEnded) return 1;
    std::int32_t left = -1;
    if (timeoutMs >= 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
      left = static_cast<std::int32_t>(std::max<std::int64_t>(ms, 0));
    }
    const int ready = FInner->WaitReadable(left);
    if (ready < 0) {
      Fail(FInner->LastError());
      return -1;
    }
    if (ready == 0) return 0;
    // Part of a record is not yet data: take what came and wait on for the rest.
    if (!Pull(kMaxCipherHeld) || !DecryptHeld()) return -1;
  }
}

std::ptrdiff_t TTlsStream::Receive(char* data, std::size_t size) {
  if (FFailed) return -1;
  FLastError = 0;
  const std::size_t have = FPlain.size() - FPlainAt;
  if (have == 0) {
    if (FEnded) return 0;
    // Only called once Waiting or WaitReadable has shown data.
    FLastError = 10035;  // WSAEWOULDBLOCK
    return -1;
  }
  const std::size_t count = std::min(size, have);
  std::memcpy(data, FPlain.data() + FPlainAt, count);
  FPlainAt += count;
  return static_cast<std::ptrdiff_t>(count);
}

void TTlsStream::ShutdownSend() {
  // The session's close message first, so the peer knows nothing was cut off.
  if (!FFailed && SecIsValidHandle(&FCtx)) {
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof(kind), SECBUFFER_TOKEN, &kind};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&FCtx, &controlDesc) == SEC_E_OK) {
      TOutToken out;
      unsigned long attributes = 0;
      const SECURITY_STATUS status = InitializeSecurityContextW(
          &FCred, &FCtx, nullptr, kContextFlags, 0, 0, nullptr, 0, nullptr, &out.Desc, &attributes, nullptr);
      if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.Buffer.cbBuffer > 0 &&
          out.Buffer.pvBuffer)
        SendAll(static_cast<const char*>(out.Buffer.pvBuffer), out.Buffer.cbBuffer);
    }
  }
  FInner->ShutdownSend();
}

}  // namespace

std::unique_ptr<TByteStream> StartTls(std::unique_ptr<TByteStream> inner, const std::string& host,
                                      const std::function<std::int32_t()>& timeLeft, int& error) {
  error = 0;
  // SSPI and CryptoAPI are loaded on first use; without them there is no secure layer.
  if (!LoadDeferredLibraries(DeferredSecurityLibraries)) {
    error = WSA_ERR_SECURE_UNAVAILABLE;
    return nullptr;
  }
  auto stream = std::make_unique<TTlsStream>(std::move(inner));
  error = stream->Start(host, timeLeft);
  if (error != 0) return nullptr;
  return stream;
}

}  // namespace velmora

#else

namespace velmora {

std::unique_ptr<TByteStream> StartTls(std::unique_ptr<TByteStream> inner, const std::string& host,
                                      const std::function<std::int32_t()>& timeLeft, int& error) {
  (void)host;
  (void)timeLeft;
  inner.reset();
  error = WSA_ERR_SECURE_UNAVAILABLE;
  return nullptr;
}

}  // namespace velmora

#endif
