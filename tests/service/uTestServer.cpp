// The loopback test server: one thread accepts, one thread per connection answers.
#include "uTestServer.h"

#include <algorithm>

#include <ws2tcpip.h>

#include <cstdlib>
#include <stdexcept>

namespace velmora::test {

std::string HttpAnswer(int code, const std::string& body, long long announcedLength,
                       const std::string& extraHeaders) {
  // Only 200 gets the reason phrase "OK"; every other code gets the placeholder " Status", so
  // tests should match on the code alone.
  std::string a = "HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Status") + "\r\n";
  // -2 (the default) means "announce the real size": for body "abc" the header becomes
  // Content-Length: 3, while announcedLength 10 announces 10 but still sends 3 bytes, and -1 (any
  // negative besides -2) omits the header.
  if (announcedLength == -2) announcedLength = static_cast<long long>(body.size());
  if (announcedLength >= 0) a += "Content-Length: " + std::to_string(announcedLength) + "\r\n";
  a += "Connection: close\r\n" + extraHeaders + "\r\n" + body;
  return a;
}

TTestServer::TTestServer(THandler handler, std::string onlyFrom)
    : FHandler(std::move(handler)), FOnlyFrom(std::move(onlyFrom)) {
  // A manual-reset event stays signalled once set, so every Serve thread waiting on a delay or a
  // trickle gap wakes up, not just one.
  FStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 (from the zeroed addr) lets the system pick a free loopback port; getsockname below
  // reads it back into FPort.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  if (FListen == INVALID_SOCKET || bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(FListen, 16) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("test server: cannot listen");
  FPort = ntohs(addr.sin_port);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTestServer::~TTestServer() {
  SetEvent(FStop);
  // Closing the listening socket makes the blocked accept fail, which ends AcceptLoop; only after
  // that join can FThreads no longer grow, so the loop below needs no lock.
  closesocket(FListen);
  FAcceptThread.join();
  for (auto& t : FThreads) t.join();
  CloseHandle(FStop);
}

std::string TTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<TServedRequest> TTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

int TTestServer::Hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(FLock);
  int n = 0;
  for (const auto& r : FRequests) n += r.Path == path;
  return n;
}

void TTestServer::AcceptLoop() {
  for (;;) {
    sockaddr_in peer{};
    int peerLen = sizeof(peer);
    SOCKET s = accept(FListen, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (s == INVALID_SOCKET) return;  // closed by the destructor
    // Peers whose IPv4 address differs from onlyFrom are reset and counted in FRefused, and no
    // request is recorded for them.
    if (!FOnlyFrom.empty() && inet_addr(FOnlyFrom.c_str()) != peer.sin_addr.s_addr) {
      // Reset, not a polite close: the caller sees the connection refused.
      linger hard{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
      closesocket(s);
      ++FRefused;
      continue;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FThreads.emplace_back([this, s] { Serve(s); });
  }
}

void TTestServer::Serve(SOCKET s) {
  DWORD timeout = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  std::string data;
  char buf[4096];
  size_t headEnd;
  // Reads until the blank line ending the headers; a closed peer or the 5 s receive timeout drops
  // the connection with nothing recorded.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) {
      closesocket(s);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  TServedRequest req;
  req.Head = data.substr(0, headEnd + 4);
  size_t length = 0;
  // Checks the start of each line after a CRLF, so the request line is never taken for a header;
  // the last Content-Length wins, and none means length 0.
  for (size_t at = 0; (at = req.Head.find("\r\n", at)) != std::string::npos;) {
    at += 2;
    if (_strnicmp(req.Head.c_str() + at, "Content-Length:", 15) == 0)
      length = std::strtoul(req.Head.c_str() + at + 15, nullptr, 10);
  }
  req.Body = data.substr(headEnd + 4);
  // Body can end up longer than length if more bytes came with the head, or shorter if the peer
  // stops or times out.
  while (req.Body.size() < length) {
    const int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    req.Body.append(buf, static_cast<size_t>(n));
  }
  // Path lies between the first two spaces: "GET /a?x HTTP/1.1" gives "/a?x".
  const size_t sp1 = req.Head.find(' ');
  const size_t sp2 = req.Head.find(' ', sp1 + 1);
  if (sp1 != std::string::npos && sp2 != std::string::npos)
    req.Path = req.Head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The request is recorded before the handler runs, so Requests() and Hits() see it even while
    // the answer is delayed or never sent.
    FRequests.push_back(req);
  }
  TServedAnswer answer = FHandler(req);
  if (!answer.Sent) answer.Sent = std::make_shared<std::atomic<size_t>>(0);
  // Any result other than WAIT_TIMEOUT means FStop was set, and then nothing is sent.
  if (answer.DelayMs == 0 || WaitForSingleObject(FStop, answer.DelayMs) == WAIT_TIMEOUT) {
    size_t sent = 0;
    while (sent < answer.Bytes.size()) {
      size_t piece = answer.Bytes.size() - sent;
      // A trickle: the first piece holds the head, then PieceBytes at a time with pauses.
      if (answer.PieceBytes > 0 && sent > 0) {
        if (WaitForSingleObject(FStop, answer.PieceGapMs) != WAIT_TIMEOUT) break;
        piece = std::min(piece, answer.PieceBytes);
      } else if (answer.PieceBytes > 0) {
        // For a trickle, the first piece ends just after "\r\n\r\n". A 40-byte head plus 100 body
        // bytes with PieceBytes 30 goes out as 40, 30, 30, 30, 10; without a blank line everything
        // goes at once.
        const size_t head = answer.Bytes.find("\r\n\r\n");
        piece = head == std::string::npos ? piece : head + 4;
      }
      const int n = send(s, answer.Bytes.data() + sent, static_cast<int>(piece), 0);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
      answer.Sent->store(sent);
    }
  }
  // Half-closes, then drains whatever the client still sends (each read waiting at most 1 s)
  // before closing the socket.
  shutdown(s, SD_SEND);
  timeout = 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  while (recv(s, buf, sizeof(buf), 0) > 0) {
  }
  closesocket(s);
}

// Binding to port 0 lets the system choose a port, which is read back and then released by closing
// the socket.
int UnusedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  closesocket(s);
  return ntohs(addr.sin_port);
}

}  // namespace velmora::test
