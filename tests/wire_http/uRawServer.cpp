// The raw loopback peer: plain sockets of the platform (Windows Sockets under Wine, BSD
// sockets natively), every wait bounded so that a failing client cannot hang the test.
#include "uRawServer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using TSock = SOCKET;
#define CLOSE_SOCKET closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using TSock = int;
#define CLOSE_SOCKET close
#endif

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace velmora::test {

namespace {

constexpr int kWaitLimitMs = 10000;

TSock AsSock(std::intptr_t s) {
  return static_cast<TSock>(s);
}

bool Readable(TSock s, int waitMs) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &limit) > 0;
#else
  pollfd entry{s, POLLIN, 0};
  return poll(&entry, 1, waitMs) > 0;
#endif
}

int BoundPort(TSock s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TSock LoopbackSocket() {
  TSock s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("loopback bind failed");
  return s;
}

// The request is complete when its head has ended and Content-Length bytes followed.
bool Complete(const std::string& request) {
  std::size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::size_t length = 0;
  std::size_t at = request.find("Content-Length: ");
  if (at != std::string::npos && at < end) length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
  return request.size() >= end + 4 + length;
}

}  // namespace

TRawServer::TRawServer() {
  TSock s = LoopbackSocket();
  if (listen(s, 4) != 0) throw std::runtime_error("loopback listen failed");
  FListen = static_cast<std::intptr_t>(s);
  FPort = BoundPort(s);
}

TRawServer::~TRawServer() {
  Join();
  CLOSE_SOCKET(AsSock(FListen));
}

void TRawServer::Serve(TPlan plan) {
  FThread = std::thread([this, plan] { Run(plan); });
}

void TRawServer::Join() {
  if (FThread.joinable()) FThread.join();
}

bool TRawServer::ConnectionPending(int waitMs) {
  return Readable(AsSock(FListen), waitMs);
}

void TRawServer::Run(TPlan plan) {
  if (!Readable(AsSock(FListen), kWaitLimitMs)) {
    Problem = "no connection";
    return;
  }
  TSock s = accept(AsSock(FListen), nullptr, nullptr);
  Accepted = true;
  // Small answer packets must leave at once, each as the client will see it.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

  char buffer[65536];
  auto started = std::chrono::steady_clock::now();
  while (!Complete(Request)) {
    auto spent = std::chrono::steady_clock::now() - started;
    if (spent > std::chrono::milliseconds(kWaitLimitMs) || !Readable(s, 100)) {
      if (spent > std::chrono::milliseconds(kWaitLimitMs)) {
        Problem = "request incomplete";
        break;
      }
      continue;
    }
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      Problem = "client closed before the request was complete";
      break;
    }
    if (Recvs++ == 0) FirstRecv.assign(buffer, static_cast<std::size_t>(n));
    Request.append(buffer, static_cast<std::size_t>(n));
  }

  for (std::size_t i = 0; i < plan.Packets.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan.GapMs));
    const std::string& p = plan.Packets[i];
    send(s, p.data(), static_cast<int>(p.size()), 0);
  }

  if (!plan.Repeat.empty()) {
    // Each send is bounded, so that a client that stops reading cannot hold the peer.
#ifdef _WIN32
    DWORD limit = 2000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    const int flags = 0;
#else
    timeval limit{2, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int flags = MSG_NOSIGNAL;
#endif
    const auto repeating = std::chrono::steady_clock::now();
    while (Repeated < plan.RepeatLimit &&
           std::chrono::steady_clock::now() - repeating < std::chrono::milliseconds(plan.RepeatForMs)) {
      // The pause doubles as a look for the client's end: it sends nothing more after its
      // request, so anything readable is its close.
      if (plan.RepeatGapMs > 0 && Readable(s, plan.RepeatGapMs) && recv(s, buffer, sizeof buffer, 0) <= 0)
        break;
      const int n = send(s, plan.Repeat.data(), static_cast<int>(plan.Repeat.size()), flags);
      if (n <= 0) break;
      Repeated += static_cast<std::size_t>(n);
    }
  }

  if (plan.End == TEnd::Hold) {
    // Until the client closes its side (recv 0) or drops the connection.
    auto holding = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - holding < std::chrono::milliseconds(kWaitLimitMs)) {
      if (!Readable(s, 100)) continue;
      if (recv(s, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
#ifdef _WIN32
  shutdown(s, SD_SEND);
#else
  shutdown(s, SHUT_WR);
#endif
  CLOSE_SOCKET(s);
}

TRefusingPort::TRefusingPort() {
  TSock s = LoopbackSocket();
  FSocket = static_cast<std::intptr_t>(s);
  FPort = BoundPort(s);
}

TRefusingPort::~TRefusingPort() {
  CLOSE_SOCKET(AsSock(FSocket));
}

}  // namespace velmora::test
