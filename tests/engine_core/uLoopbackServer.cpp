// The loopback server: one thread accepting, one thread per connection.
#include "uLoopbackServer.h"

#include <ws2tcpip.h>

namespace velmora::test {

// Binds to port 0 on the loopback address so the system picks a free port, then reads it back with
// getsockname into FPort. The accept thread starts last, so Port() and Url() are ready as soon as
// the constructor returns.
TLoopbackServer::TLoopbackServer(THandler handler) : FHandler(std::move(handler)) {
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(FListen, 16);
  int len = sizeof a;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  FThread = std::thread([this] { Run(); });
}

// Closing the listening socket makes the accept blocked in Run return INVALID_SOCKET, which ends
// its loop. Workers are joined only after the accept thread, since that thread alone appends to
// FWorkers.
TLoopbackServer::~TLoopbackServer() {
  FStop = true;
  closesocket(FListen);
  FThread.join();
  for (auto& w : FWorkers) w.join();
  WSACleanup();
}

void TLoopbackServer::Send(SOCKET s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::vector<std::string> TLoopbackServer::Requests() {
  std::lock_guard<std::mutex> l(FLock);
  return FRequests;
}

void TLoopbackServer::Run() {
  while (!FStop) {
    SOCKET c = accept(FListen, nullptr, nullptr);
    if (c == INVALID_SOCKET) break;
    FWorkers.emplace_back([this, c] {
      std::string head;
      char buf[4096];
      // Reads until the blank line that ends the request head; a closed or failed receive stops
      // with whatever arrived.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> l(FLock);
        FRequests.push_back(head);
      }
      FHandler(head, c);
      shutdown(c, SD_SEND);
      closesocket(c);
    });
  }
}

}  // namespace velmora::test
