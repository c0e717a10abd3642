// The TLS stream against the call sequences a real system's secure channel produces and the
// local one never does: TLS 1.3 post-handshake messages (session tickets, a message that needs
// an answer, messages split across records and reads), a handshake over tiny segments, failing
// handshakes and refused certificates (the alert goes out), a system without the newer
// credentials, and a channel that stops making progress.
//
// The player below follows the documented rules: DecryptMessage reports a post-handshake
// message as SEC_I_RENEGOTIATE and leaves it (and what follows) as SECBUFFER_EXTRA; the caller
// hands that to InitializeSecurityContext as a token, which answers SEC_E_OK when done,
// SEC_I_CONTINUE_NEEDED with a token to send when it wants the peer's next message, and
// SEC_E_INCOMPLETE_MESSAGE when the message goes on in bytes not received yet.
// Records here are TLS-framed (type, version, length) with readable payloads standing for the
// protected contents: handshake "S" ends the server's flight, "C" is a flight that wants more,
// "X" one the system refuses; after the handshake "T" is a session ticket, "F" + "f" one
// message in two records, "R" a message that wants an answer and "A" the peer's follow-up.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "uByteStream.h"
#include "uTlsCalls.h"
#include "uTlsStream.h"

using namespace velmora;

namespace {

std::string Rec(char type, const std::string& payload) {
  std::string r{type, 3, 3, static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
  return r + payload;
}
const char kHandshake = 22, kData = 23, kAlert = 21;

// The first record of bytes: its type and payload, and how many bytes it takes; 0 when the
// bytes do not hold a whole record.
std::size_t FirstRecord(const char* p, std::size_t size, char& type, std::string& payload) {
  if (size < 5) return 0;
  const std::size_t length = (static_cast<unsigned char>(p[3]) << 8) | static_cast<unsigned char>(p[4]);
  if (size < 5 + length) return 0;
  type = p[0];
  payload.assign(p + 5, length);
  return 5 + length;
}

class TChannelPlayer : public TSecurityCalls {
 public:
  // Settings of the played system.
  DWORD Protocol = SP_PROT_TLS1_3_CLIENT;
  bool RefuseModernCredentials = false;  // as a system before the newer credentials does
  int CertificateVerdict = 0;
  bool StallDecrypt = false;  // decrypts to nothing and takes nothing, every time
  // What the stream did.
  struct TCredentials {
    DWORD Version, Flags, EnabledProtocols;
  };
  std::vector<TCredentials> Credentials;
  std::vector<DWORD> Alerts;
  int DecryptCalls = 0;
  int Outstanding = 0;  // tokens handed out and not yet freed

  SECURITY_STATUS AcquireCredentials(void* authData, PCredHandle cred) override {
    const DWORD version = *static_cast<DWORD*>(authData);
    if (version == SCH_CREDENTIALS_VERSION) {
      Credentials.push_back({version, static_cast<SCH_CREDENTIALS*>(authData)->dwFlags, 0});
      if (RefuseModernCredentials) return SEC_E_UNKNOWN_CREDENTIALS;
    } else {
      auto* classic = static_cast<SCHANNEL_CRED*>(authData);
      Credentials.push_back({version, classic->dwFlags, classic->grbitEnabledProtocols});
    }
    cred->dwLower = cred->dwUpper = 1;
    return SEC_E_OK;
  }

  SECURITY_STATUS InitializeContext(PCredHandle, PCtxtHandle ctx, SEC_WCHAR*, unsigned long,
                                    PSecBufferDesc input, PCtxtHandle newCtx, PSecBufferDesc output,
                                    unsigned long*) override {
    if (!ctx) {
      newCtx->dwLower = newCtx->dwUpper = 7;
      return Out(output, "<hello>", SEC_I_CONTINUE_NEEDED);
    }
    if (!input) {  // the follow-up of a control token
      if (FPendingAlert) {
        const DWORD alert = FPendingAlert;
        FPendingAlert = 0;
        return Out(output, "<alert " + std::to_string(alert) + ">", SEC_E_OK);
      }
      return Out(output, "<close>", SEC_E_OK);
    }
    SecBuffer& token = input->pBuffers[0];
    const char* p = static_cast<const char*>(token.pvBuffer);
    char type = 0;
    std::string payload;
    std::size_t used = FirstRecord(p, token.cbBuffer, type, payload);
    if (used == 0) return SEC_E_INCOMPLETE_MESSAGE;
    if (type != kHandshake) return SEC_E_ILLEGAL_MESSAGE;
    SECURITY_STATUS status = SEC_E_OK;
    std::string answer;
    if (!FEstablished) {
      if (payload[0] == 'X') return Out(output, "<alert handshake>", SEC_E_ILLEGAL_MESSAGE);
      if (payload[0] == 'C') {
        answer = "<more>";
        status = SEC_I_CONTINUE_NEEDED;
      } else {
        answer = "<finished>";
        FEstablished = true;
      }
    } else if (payload == "F") {
      char nextType = 0;
      std::string next;
      const std::size_t more = FirstRecord(p + used, token.cbBuffer - used, nextType, next);
      if (more == 0) return SEC_E_INCOMPLETE_MESSAGE;
      if (next != "f") return SEC_E_ILLEGAL_MESSAGE;
      used += more;
    } else if (payload == "R") {
      answer = "<ack>";
      status = SEC_I_CONTINUE_NEEDED;
      FAwaitingFollowUp = true;
    } else if (payload == "A" && FAwaitingFollowUp) {
      FAwaitingFollowUp = false;
    } else if (payload != "T") {
      return SEC_E_ILLEGAL_MESSAGE;
    }
    if (used < token.cbBuffer)
      input->pBuffers[1] = {static_cast<unsigned long>(token.cbBuffer - used), SECBUFFER_EXTRA, nullptr};
    return Out(output, answer, status);
  }

  SECURITY_STATUS Decrypt(PCtxtHandle, PSecBufferDesc message) override {
    // A stream that loops on a call making no progress would spin here for ever.
    if (++DecryptCalls > 1000) return SEC_E_DECRYPT_FAILURE;
    SecBuffer* parts = message->pBuffers;
    char* p = static_cast<char*>(parts[0].pvBuffer);
    const std::size_t size = parts[0].cbBuffer;
    if (StallDecrypt) {
      parts[0].BufferType = SECBUFFER_STREAM_HEADER;
      parts[0].cbBuffer = 0;
      parts[3] = {static_cast<unsigned long>(size), SECBUFFER_EXTRA, p};
      return SEC_E_OK;
    }
    char type = 0;
    std::string payload;
    const std::size_t used = FirstRecord(p, size, type, payload);
    if (used == 0) return SEC_E_INCOMPLETE_MESSAGE;
    if (type == kHandshake) {
      // The message stays in the bytes, for InitializeSecurityContext.
      parts[0] = {0, SECBUFFER_STREAM_HEADER, p};
      parts[3] = {static_cast<unsigned long>(size), SECBUFFER_EXTRA, p};
      return SEC_I_RENEGOTIATE;
    }
    parts[0] = {5, SECBUFFER_STREAM_HEADER, p};
    parts[1] = {static_cast<unsigned long>(used - 5), SECBUFFER_DATA, p + 5};
    parts[2] = {0, SECBUFFER_STREAM_TRAILER, p + used};
    if (used < size) parts[3] = {static_cast<unsigned long>(size - used), SECBUFFER_EXTRA, p + used};
    if (type == kAlert) {
      parts[1].cbBuffer = 0;
      return SEC_I_CONTEXT_EXPIRED;
    }
    return SEC_E_OK;
  }

  SECURITY_STATUS Encrypt(PCtxtHandle, PSecBufferDesc message) override {
    SecBuffer* parts = message->pBuffers;
    char* header = static_cast<char*>(parts[0].pvBuffer);
    const unsigned long length = parts[1].cbBuffer;
    const char bytes[5] = {kData, 3, 3, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    std::memcpy(header, bytes, 5);
    parts[2].cbBuffer = 0;
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryAttributes(PCtxtHandle, unsigned long attribute, void* buffer) override {
    if (attribute == SECPKG_ATTR_CONNECTION_INFO) {
      *static_cast<SecPkgContext_ConnectionInfo*>(buffer) = {};
      static_cast<SecPkgContext_ConnectionInfo*>(buffer)->dwProtocol = Protocol;
      return SEC_E_OK;
    }
    if (attribute == SECPKG_ATTR_STREAM_SIZES) {
      *static_cast<SecPkgContext_StreamSizes*>(buffer) = {5, 0, 16384, 4, 16};
      return SEC_E_OK;
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
  }

  SECURITY_STATUS ApplyControl(PCtxtHandle, PSecBufferDesc input) override {
    const DWORD kind = *static_cast<DWORD*>(input->pBuffers[0].pvBuffer);
    if (kind == SCHANNEL_ALERT) {
      const auto* alert = static_cast<SCHANNEL_ALERT_TOKEN*>(input->pBuffers[0].pvBuffer);
      EXPECT_EQ(alert->dwAlertType, static_cast<DWORD>(TLS1_ALERT_FATAL));
      Alerts.push_back(alert->dwAlertNumber);
      FPendingAlert = alert->dwAlertNumber;
    }
    return SEC_E_OK;
  }

  void FreeBuffer(void* buffer) override {
    delete[] static_cast<char*>(buffer);
    --Outstanding;
  }
  void DeleteContext(PCtxtHandle) override {}
  void FreeCredentials(PCredHandle) override {}
  int CheckCertificate(PCtxtHandle, const std::wstring& host, std::int32_t) override {
    EXPECT_EQ(host, L"svc.example");
    return CertificateVerdict;
  }

 private:
  SECURITY_STATUS Out(PSecBufferDesc output, const std::string& token, SECURITY_STATUS status) {
    if (!token.empty()) {
      char* copy = new char[token.size()];
      std::memcpy(copy, token.data(), token.size());
      ++Outstanding;
      output->pBuffers[0] = {static_cast<unsigned long>(token.size()), SECBUFFER_TOKEN, copy};
    }
    return status;
  }
  bool FEstablished = false;
  bool FAwaitingFollowUp = false;
  DWORD FPendingAlert = 0;
};

struct TRun {
  int StartError = 0;
  std::string Plain;
  int ReadError = 0;
  std::string Sent;
};

// Plays packets (released after the given send counts) to a TLS stream that sends "GET" and
// reads until the peer falls silent or the session ends, then closes the session.
TRun Play(TChannelPlayer& channel, std::vector<std::string> packets, std::vector<int> afterSends = {}) {
  auto script = std::make_shared<TStreamScript>();
  script->Packets = std::move(packets);
  script->AfterSends = std::move(afterSends);
  script->End = TStreamScript::TEnd::Silence;
  TRun run;
  {
    auto tls = StartTlsWith(
        channel, std::make_unique<TBufferStream>(script), "svc.example", [] { return std::int32_t{1000}; },
        run.StartError);
    if (tls) {
      EXPECT_EQ(tls->Send("GET", 3), 3);
      for (int i = 0; i < 200; ++i) {
        const int ready = tls->WaitReadable(0);
        if (ready < 0) run.ReadError = tls->LastError();
        if (ready <= 0) break;
        const std::ptrdiff_t waiting = tls->Waiting();
        if (waiting < 0) run.ReadError = tls->LastError();
        if (waiting <= 0) break;
        std::string buffer(static_cast<std::size_t>(waiting), '\0');
        const std::ptrdiff_t got = tls->Receive(buffer.data(), buffer.size());
        if (got <= 0) break;
        run.Plain.append(buffer, 0, static_cast<std::size_t>(got));
      }
      tls->ShutdownSend();
    }
  }
  run.Sent = script->Sent;
  return run;
}

const std::string kServerFlight = Rec(kHandshake, "S");
const std::string kHandshakeSent = "<hello><finished>" + Rec(kData, "GET");

TEST(TlsSequence, PostHandshakeMessages) {
  const std::string ticket = Rec(kHandshake, "T");
  const std::string data = Rec(kData, "answer");
  struct Case {
    const char* label;
    std::vector<std::string> packets;
    std::vector<int> afterSends;
    std::string plain;
    std::string sentAfterRequest;
  } cases[] = {
      {"two tickets right after the handshake, then data",
       {kServerFlight, ticket + ticket, data},
       {},
       "answer",
       ""},
      {"tickets in the same read as the handshake's end",
       {kServerFlight + ticket + ticket + data},
       {},
       "answer",
       ""},
      {"a ticket between two records of data",
       {kServerFlight, Rec(kData, "ans") + ticket + Rec(kData, "wer")},
       {},
       "answer",
       ""},
      {"a ticket split across reads",
       {kServerFlight, ticket.substr(0, 3), ticket.substr(3) + data},
       {},
       "answer",
       ""},
      {"data after the ticket split across reads",
       {kServerFlight, ticket + data.substr(0, 4), data.substr(4)},
       {},
       "answer",
       ""},
      {"one message in two records, the second in a later read",
       {kServerFlight, Rec(kHandshake, "F"), Rec(kHandshake, "f") + data},
       {},
       "answer",
       ""},
      {"one message in two records, split inside the second",
       {kServerFlight, Rec(kHandshake, "F") + Rec(kHandshake, "f").substr(0, 2),
        Rec(kHandshake, "f").substr(2) + data},
       {},
       "answer",
       ""},
      {"a message that wants an answer, and the peer's follow-up",
       {kServerFlight, Rec(kHandshake, "R"), Rec(kHandshake, "A") + data},
       {0, 0, 4},
       "answer",
       "<ack>"},
  };
  for (auto& c : cases) {
    TChannelPlayer channel;
    const TRun run = Play(channel, c.packets, c.afterSends);
    EXPECT_EQ(run.StartError, 0) << c.label;
    EXPECT_EQ(run.ReadError, 0) << c.label;
    EXPECT_EQ(run.Plain, c.plain) << c.label;
    EXPECT_EQ(run.Sent, kHandshakeSent + c.sentAfterRequest + "<close>") << c.label;
    EXPECT_EQ(channel.Outstanding, 0) << c.label << ": every token freed";
  }
}

TEST(TlsSequence, PostHandshakeRefusals) {
  const std::string ticket = Rec(kHandshake, "T");
  std::string flood;
  for (int i = 0; i < 17; ++i) flood += ticket;
  struct Case {
    const char* label;
    DWORD protocol;
    std::vector<std::string> packets;
    bool stall;
    int error;
  } cases[] = {
      {"TLS 1.2 renegotiation",
       SP_PROT_TLS1_2_CLIENT,
       {kServerFlight, ticket, Rec(kData, "x")},
       false,
       static_cast<int>(SEC_I_RENEGOTIATE)},
      {"more post-handshake messages than a session needs",
       SP_PROT_TLS1_3_CLIENT,
       {kServerFlight, flood},
       false,
       static_cast<int>(SEC_I_RENEGOTIATE)},
      {"a message the system refuses",
       SP_PROT_TLS1_3_CLIENT,
       {kServerFlight, Rec(kHandshake, "Q")},
       false,
       static_cast<int>(SEC_E_ILLEGAL_MESSAGE)},
      {"a channel that takes nothing and gives nothing",
       SP_PROT_TLS1_3_CLIENT,
       {kServerFlight, Rec(kData, "x")},
       true,
       static_cast<int>(SEC_E_INTERNAL_ERROR)},
  };
  for (auto& c : cases) {
    TChannelPlayer channel;
    channel.Protocol = c.protocol;
    channel.StallDecrypt = c.stall;
    const TRun run = Play(channel, c.packets);
    EXPECT_EQ(run.StartError, 0) << c.label;
    EXPECT_EQ(run.ReadError, c.error) << c.label;
    EXPECT_EQ(run.Plain, "") << c.label;
    EXPECT_LT(channel.DecryptCalls, 50) << c.label;
    EXPECT_EQ(channel.Outstanding, 0) << c.label;
  }
}

TEST(TlsSequence, HandshakeOverTinySegments) {
  // A long server flight (a long chain) arriving a byte at a time: reads that complete no
  // message are not rounds of the handshake.
  const std::string flight = Rec(kHandshake, "S" + std::string(200, 'c'));
  std::vector<std::string> packets;
  for (char byte : flight) packets.emplace_back(1, byte);
  packets.push_back(Rec(kData, "ok"));
  TChannelPlayer channel;
  const TRun run = Play(channel, packets);
  EXPECT_EQ(run.StartError, 0);
  EXPECT_EQ(run.Plain, "ok");
}

TEST(TlsSequence, HandshakeRoundsStayBounded) {
  // A server whose flights never end the handshake is still cut off.
  std::vector<std::string> packets(40, Rec(kHandshake, "C"));
  TChannelPlayer channel;
  const TRun run = Play(channel, packets);
  EXPECT_EQ(run.StartError, static_cast<int>(SEC_E_INVALID_TOKEN));
}

TEST(TlsSequence, FailuresSendTheAlert) {
  struct Case {
    const char* label;
    std::string flight;
    int verdict;
    int error;
    std::string sent;
    DWORD protocol = SP_PROT_TLS1_3_CLIENT;
  } cases[] = {
      {"handshake refused by the system", Rec(kHandshake, "X"), 0, static_cast<int>(SEC_E_ILLEGAL_MESSAGE),
       "<hello><alert handshake>"},
      {"a protocol older than TLS 1.2", kServerFlight, 0, static_cast<int>(SEC_E_UNSUPPORTED_FUNCTION),
       "<hello><finished><alert 70>", SP_PROT_TLS1_1_CLIENT},
      {"revoked certificate", kServerFlight, static_cast<int>(CRYPT_E_REVOKED),
       static_cast<int>(CRYPT_E_REVOKED), "<hello><finished><alert 44>"},
      {"expired certificate", kServerFlight, static_cast<int>(CERT_E_EXPIRED),
       static_cast<int>(CERT_E_EXPIRED), "<hello><finished><alert 45>"},
      {"unknown root", kServerFlight, static_cast<int>(CERT_E_UNTRUSTEDROOT),
       static_cast<int>(CERT_E_UNTRUSTEDROOT), "<hello><finished><alert 48>"},
      {"wrong name", kServerFlight, static_cast<int>(CERT_E_CN_NO_MATCH),
       static_cast<int>(CERT_E_CN_NO_MATCH), "<hello><finished><alert 42>"},
  };
  for (auto& c : cases) {
    TChannelPlayer channel;
    channel.CertificateVerdict = c.verdict;
    channel.Protocol = c.protocol;
    const TRun run = Play(channel, {c.flight, Rec(kData, "x")});
    EXPECT_EQ(run.StartError, c.error) << c.label;
    EXPECT_EQ(run.Sent, c.sent) << c.label << ": nothing of the request leaves";
    EXPECT_EQ(channel.Outstanding, 0) << c.label;
  }
}

TEST(TlsSequence, CredentialsOfferOnlyStrongSuites) {
  struct Case {
    const char* label;
    bool refuseModern;
    std::vector<DWORD> versions;
  } cases[] = {
      {"a system with the newer credentials", false, {SCH_CREDENTIALS_VERSION}},
      {"an older system falls back to TLS 1.2", true, {SCH_CREDENTIALS_VERSION, SCHANNEL_CRED_VERSION}},
  };
  for (auto& c : cases) {
    TChannelPlayer channel;
    channel.RefuseModernCredentials = c.refuseModern;
    const TRun run = Play(channel, {kServerFlight, Rec(kData, "ok")});
    EXPECT_EQ(run.StartError, 0) << c.label;
    ASSERT_EQ(channel.Credentials.size(), c.versions.size()) << c.label;
    for (std::size_t i = 0; i < c.versions.size(); ++i) {
      EXPECT_EQ(channel.Credentials[i].Version, c.versions[i]) << c.label;
      EXPECT_NE(channel.Credentials[i].Flags & SCH_USE_STRONG_CRYPTO, 0u) << c.label;
      EXPECT_NE(channel.Credentials[i].Flags & SCH_CRED_MANUAL_CRED_VALIDATION, 0u) << c.label;
    }
    if (c.refuseModern) {
      EXPECT_EQ(channel.Credentials.back().EnabledProtocols, static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT));
    }
  }
}

}  // namespace
