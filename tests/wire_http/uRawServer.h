// A raw TCP peer on loopback for the HTTP client's tests: it records the exact request bytes
// and plays exact answer packets, on a thread of its own in the test process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

class TRawServer {
 public:
  enum class TEnd {
    Close,  // after the last packet: end sending and close
    Hold,   // after the last packet: send nothing more until the client closes
  };
  struct TPlan {
    TPlan(std::vector<std::string> packets = {}, TEnd end = TEnd::Close)
        : Packets(std::move(packets)), End(end) {}
    std::vector<std::string> Packets;  // sent with a pause between them, each in one send
    TEnd End = TEnd::Close;
    int GapMs = 60;
    // A peer that never stops: after the packets, Repeat is sent again and again, RepeatGapMs
    // apart, until the client goes, RepeatLimit bytes have gone or RepeatForMs has passed.
    std::string Repeat;
    int RepeatGapMs = 0;
    std::size_t RepeatLimit = 256u << 20;
    int RepeatForMs = 60000;
  };

  // Listens on 127.0.0.1 at a free port. Raises std::runtime_error when it cannot.
  TRawServer();
  ~TRawServer();  // joins the thread (bounded: every wait of the thread has a limit)
  TRawServer(const TRawServer&) = delete;
  TRawServer& operator=(const TRawServer&) = delete;

  int Port() const { return FPort; }
  // Accepts one connection on a thread, reads the request (head and Content-Length body),
  // then plays the plan.
  void Serve(TPlan plan);
  // Waits for the thread; afterwards the recorded fields can be read.
  void Join();
  // Whether a connection is waiting to be accepted within waitMs (for "nothing connected").
  bool ConnectionPending(int waitMs);

  // Recorded by the thread.
  std::string Request;    // every byte received before the answer
  std::string FirstRecv;  // what the first receive call returned
  int Recvs = 0;
  bool Accepted = false;
  std::size_t Repeated = 0;  // bytes of Repeat that the client's side took
  std::string Problem;       // what went wrong on the server side, if anything

 private:
  void Run(TPlan plan);
  std::intptr_t FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

// A loopback port that refuses connections: bound, never listening, kept while it lives.
class TRefusingPort {
 public:
  TRefusingPort();
  ~TRefusingPort();
  int Port() const { return FPort; }

 private:
  std::intptr_t FSocket = -1;
  int FPort = 0;
};

}  // namespace velmora::test
