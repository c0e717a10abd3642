// Byte streams: the transport that an HTTP connection reads and writes (a socket, or scripted
// packets in memory for tests and fuzzing), and the program's one memory stream, which carries
// request and answer bodies and the pages that the dcef:// scheme generates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Windows Sockets error numbers that the connection reports (the same numbers on every build).
constexpr int WSA_ERR_TIMEDOUT = 10060;
constexpr int WSA_ERR_CONNRESET = 10054;
constexpr int WSA_ERR_CONNREFUSED = 10061;
constexpr int WSA_ERR_NOTCONN = 10057;
constexpr int WSA_ERR_SECURE_UNAVAILABLE = 10091;  // no secure layer on this system
constexpr int WSA_ERR_HOST_NOT_FOUND = 11001;

// One open, connected transport. Owned by one TTcpConnection and used from one thread.
// Every call records its error (a Windows Sockets number) instead of raising.
class TByteStream {
 public:
  virtual ~TByteStream() = default;
  // Hands bytes to the transport in one call: the count taken (may be less than size), or -1.
  virtual std::ptrdiff_t Send(const char* data, std::size_t size) = 0;
  // Bytes that can be received at once without waiting (FIONREAD); -1 on error.
  virtual std::ptrdiff_t Waiting() = 0;
  // Waits up to timeoutMs (-1: no limit) until the transport is readable (data, or the peer's
  // end). 1 readable, 0 timed out, -1 error.
  virtual int WaitReadable(std::int32_t timeoutMs) = 0;
  // Receives up to size bytes: the count (> 0), 0 when the peer has closed, -1 on error.
  virtual std::ptrdiff_t Receive(char* data, std::size_t size) = 0;
  // Ends the sending direction (the peer sees the end of the request).
  virtual void ShutdownSend() = 0;
  virtual int LastError() const = 0;
};

// What a TBufferStream plays and what it records. Shared between the test that writes the
// script and the stream that the connection owns (which the client destroys when it closes).
struct TStreamScript {
  enum class TEnd {
    Close,    // after the last packet the peer closes (a receive returns 0)
    Silence,  // after the last packet nothing more arrives: every wait times out
    Reset,    // after the last packet the connection fails with 10054
  };
  std::vector<std::string> Packets;  // each arrives as one receivable piece
  TEnd End = TEnd::Close;
  int FailSendWith = 0;  // a Windows Sockets error for every send; 0: sends succeed
  // When given, packet i can be received only once this many sends have been made (a peer
  // that answers each request); packets without an entry are there from the start.
  std::vector<int> AfterSends;

  // Recorded by the stream.
  std::string Sent;
  int SendCalls = 0;
  bool SendShutDown = false;
  int Waits = 0;  // calls of WaitReadable
};

// A transport in memory that plays scripted packets and records what is sent. Time does not
// pass: a wait either finds the next packet (or the scripted end) or times out at once.
class TBufferStream : public TByteStream {
 public:
  explicit TBufferStream(std::shared_ptr<TStreamScript> script);
  std::ptrdiff_t Send(const char* data, std::size_t size) override;
  std::ptrdiff_t Waiting() override;
  int WaitReadable(std::int32_t timeoutMs) override;
  std::ptrdiff_t Receive(char* data, std::size_t size) override;
  void ShutdownSend() override;
  int LastError() const override { return FLastError; }

 private:
  void SkipEmptyPackets();
  bool PacketReady() const;  // the current packet exists and has been released
  std::shared_ptr<TStreamScript> FScript;
  std::size_t FPacket = 0;  // index of the packet being received
  std::size_t FOffset = 0;  // bytes of it already received
  int FLastError = 0;
};

// A readable body of known size: what a dcef:// response is copied from (a file, or a page
// built in memory). One thread at a time.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Size() const = 0;
  // Copies up to count bytes from the current position and moves past them: the count copied;
  // 0 at the end, for count <= 0, and when nothing could be read.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
};

// The program's one growable in-memory byte stream with a position: request and answer
// bodies of the HTTP client, and pages that the dcef:// scheme generates.
class TMemoryStream : public TStream {
 public:
  std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Writes at the position, overwriting and then extending; the position moves past the bytes.
  void Write(std::string_view bytes);
  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  // Moves the position; a position past the end stops at the end.
  void Seek(std::size_t position) { FPosition = position < FData.size() ? position : FData.size(); }
  std::size_t Position() const { return FPosition; }
  const std::string& Bytes() const { return FData; }

 private:
  std::string FData;
  std::size_t FPosition = 0;
};

}  // namespace velmora
