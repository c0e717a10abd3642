// The secure channel's calls that a TLS stream makes (SSPI, and the check of the server's
// certificate), as one interface: the system's in the product, and in tests a player of the
// sequences that a system produces but the local one never does (TLS 1.3 post-handshake
// messages, a handshake over tiny segments, a system that refuses newer credentials).
#pragma once
#ifdef _WIN32

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uByteStream.h"

namespace velmora {

class TSecurityCalls {
 public:
  virtual ~TSecurityCalls() = default;
  // AcquireCredentialsHandle for the outbound TLS package with authData (SCH_CREDENTIALS or
  // SCHANNEL_CRED).
  virtual SECURITY_STATUS AcquireCredentials(void* authData, PCredHandle cred) = 0;
  // InitializeSecurityContextW: ctx null for the first call (newCtx receives the context).
  virtual SECURITY_STATUS InitializeContext(PCredHandle cred, PCtxtHandle ctx, SEC_WCHAR* target,
                                            unsigned long flags, PSecBufferDesc input, PCtxtHandle newCtx,
                                            PSecBufferDesc output, unsigned long* attributes) = 0;
  virtual SECURITY_STATUS Decrypt(PCtxtHandle ctx, PSecBufferDesc message) = 0;
  virtual SECURITY_STATUS Encrypt(PCtxtHandle ctx, PSecBufferDesc message) = 0;
  virtual SECURITY_STATUS QueryAttributes(PCtxtHandle ctx, unsigned long attribute, void* buffer) = 0;
  virtual SECURITY_STATUS ApplyControl(PCtxtHandle ctx, PSecBufferDesc input) = 0;
  virtual void FreeBuffer(void* buffer) = 0;
  virtual void DeleteContext(PCtxtHandle ctx) = 0;
  virtual void FreeCredentials(PCredHandle cred) = 0;
  // Checks the certificate the server showed on the established ctx for host: 0, or the reason
  // (CERT_E_..., CRYPT_E_REVOKED) it is refused. timeLeftMs bounds what the check may fetch.
  virtual int CheckCertificate(PCtxtHandle ctx, const std::wstring& host, std::int32_t timeLeftMs) = 0;
};

// The system's calls (secur32 and crypt32). Process-wide; any thread.
TSecurityCalls& SystemSecurityCalls();

// StartTls (see uTlsStream.h) with the given calls, which must outlive the stream.
std::unique_ptr<TByteStream> StartTlsWith(TSecurityCalls& calls, std::unique_ptr<TByteStream> inner,
                                          const std::string& host,
                                          const std::function<std::int32_t()>& timeLeft, int& error);

}  // namespace velmora

#endif  // _WIN32
