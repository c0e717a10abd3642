// The protocol side of a connection: line reading, packets and exact reads over a transport.
#include "uTcpConnection.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "uTlsStream.h"

namespace velmora {

namespace {
// Closing drains what the peer still sends; a peer that never stops must not hold the
// worker forever, so the drain is bounded (and ends at the deadline).
constexpr int kMaxDrainRounds = 1000;
// The most taken from the transport in one receive, whatever the peer has sent: what is held
// in memory grows by at most this much at a time.
constexpr std::ptrdiff_t kMaxPacket = 65536;
}  // namespace

TTcpConnection::TTcpConnection()
    : Connector([this](const std::string& local, const std::string& host, const std::string& port,
                       int& error) { return ConnectSocket(local, host, port, error, WaitLimit(-1)); }) {}

std::int32_t TTcpConnection::WaitLimit(std::int32_t timeoutMs) const {
  if (!FHasDeadline) return timeoutMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
  if (left <= 0) return 0;
  // Rounded up, so that a wait does not end just short of the deadline and spin.
  const std::int64_t limit = std::min<std::int64_t>(left + 1, INT32_MAX);
  return timeoutMs < 0 ? static_cast<std::int32_t>(limit)
                       : static_cast<std::int32_t>(std::min<std::int64_t>(limit, timeoutMs));
}

bool TTcpConnection::Connect(const std::string& localAddress, const std::string& host,
                             const std::string& port) {
  Close();
  FLastError = 0;
  int error = 0;
  FStream = Connector(localAddress, host, port, error);
  if (!FStream) {
    FLastError = error != 0 ? error : WSA_ERR_NOTCONN;
    return false;
  }
  return true;
}

bool TTcpConnection::StartSecure(const std::string& host) {
  FLastError = 0;
  if (!FStream) {
    FLastError = WSA_ERR_NOTCONN;
    return false;
  }
  // Line-end bookkeeping of what came before (a proxy's answer) does not reach into TLS data.
  FLastCR = FLastLF = false;
  int error = 0;
  FStream = StartTls(
      std::move(FStream), host, [this] { return WaitLimit(-1); }, error);
  if (!FStream) {
    FLastError = error != 0 ? error : WSA_ERR_SECURE_UNAVAILABLE;
    FBuffer.clear();
    FLastCR = FLastLF = false;
    return false;
  }
  return true;
}

void TTcpConnection::Close() {
  if (FStream && FLastError == 0) {
    FStream->ShutdownSend();
    // Give the peer up to a millisecond each round to show more data or its end.
    std::string sink;
    for (int round = 0; round < kMaxDrainRounds && !DeadlinePassed(); ++round) {
      if (FStream->WaitReadable(1) <= 0) break;
      std::ptrdiff_t waiting = FStream->Waiting();
      if (waiting <= 0) break;
      sink.resize(static_cast<std::size_t>(std::min(waiting, kMaxPacket)));
      if (FStream->Receive(sink.data(), sink.size()) <= 0) break;
    }
  }
  FStream.reset();
  FBuffer.clear();
  FLastCR = FLastLF = false;
}

bool TTcpConnection::SendBytes(std::string_view bytes) {
  FLastError = 0;
  if (!FStream) {
    FLastError = WSA_ERR_NOTCONN;
    return false;
  }
  const std::size_t chunk = SendMaxChunk > 0 ? static_cast<std::size_t>(SendMaxChunk) : bytes.size();
  while (!bytes.empty()) {
    std::ptrdiff_t sent = FStream->Send(bytes.data(), std::min(chunk, bytes.size()));
    if (sent < 0) {
      FLastError = FStream->LastError();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool TTcpConnection::ReceivePacket(std::int32_t timeoutMs, std::string& out) {
  out.clear();
  if (!FStream) {
    FLastError = WSA_ERR_NOTCONN;
    return false;
  }
  // A peer that keeps sending is still cut off at the deadline.
  if (DeadlinePassed()) {
    FLastError = WSA_ERR_TIMEDOUT;
    return false;
  }
  // Give the sender a chance to run before looking at what is waiting.
  std::this_thread::yield();
  std::ptrdiff_t waiting = FStream->Waiting();
  if (waiting < 0) {
    FLastError = FStream->LastError();
    return false;
  }
  if (waiting == 0) {
    int ready = FStream->WaitReadable(WaitLimit(timeoutMs));
    if (ready < 0) {
      FLastError = FStream->LastError();
      return false;
    }
    if (ready == 0) {
      FLastError = WSA_ERR_TIMEDOUT;
      return false;
    }
    waiting = FStream->Waiting();
    if (waiting < 0) {
      FLastError = FStream->LastError();
      return false;
    }
    // Readable with nothing to read: the peer has closed.
    if (waiting == 0) {
      FLastError = WSA_ERR_CONNRESET;
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(std::min(waiting, kMaxPacket)));
  std::ptrdiff_t got = FStream->Receive(out.data(), out.size());
  if (got <= 0) {
    out.clear();
    FLastError = got == 0 ? WSA_ERR_CONNRESET : FStream->LastError();
    if (FLastError == 0) FLastError = WSA_ERR_CONNRESET;
    return false;
  }
  out.resize(static_cast<std::size_t>(got));
  // The other half of a CR LF (or LF CR) pair whose first half ended the previous line.
  if ((FLastCR && out[0] == '\n') || (FLastLF && out[0] == '\r')) out.erase(0, 1);
  FLastCR = FLastLF = false;
  return true;
}

std::string TTcpConnection::ReadLine(std::int32_t timeoutMs) {
  FLastError = 0;
  std::size_t scanned = 0;
  std::string packet;
  for (;;) {
    std::size_t end = FBuffer.find_first_of("\r\n", scanned);
    if (end != std::string::npos && MaxLineLength > 0 && end > MaxLineLength) end = std::string::npos;
    if (end != std::string::npos) {
      std::string line = FBuffer.substr(0, end);
      char first = FBuffer[end];
      std::size_t next = end + 1;
      if (next < FBuffer.size()) {
        char partner = first == '\r' ? '\n' : '\r';
        if (FBuffer[next] == partner) ++next;
      } else {
        FLastCR = first == '\r';
        FLastLF = first == '\n';
      }
      FBuffer.erase(0, next);
      return line;
    }
    scanned = FBuffer.size();
    // No line end within the limit: the line is too long, and nothing more of it is kept.
    if (MaxLineLength > 0 && FBuffer.size() > MaxLineLength) {
      FLastCR = FLastLF = false;
      FBuffer.clear();
      FLastError = WSA_ERR_MSGSIZE;
      return std::string();
    }
    if (!ReceivePacket(timeoutMs, packet)) return std::string();
    FBuffer += packet;
  }
}

std::string TTcpConnection::ReadAvailable(std::int32_t timeoutMs) {
  FLastError = 0;
  std::string packet;
  if (!FBuffer.empty()) {
    packet.swap(FBuffer);
    return packet;
  }
  // A packet that held only the partner of a split line end leaves nothing: wait again.
  while (ReceivePacket(timeoutMs, packet) && packet.empty()) {
  }
  return packet;
}

bool TTcpConnection::ReadExact(std::size_t count, std::string& into, std::int32_t timeoutMs) {
  FLastError = 0;
  std::size_t take = std::min(count, FBuffer.size());
  into.append(FBuffer, 0, take);
  FBuffer.erase(0, take);
  count -= take;
  std::string packet;
  while (count > 0) {
    if (!ReceivePacket(timeoutMs, packet)) return false;
    take = std::min(count, packet.size());
    into.append(packet, 0, take);
    FBuffer.append(packet, take, std::string::npos);
    count -= take;
  }
  return true;
}

bool TTcpConnection::CanRead(std::int32_t timeoutMs) {
  FLastError = 0;
  if (!FBuffer.empty()) return true;
  if (!FStream) return false;
  int ready = FStream->WaitReadable(WaitLimit(timeoutMs));
  if (ready < 0) FLastError = FStream->LastError();
  return ready != 0;
}

}  // namespace velmora
