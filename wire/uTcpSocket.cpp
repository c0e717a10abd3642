// The platform's stream sockets as a TByteStream: Windows Sockets 2 on Windows, BSD sockets
// elsewhere (the native proving-ground build), with errors reported as Windows Sockets numbers.
#include "uTcpConnection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstring>

namespace velmora {

namespace {

#ifdef _WIN32
using TSocketId = SOCKET;
const TSocketId kNoSocket = INVALID_SOCKET;
int LastSocketError() {
  return WSAGetLastError();
}
void CloseSocketId(TSocketId s) {
  closesocket(s);
}
#else
using TSocketId = int;
const TSocketId kNoSocket = -1;
// The client judges errors by their Windows Sockets numbers; map the ones it can meet.
int LastSocketError() {
  // Reads errno as it stands, so it has to run straight after the failing call, before anything
  // else can change errno.
  switch (errno) {
    case ETIMEDOUT:
      return WSA_ERR_TIMEDOUT;
    case ECONNRESET:
    case EPIPE:
      return WSA_ERR_CONNRESET;
    case ECONNREFUSED:
      return WSA_ERR_CONNREFUSED;
    case ENOTCONN:
      return WSA_ERR_NOTCONN;
    case ENETUNREACH:
      return 10051;
    case EHOSTUNREACH:
      return 10065;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case EAFNOSUPPORT:
      return 10047;
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EMFILE:
      return 10024;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    default:
      // Every errno not listed above comes back as this one number, so callers cannot tell such
      // causes apart.
      return 10022;  // WSAEINVAL
  }
}
void CloseSocketId(TSocketId s) {
  close(s);
}
#endif

// Owns one socket; move-only, closes on destruction.
class TSocketHandle {
 public:
  TSocketHandle() = default;
  explicit TSocketHandle(TSocketId s) : FSocket(s) {}
  // Leaves the source empty, so exactly one handle ever closes a given socket.
  TSocketHandle(TSocketHandle&& o) noexcept : FSocket(o.FSocket) { o.FSocket = kNoSocket; }
  TSocketHandle& operator=(TSocketHandle&& o) noexcept {
    // Without this guard a self-move would close the socket and then store its closed id back.
    if (this != &o) {
      Reset();
      FSocket = o.FSocket;
      o.FSocket = kNoSocket;
    }
    return *this;
  }
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;
  ~TSocketHandle() { Reset(); }
  TSocketId Get() const { return FSocket; }
  bool Valid() const { return FSocket != kNoSocket; }
  void Reset() {
    if (Valid()) CloseSocketId(FSocket);
    FSocket = kNoSocket;
  }

 private:
  TSocketId FSocket = kNoSocket;
};

// getaddrinfo results, freed on destruction.
struct TAddrInfo {
  addrinfo* List = nullptr;
  // Filled by getaddrinfo inside Resolve; the whole list goes with the holder, so addresses taken
  // from it must not outlive it.
  ~TAddrInfo() {
    if (List) freeaddrinfo(List);
  }
};

// Each I/O call stores its outcome through Result, so LastError describes the latest Send,
// Waiting, WaitReadable or Receive; ShutdownSend leaves it unchanged.
class TSocketStream : public TByteStream {
 public:
  explicit TSocketStream(TSocketHandle s) : FSocket(std::move(s)) {}

  std::ptrdiff_t Send(const char* data, std::size_t size) override {
    // The system call takes an int length, so a larger buffer is sent only in part; SendBytes
    // keeps calling with the rest.
    int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
#ifdef _WIN32
    int sent = send(FSocket.Get(), data, n, 0);
#else
    // A peer that has gone must show up as an error, not as SIGPIPE.
    ssize_t sent = send(FSocket.Get(), data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
#endif
    return Result(sent);
  }

  std::ptrdiff_t Waiting() override {
#ifdef _WIN32
    u_long count = 0;
    // FIONREAD gives the bytes readable without blocking; ReceivePacket takes 0 after a successful
    // wait as the peer having closed.
    if (ioctlsocket(FSocket.Get(), FIONREAD, &count) != 0) return Result(-1);
#else
    int count = 0;
    if (ioctl(FSocket.Get(), FIONREAD, &count) != 0) return Result(-1);
#endif
    FLastError = 0;
    return static_cast<std::ptrdiff_t>(count);
  }

  int WaitReadable(std::int32_t timeoutMs) override {
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(FSocket.Get(), &readable);
    // Milliseconds are split into seconds and microseconds, e.g. 2500 becomes {2, 500000}; a
    // negative timeout passes no limit, so select waits without end.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
#else
    pollfd entry{FSocket.Get(), POLLIN, 0};
    int ready;
    do {
      ready = poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
#endif
    if (ready < 0) return static_cast<int>(Result(-1));
    FLastError = 0;
    // A hang-up or error on the socket also counts as ready, which lets the caller reach the read
    // that reports the close.
    return ready > 0 ? 1 : 0;
  }

  std::ptrdiff_t Receive(char* data, std::size_t size) override {
    int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    // recv returns 0 when the peer has closed and -1 on error; Result records an error only for
    // the negative case.
    return Result(recv(FSocket.Get(), data, n, 0));
  }

  void ShutdownSend() override {
#ifdef _WIN32
    shutdown(FSocket.Get(), SD_SEND);
#else
    shutdown(FSocket.Get(), SHUT_WR);
#endif
  }

  int LastError() const override {
    return FLastError;
  }

 private:
  template <typename N>
  std::ptrdiff_t Result(N n) {
    FLastError = n < 0 ? LastSocketError() : 0;
    return static_cast<std::ptrdiff_t>(n);
  }

  TSocketHandle FSocket;
  int FLastError = 0;
};

// Resolves host:port; a name with both kinds of address gives its first IPv4 address.
const addrinfo* Resolve(const std::string& host, const std::string& port, int flags, int family,
                        TAddrInfo& holder, int& error) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  int rc = getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &holder.List);
  // getaddrinfo reports its own codes, not socket errors, so every failure, an empty list
  // included, becomes host-not-found.
  if (rc != 0 || !holder.List) {
    error = WSA_ERR_HOST_NOT_FOUND;
    return nullptr;
  }
  // With IPv6 and IPv4 entries the first IPv4 one wins; a list with no IPv4 entry falls back to
  // its first entry.
  for (const addrinfo* a = holder.List; a; a = a->ai_next)
    if (a->ai_family == AF_INET) return a;
  return holder.List;
}

// Connects, waiting at most timeoutMs (-1: as long as the system lets a connect take). The
// socket is blocking again afterwards.
bool ConnectWithin(TSocketId s, const addrinfo* remote, std::int32_t timeoutMs, int& error) {
  // Without a limit connect blocks for as long as the system lets it, in the socket's normal
  // blocking mode.
  if (timeoutMs < 0) {
    if (connect(s, remote->ai_addr, static_cast<int>(remote->ai_addrlen)) == 0) return true;
    error = LastSocketError();
    return false;
  }
#ifdef _WIN32
  // Non-blocking mode makes connect return at once with WSAEWOULDBLOCK, so select can bound the
  // wait.
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    error = LastSocketError();
    return false;
  }
  if (connect(s, remote->ai_addr, static_cast<int>(remote->ai_addrlen)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      error = LastSocketError();
      return false;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Windows reports a failed non-blocking connect in the except set and a finished one in the
    // write set.
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready < 0) {
      error = LastSocketError();
      return false;
    }
    if (ready == 0) {
      error = WSA_ERR_TIMEDOUT;
      return false;
    }
    int result = 0;
    int size = sizeof(result);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) != 0)
      result = LastSocketError();
    if (result == 0 && !FD_ISSET(s, &writable)) result = WSA_ERR_CONNREFUSED;
    if (result != 0) {
      error = result;
      return false;
    }
  }
  // Reached after the wait and when connect finished at once; the later sends and receives rely on
  // a blocking socket.
  nonBlocking = 0;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    error = LastSocketError();
    return false;
  }
  return true;
#else
  const int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = LastSocketError();
    return false;
  }
  if (connect(s, remote->ai_addr, remote->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = LastSocketError();
      return false;
    }
    pollfd entry{s, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      error = LastSocketError();
      return false;
    }
    if (ready == 0) {
      error = WSA_ERR_TIMEDOUT;
      return false;
    }
    int result = 0;
    socklen_t size = sizeof(result);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
    if (result != 0) {
      // The connect's own error goes into errno so LastSocketError maps it like any other, e.g.
      // ECONNREFUSED becomes WSA_ERR_CONNREFUSED.
      errno = result;
      error = LastSocketError();
      return false;
    }
  }
  if (fcntl(s, F_SETFL, flags) != 0) {
    error = LastSocketError();
    return false;
  }
  return true;
#endif
}

// Bounds every send on the socket, so that a peer that stops reading cannot hold the sender.
void SetSendLimit(TSocketId s, std::int32_t timeoutMs) {
  // The system reads a send timeout of 0 as no limit, so 0 is raised to 1 ms to keep every send
  // bounded.
  const std::int32_t ms = timeoutMs > 0 ? timeoutMs : 1;
#ifdef _WIN32
  DWORD limit = static_cast<DWORD>(ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
#else
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
#endif
}

}  // namespace

std::unique_ptr<TByteStream> ConnectSocket(const std::string& localAddress, const std::string& host,
                                           const std::string& port, int& error, std::int32_t timeoutMs) {
  error = 0;
  TAddrInfo target;
  // AF_UNSPEC accepts either family; Resolve then picks IPv4 where the name has it.
  const addrinfo* remote = Resolve(host, port, 0, AF_UNSPEC, target, error);
  if (!remote) return nullptr;

  // The family follows the chosen remote address; each early return below closes the socket
  // through the handle.
  TSocketHandle s(socket(remote->ai_family, remote->ai_socktype, remote->ai_protocol));
  if (!s.Valid()) {
    error = LastSocketError();
    return nullptr;
  }
  // Bind to the chosen local interface; the any-address of IPv4 stands for any interface, so it
  // becomes the IPv6 any-address when the target is IPv6.
  std::string local = localAddress.empty() ? "0.0.0.0" : localAddress;
  // E.g. an IPv6 target with no local address binds to "::"; an IPv4 local address with an IPv6
  // target fails resolution below with host-not-found.
  if (remote->ai_family == AF_INET6 && local == "0.0.0.0") local = "::";
  TAddrInfo bindInfo;
  // Port 0 lets the system pick the local port; AI_NUMERICHOST keeps the local address from a name
  // lookup.
  const addrinfo* own = Resolve(local, "0", AI_PASSIVE | AI_NUMERICHOST, remote->ai_family, bindInfo, error);
  if (!own) return nullptr;
  if (bind(s.Get(), own->ai_addr, static_cast<int>(own->ai_addrlen)) != 0) {
    error = LastSocketError();
    return nullptr;
  }
  // TTcpConnection's default Connector passes WaitLimit(-1) here: the time left before its
  // deadline, or -1 when it has none.
  if (!ConnectWithin(s.Get(), remote, timeoutMs, error)) return nullptr;
  // The same limit applies to each later send on its own, not to their total; with -1 sends keep
  // the system's limits.
  if (timeoutMs >= 0) SetSendLimit(s.Get(), timeoutMs);
  // The stream takes over the handle and closes the socket when it is destroyed.
  return std::make_unique<TSocketStream>(std::move(s));
}

}  // namespace velmora
