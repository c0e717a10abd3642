// A tiny HTTP server on 127.0.0.1 for the loader's tests: each request's path picks a scripted
// answer, written as raw bytes (so partial bodies, chunked coding and stalls can be staged).
#pragma once

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

class TLoopbackServer {
 public:
  // Writes the answer for one request; returns when the answer is done (the connection closes).
  using THandler = std::function<void(const std::string& requestHead, SOCKET s)>;
  explicit TLoopbackServer(THandler handler);
  ~TLoopbackServer();
  int Port() const { return FPort; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }
  // Sends all bytes (blocking).
  static void Send(SOCKET s, const std::string& bytes);
  // Request heads seen so far.
  std::vector<std::string> Requests();

 private:
  void Run();
  THandler FHandler;
  SOCKET FListen = INVALID_SOCKET;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::vector<std::thread> FWorkers;
  std::mutex FLock;
  std::vector<std::string> FRequests;
};

}  // namespace velmora::test
