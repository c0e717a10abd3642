// TLS over an open transport through the system's own secure channel (SChannel, through SSPI),
// for https URLs: the handshake with the host as server name, then the server's certificate
// chain checked against the system's trust store for server authentication and the host name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uByteStream.h"

namespace velmora {

// Errors of the secure layer, besides the transport's Windows Sockets numbers and the system's
// own status codes (SEC_E_..., and CERT_E_... when the certificate is refused).
constexpr int WSA_ERR_CONNABORTED = 10053;  // the peer ended without the TLS close message

// Limits against a hostile peer during the handshake: the bytes of handshake messages held at
// once before the system takes them, all the bytes the peer may send during the handshake, and
// its round trips.
constexpr std::size_t kTlsMaxHandshakeToken = 64 * 1024;
constexpr std::size_t kTlsMaxHandshakeBytes = 256 * 1024;
constexpr int kTlsMaxHandshakeRounds = 32;

// Starts TLS on inner (already connected to host): negotiates TLS 1.2 or newer, sends host as
// the server name, and accepts the server only when its chain leads to a root the system trusts,
// is valid now, is meant for server authentication, names host and holds no revoked certificate
// (a revocation status that cannot be learnt, its list's server offline, does not refuse it).
// A server that refuses the handshake, or whose certificate is refused, is sent the alert. timeLeft gives the
// ms left for each wait of the handshake (-1: no limit); the transport's sends carry their own limit. Returns
// the secure stream, which owns inner, or null with error set (the transport's number, the system's SEC_E_...
// status, or the CERT_E_... reason the certificate was refused). Where the system has no secure channel
// (builds for other systems), fails with 10091. Used on one thread, like the transport.
std::unique_ptr<TByteStream> StartTls(std::unique_ptr<TByteStream> inner, const std::string& host,
                                      const std::function<std::int32_t()>& timeLeft, int& error);

}  // namespace velmora
