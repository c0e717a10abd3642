// The in-memory transport (scripted packets) and the program's memory stream.
#include "uByteStream.h"

#include <algorithm>
#include <cstring>

namespace velmora {

TBufferStream::TBufferStream(std::shared_ptr<TStreamScript> script) : FScript(std::move(script)) {}

void TBufferStream::SkipEmptyPackets() {
  // An empty scripted packet carries nothing a receiver could see; it only marks a boundary.
  while (FPacket < FScript->Packets.size() && FOffset >= FScript->Packets[FPacket].size()) {
    ++FPacket;
    FOffset = 0;
  }
}

bool TBufferStream::PacketReady() const {
  if (FPacket >= FScript->Packets.size()) return false;
  return FPacket >= FScript->AfterSends.size() || FScript->SendCalls >= FScript->AfterSends[FPacket];
}

std::ptrdiff_t TBufferStream::Send(const char* data, std::size_t size) {
  ++FScript->SendCalls;
  if (FScript->FailSendWith != 0) {
    FLastError = FScript->FailSendWith;
    return -1;
  }
  FScript->Sent.append(data, size);
  FLastError = 0;
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t TBufferStream::Waiting() {
  SkipEmptyPackets();
  FLastError = 0;
  if (!PacketReady()) return 0;
  return static_cast<std::ptrdiff_t>(FScript->Packets[FPacket].size() - FOffset);
}

int TBufferStream::WaitReadable(std::int32_t) {
  ++FScript->Waits;
  SkipEmptyPackets();
  FLastError = 0;
  if (PacketReady()) return 1;
  if (FPacket < FScript->Packets.size()) return 0;  // not released yet: nothing in time
  switch (FScript->End) {
    case TStreamScript::TEnd::Close:
      return 1;
    case TStreamScript::TEnd::Silence:
      return 0;
    case TStreamScript::TEnd::Reset:
      break;
  }
  FLastError = WSA_ERR_CONNRESET;
  return -1;
}

std::ptrdiff_t TBufferStream::Receive(char* data, std::size_t size) {
  SkipEmptyPackets();
  FLastError = 0;
  if (!PacketReady()) {
    if (FPacket < FScript->Packets.size()) {
      FLastError = WSA_ERR_TIMEDOUT;
      return -1;
    }
    if (FScript->End == TStreamScript::TEnd::Close) return 0;
    FLastError = FScript->End == TStreamScript::TEnd::Reset ? WSA_ERR_CONNRESET : WSA_ERR_TIMEDOUT;
    return -1;
  }
  const std::string& packet = FScript->Packets[FPacket];
  std::size_t n = std::min(size, packet.size() - FOffset);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): received bytes, not a string
  std::memcpy(data, packet.data() + FOffset, n);
  FOffset += n;
  return static_cast<std::ptrdiff_t>(n);
}

void TBufferStream::ShutdownSend() {
  FScript->SendShutDown = true;
}

void TMemoryStream::Write(std::string_view bytes) {
  std::size_t overlap = std::min(bytes.size(), FData.size() - FPosition);
  FData.replace(FPosition, overlap, bytes.data(), overlap);
  FData.append(bytes.data() + overlap, bytes.size() - overlap);
  FPosition += bytes.size();
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0 || buffer == nullptr || FPosition >= FData.size()) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), FData.size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return static_cast<std::int32_t>(n);
}

}  // namespace velmora
