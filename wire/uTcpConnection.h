// TTcpConnection: a blocking stream connection with a carry-over receive buffer, a line reader
// that accepts any line end, and a time limit on every wait for data. Errors are recorded as
// Windows Sockets numbers (LastError), never raised.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "uByteStream.h"

namespace velmora {

// The error of a line longer than the connection's limit (WSAEMSGSIZE).
constexpr int WSA_ERR_MSGSIZE = 10040;

// Opens a transport: binds to (localAddress, port 0), resolves host (a name with both kinds of
// address resolves to its IPv4 one) and connects to (host, port). On failure returns null and
// sets error to a Windows Sockets number.
using TConnector = std::function<std::unique_ptr<TByteStream>(
    const std::string& localAddress, const std::string& host, const std::string& port, int& error)>;

// The platform's sockets (Windows Sockets 2 on Windows, BSD sockets elsewhere). On Windows the
// socket library must be loaded (TSocketLibrary) before the first call. timeoutMs (-1: the
// system's own limits) bounds the connect, and each later send of the connection.
std::unique_ptr<TByteStream> ConnectSocket(const std::string& localAddress, const std::string& host,
                                           const std::string& port, int& error, std::int32_t timeoutMs = -1);

// One connection, used by one thread at a time. Every operation starts by clearing LastError.
// Time limits: each single wait for incoming data is bounded by the timeoutMs given (-1 waits
// without end), and, once a deadline is set, every wait and every receive ends at the
// deadline (10060), however steadily the peer sends. Lines longer than MaxLineLength fail.
class TTcpConnection {
 public:
  using TClock = std::chrono::steady_clock;
  // The largest piece handed to one send call.
  std::int32_t SendMaxChunk = 65536;
  // The longest line ReadLine accepts, line end not counted (0: no limit); a longer one is
  // error 10040 and its bytes are not kept beyond the limit.
  std::size_t MaxLineLength = 0;
  // How transports are opened; the platform's sockets (bounded by the deadline) unless a test
  // or fuzzer replaces it.
  TConnector Connector;

  TTcpConnection();
  ~TTcpConnection() { Close(); }
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  // Closes any open transport and opens a new one (see TConnector). False on failure.
  bool Connect(const std::string& localAddress, const std::string& host, const std::string& port);
  // Puts TLS over the open transport for host (see StartTls): the handshake and the check of
  // the server's certificate, every wait bounded by the deadline. False, with the connection
  // closed and the reason in LastError, when it fails.
  bool StartSecure(const std::string& host);
  bool IsOpen() const { return FStream != nullptr; }
  // Ends sending, drains what the peer still sends (when no error is recorded) and releases
  // the transport. Safe when closed.
  void Close();

  // Sends all bytes in pieces of at most SendMaxChunk; false on error.
  bool SendBytes(std::string_view bytes);
  // One line without its line end: CR LF, LF CR, a lone CR or a lone LF ends it. A CR LF pair
  // split across two packets counts as one line end. On an error the line is empty and the
  // partial text stays in the carry-over buffer.
  std::string ReadLine(std::int32_t timeoutMs);
  // The carry-over buffer if it holds bytes, else the next packet (at least one byte unless an
  // error is recorded: 10060 when nothing arrived in time, 10054 when the peer closed).
  std::string ReadAvailable(std::int32_t timeoutMs);
  // Appends exactly count bytes to into (as far as they arrived); false on error.
  bool ReadExact(std::size_t count, std::string& into, std::int32_t timeoutMs);
  // Whether data (or the peer's end) is waiting within timeoutMs.
  bool CanRead(std::int32_t timeoutMs);

  int LastError() const { return FLastError; }
  void SetLastError(int error) { FLastError = error; }
  void ResetLastError() { FLastError = 0; }

  // The moment by which everything on this connection must be over; none by default.
  void SetDeadline(TClock::time_point deadline) {
    FDeadline = deadline;
    FHasDeadline = true;
  }
  void ClearDeadline() { FHasDeadline = false; }
  // What is left of the deadline in ms for a wait of timeoutMs (-1: none): the smaller of
  // the two; 0 when the deadline has passed.
  std::int32_t WaitLimit(std::int32_t timeoutMs) const;
  bool DeadlinePassed() const { return FHasDeadline && TClock::now() >= FDeadline; }

 private:
  // Receives one packet from the transport (not the carry-over buffer) into out.
  bool ReceivePacket(std::int32_t timeoutMs, std::string& out);

  std::unique_ptr<TByteStream> FStream;
  int FLastError = 0;
  std::string FBuffer;  // received bytes not consumed yet
  // The line just read ended in a lone CR (or LF) at the very end of the received data: the
  // next packet's first byte is its partner if it is an LF (or CR).
  bool FLastCR = false;
  bool FLastLF = false;
  bool FHasDeadline = false;
  TClock::time_point FDeadline{};
};

}  // namespace velmora
