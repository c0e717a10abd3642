// A loopback HTTP server for the service tests: plays the vendor service and the update
// host, records every request's exact bytes, and can answer late, short or not at all.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

struct TServedRequest {
  std::string Head;  // request line and headers, up to and including the empty line
  std::string Body;
  std::string Path;  // from the request line
};

struct TServedAnswer {
  std::string Bytes;  // sent as they are (see HttpAnswer)
  DWORD DelayMs = 0;  // wait before answering (cut short when the server stops)
  // When set: the head goes at once, then the rest PieceBytes at a time, PieceGapMs apart
  // (a peer that trickles; cut short when the server stops or the client goes).
  size_t PieceBytes = 0;
  DWORD PieceGapMs = 0;
  // Bytes handed to the connection so far (the server creates it when not given).
  std::shared_ptr<std::atomic<size_t>> Sent;
};

// A complete answer: status line, Content-Length (unless announcedLength says otherwise:
// -1 leaves it out, any other value is announced instead of the real size), Connection:
// close, extra header lines, the empty line, the body.
std::string HttpAnswer(int code, const std::string& body, long long announcedLength = -2,
                       const std::string& extraHeaders = "");

class TTestServer {
 public:
  using THandler = std::function<TServedAnswer(const TServedRequest&)>;
  // With onlyFrom (an IPv4 address), connections from any other address are reset at once:
  // a service that only a proxy (binding its outgoing connections to that address) reaches.
  explicit TTestServer(THandler handler, std::string onlyFrom = {});
  ~TTestServer();
  int Port() const { return FPort; }
  std::string Url(const std::string& path) const;
  std::vector<TServedRequest> Requests() const;
  int Hits(const std::string& path) const;
  int Refused() const { return FRefused; }

 private:
  void AcceptLoop();
  void Serve(SOCKET s);
  THandler FHandler;
  std::string FOnlyFrom;
  std::atomic<int> FRefused{0};
  SOCKET FListen = INVALID_SOCKET;
  int FPort = 0;
  HANDLE FStop;
  mutable std::mutex FLock;
  std::vector<TServedRequest> FRequests;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};

// A loopback port on which nobody listens.
int UnusedPort();

}  // namespace velmora::test
