// The secure layer of https connections: SChannel through SSPI over the connection's socket,
// with the server's certificate checked here (the channel is told to leave that to us, since
// not every system's channel checks it, and a check left undone must not look like a pass).
// The system's calls come through TSecurityCalls (uTlsCalls.h).
#include "uTlsStream.h"

#ifdef _WIN32

#include <algorithm>
#include <chrono>
#include <cstring>

#include "uDeferredLibs.h"
#include "uTlsCalls.h"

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
  TSecurityCalls& Calls;
  SecBuffer Buffer{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc Desc{SECBUFFER_VERSION, 1, &Buffer};
  explicit TOutToken(TSecurityCalls& calls) : Calls(calls) {}
  TOutToken(const TOutToken&) = delete;
  TOutToken& operator=(const TOutToken&) = delete;
  ~TOutToken() {
    if (Buffer.pvBuffer) Calls.FreeBuffer(Buffer.pvBuffer);
  }
  bool Empty() const { return Buffer.cbBuffer == 0 || !Buffer.pvBuffer; }
};

// The alert that tells the server why the session it agreed to is refused (RFC 8446 section
// 6.2): its certificate, or a protocol older than we take.
DWORD AlertFor(int refusal) {
  switch (static_cast<HRESULT>(refusal)) {
    case SEC_E_UNSUPPORTED_FUNCTION:
      return TLS1_ALERT_PROTOCOL_VERSION;
    case SEC_E_INTERNAL_ERROR:
    case SEC_E_NO_CREDENTIALS:
      return TLS1_ALERT_INTERNAL_ERROR;
    case CRYPT_E_REVOKED:
    case CERT_E_REVOKED:
      return TLS1_ALERT_CERTIFICATE_REVOKED;
    case CERT_E_EXPIRED:
      return TLS1_ALERT_CERTIFICATE_EXPIRED;
    case CERT_E_UNTRUSTEDROOT:
      return TLS1_ALERT_UNKNOWN_CA;
    default:
      return TLS1_ALERT_BAD_CERTIFICATE;
  }
}

class TTlsStream : public TByteStream {
 public:
  TTlsStream(TSecurityCalls& calls, std::unique_ptr<TByteStream> inner)
      : FCalls(calls), FInner(std::move(inner)) {
    SecInvalidateHandle(&FCred);
    SecInvalidateHandle(&FCtx);
  }
  ~TTlsStream() override {
    if (SecIsValidHandle(&FCtx)) FCalls.DeleteContext(&FCtx);
    if (SecIsValidHandle(&FCred)) FCalls.FreeCredentials(&FCred);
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
  int Handshake(const std::function<std::int32_t()>& timeLeft);
  int CheckServer(const std::function<std::int32_t()>& timeLeft);
  // Tells the server why the session ends here (a fatal alert), as far as the system lets us.
  void SendAlert(DWORD alert);
  // Sends what the system put in out, if anything; false with FLastError set on an error.
  bool SendToken(const TOutToken& out);
  bool SendAll(const char* data, std::size_t size);
  // Receives what the transport has waiting (at least one byte, or its end) into FCipher;
  // false with FLastError set on an error, on the transport's end and when the peer sends more
  // than a record's worth without completing one.
  bool Pull(std::size_t limit);
  // Whether the records held (headers, as far as they arrived) can be TLS records at all.
  bool RecordsLookRight() const;
  // Decrypts every complete record held and hands post-handshake messages to the system;
  // false with FLastError set on a bad record or a call that makes no progress.
  bool DecryptHeld();
  // Hands the held bytes to the system as a post-handshake message: 1 when it is done with
  // it, 0 when it needs more bytes from the peer, -1 on failure (FLastError set).
  int FeedPostHandshake();
  bool Fail(int error) {
    FLastError = error;
    FFailed = true;
    return false;
  }

  TSecurityCalls& FCalls;
  std::unique_ptr<TByteStream> FInner;
  CredHandle FCred;
  CtxtHandle FCtx;
  std::wstring FHost;
  SecPkgContext_StreamSizes FSizes{};
  bool FTls13 = false;
  int FPostHandshake = 0;
  bool FInPostHandshake = false;  // the system is taking a post-handshake message
  // Bytes that came with the handshake's last message (data, session tickets) wait in FCipher
  // and are decrypted before the transport is asked for more.
  bool FLeftOver = false;
  std::string FCipher;  // received bytes not decrypted yet
  std::string FPlain;   // decrypted bytes not handed out yet
  std::size_t FPlainAt = 0;
  bool FEnded = false;   // the peer closed the session properly
  bool FFailed = false;  // the session is broken; every call fails from now on
  int FLastError = 0;
};

bool TTlsStream::AcquireCredentials() {
  // The server's certificate is checked by CheckServer against the system's trust store, the
  // same way on every system; no client certificate is ever offered. Only strong suites are
  // offered, on every system: a server that allows nothing else must find one it shares.
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  // Systems that know the newer credentials take "everything from TLS 1.2 up" (1.3 included);
  // older ones are asked for TLS 1.2, the newest they have.
  TLS_PARAMETERS params{};
  params.grbitDisabledProtocols = kOldProtocols;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &params;
  if (FCalls.AcquireCredentials(&modern, &FCred) == SEC_E_OK) return true;
  SecInvalidateHandle(&FCred);
  SCHANNEL_CRED classic{};
  classic.dwVersion = SCHANNEL_CRED_VERSION;
  classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  classic.dwFlags = flags;
  const SECURITY_STATUS status = FCalls.AcquireCredentials(&classic, &FCred);
  if (status == SEC_E_OK) return true;
  SecInvalidateHandle(&FCred);
  return Fail(AsError(status));
}

int TTlsStream::Start(const std::string& host, const std::function<std::int32_t()>& timeLeft) {
  // Host names are ASCII; anything else cannot be matched against a certificate.
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == 0) return AsError(SEC_E_WRONG_PRINCIPAL);
    FHost += static_cast<wchar_t>(c);
  }
  if (!AcquireCredentials()) return FLastError;
  int error = Handshake(timeLeft);
  if (error == 0) {
    error = CheckServer(timeLeft);
    if (error != 0) SendAlert(AlertFor(error));
  }
  if (error != 0) Fail(error);
  FLeftOver = !FCipher.empty();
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

bool TTlsStream::SendToken(const TOutToken& out) {
  return out.Empty() || SendAll(static_cast<const char*>(out.Buffer.pvBuffer), out.Buffer.cbBuffer);
}

void TTlsStream::SendAlert(DWORD alert) {
  if (!SecIsValidHandle(&FCtx)) return;
  SCHANNEL_ALERT_TOKEN token{SCHANNEL_ALERT, TLS1_ALERT_FATAL, alert};
  SecBuffer control{sizeof(token), SECBUFFER_TOKEN, &token};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  if (FCalls.ApplyControl(&FCtx, &controlDesc) != SEC_E_OK) return;
  TOutToken out(FCalls);
  unsigned long attributes = 0;
  const SECURITY_STATUS status = FCalls.InitializeContext(&FCred, &FCtx, FHost.data(), kContextFlags, nullptr,
                                                          nullptr, &out.Desc, &attributes);
  if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED || FAILED(status)) SendToken(out);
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

int TTlsStream::Handshake(const std::function<std::int32_t()>& timeLeft) {
  unsigned long attributes = 0;
  std::size_t received = 0;
  bool first = true;
  // Rounds count the system's answers that took a message; reads that only completed part of
  // one (a long chain over tiny segments) are bounded by the bytes received and the deadline.
  int rounds = 0;
  for (;;) {
    SecBuffer in[2] = {{static_cast<unsigned long>(FCipher.size()), SECBUFFER_TOKEN, FCipher.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    TOutToken out(FCalls);
    const SECURITY_STATUS status =
        FCalls.InitializeContext(&FCred, first ? nullptr : &FCtx, FHost.data(), kContextFlags,
                                 first ? nullptr : &inDesc, first ? &FCtx : nullptr, &out.Desc, &attributes);
    if (first && status != SEC_I_CONTINUE_NEEDED) {
      SecInvalidateHandle(&FCtx);
      return AsError(status);
    }
    first = false;
    if (status != SEC_E_INCOMPLETE_MESSAGE) {
      if (++rounds > kTlsMaxHandshakeRounds) return AsError(SEC_E_INVALID_TOKEN);
      // A failing handshake's output is the alert that tells the server why: sent as well.
      if (!SendToken(out)) return FLastError;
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
}

int TTlsStream::CheckServer(const std::function<std::int32_t()>& timeLeft) {
  // Nothing older than TLS 1.2, whatever the system would have allowed.
  SecPkgContext_ConnectionInfo info{};
  if (FCalls.QueryAttributes(&FCtx, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
      (info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
    return AsError(SEC_E_UNSUPPORTED_FUNCTION);
  FTls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
  if (FCalls.QueryAttributes(&FCtx, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK ||
      FSizes.cbMaximumMessage == 0)
    return AsError(SEC_E_INTERNAL_ERROR);
  return FCalls.CheckCertificate(&FCtx, FHost, timeLeft());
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
  const SECURITY_STATUS status = FCalls.Encrypt(&FCtx, &desc);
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

int TTlsStream::FeedPostHandshake() {
  SecBuffer in[2] = {{static_cast<unsigned long>(FCipher.size()), SECBUFFER_TOKEN, FCipher.data()},
                     {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
  TOutToken out(FCalls);
  unsigned long attributes = 0;
  const SECURITY_STATUS status = FCalls.InitializeContext(&FCred, &FCtx, nullptr, kContextFlags, &inDesc,
                                                          nullptr, &out.Desc, &attributes);
  // The message goes on in records still to come; FCipher is kept whole for the next call.
  if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
  if (!SendToken(out)) return -1;
  if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
    Fail(AsError(status));
    return -1;
  }
  const std::size_t before = FCipher.size();
  if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= FCipher.size())
    FCipher.erase(0, FCipher.size() - in[1].cbBuffer);
  else
    FCipher.clear();
  if (status == SEC_E_OK) {
    FInPostHandshake = false;
    return 1;
  }
  // The system answered and wants the peer's next message; a call that took nothing and said
  // nothing would only be repeated, so it ends the session instead.
  if (FCipher.size() == before && out.Empty()) {
    Fail(AsError(SEC_E_INTERNAL_ERROR));
    return -1;
  }
  return FCipher.empty() ? 0 : 1;
}

bool TTlsStream::DecryptHeld() {
  while (!FCipher.empty() && !FEnded) {
    if (FInPostHandshake) {
      const int fed = FeedPostHandshake();
      if (fed < 0) return false;
      if (fed == 0) return true;
      continue;
    }
    SecBuffer parts[4] = {{static_cast<unsigned long>(FCipher.size()), SECBUFFER_DATA, FCipher.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
    const SECURITY_STATUS status = FCalls.Decrypt(&FCtx, &desc);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE)
      return Fail(AsError(status));
    const SecBuffer* extra = nullptr;
    std::size_t plain = 0;
    for (const SecBuffer& part : parts) {
      if (part.BufferType == SECBUFFER_DATA && part.cbBuffer > 0 && part.pvBuffer) {
        if (FPlainAt == FPlain.size()) {
          FPlain.clear();
          FPlainAt = 0;
        }
        FPlain.append(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
        plain += part.cbBuffer;
      }
      if (part.BufferType == SECBUFFER_EXTRA && part.cbBuffer > 0) extra = &part;
    }
    std::string rest;
    if (extra && extra->cbBuffer <= FCipher.size()) rest = FCipher.substr(FCipher.size() - extra->cbBuffer);
    // A record decrypted to nothing and nothing taken: calling again would give the same, for
    // ever. (A post-handshake message may leave every byte to the follow-up call.)
    if (status == SEC_E_OK && plain == 0 && rest.size() == FCipher.size())
      return Fail(AsError(SEC_E_INTERNAL_ERROR));
    FCipher.swap(rest);
    if (status == SEC_I_CONTEXT_EXPIRED) {
      FEnded = true;
      FCipher.clear();
    } else if (status == SEC_I_RENEGOTIATE) {
      // TLS 1.2 renegotiation would swap the server's certificate after it was checked: refused.
      // Under TLS 1.3 this is a post-handshake message (a session ticket, a key update): the
      // bytes the system left are handed back to it, as often as it needs, before decrypting
      // goes on.
      if (!FTls13 || ++FPostHandshake > kMaxPostHandshake) return Fail(AsError(SEC_I_RENEGOTIATE));
      FInPostHandshake = true;
      const int fed = FeedPostHandshake();
      if (fed < 0) return false;
      if (fed == 0) return true;
    }
  }
  return true;
}

std::ptrdiff_t TTlsStream::Waiting() {
  if (FFailed) return -1;
  FLastError = 0;
  if (FLeftOver) {
    FLeftOver = false;
    if (!DecryptHeld()) return -1;
  }
  if (FPlainAt == FPlain.size() && !FEnded && FInner->Waiting() > 0) {
    if (!Pull(kMaxCipherHeld) || !DecryptHeld()) return -1;
  }
  return static_cast<std::ptrdiff_t>(FPlain.size() - FPlainAt);
}

int TTlsStream::WaitReadable(std::int32_t timeoutMs) {
  const auto until = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  if (FLeftOver && !FFailed) {
    FLeftOver = false;
    if (!DecryptHeld()) return -1;
  }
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
    if (FCalls.ApplyControl(&FCtx, &controlDesc) == SEC_E_OK) {
      TOutToken out(FCalls);
      unsigned long attributes = 0;
      const SECURITY_STATUS status = FCalls.InitializeContext(&FCred, &FCtx, nullptr, kContextFlags, nullptr,
                                                              nullptr, &out.Desc, &attributes);
      if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) SendToken(out);
    }
  }
  FInner->ShutdownSend();
}

}  // namespace

std::unique_ptr<TByteStream> StartTlsWith(TSecurityCalls& calls, std::unique_ptr<TByteStream> inner,
                                          const std::string& host,
                                          const std::function<std::int32_t()>& timeLeft, int& error) {
  error = 0;
  auto stream = std::make_unique<TTlsStream>(calls, std::move(inner));
  error = stream->Start(host, timeLeft);
  if (error != 0) return nullptr;
  return stream;
}

std::unique_ptr<TByteStream> StartTls(std::unique_ptr<TByteStream> inner, const std::string& host,
                                      const std::function<std::int32_t()>& timeLeft, int& error) {
  // SSPI and CryptoAPI are loaded on first use; without them there is no secure layer.
  if (!LoadDeferredLibraries(DeferredSecurityLibraries)) {
    error = WSA_ERR_SECURE_UNAVAILABLE;
    return nullptr;
  }
  return StartTlsWith(SystemSecurityCalls(), std::move(inner), host, timeLeft, error);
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
