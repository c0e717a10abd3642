// Fuzzes the HTTP answer reader: the input is played as a server's packets through the
// in-memory transport, with the packet sizes and the connection's end chosen by its first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "uByteStream.h"
#include "uHttpClient.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  std::uint32_t seed = data[1] | 1u;
  data += 2;
  size -= 2;

  auto script = std::make_shared<TStreamScript>();
  static const TStreamScript::TEnd kEnds[] = {TStreamScript::TEnd::Close, TStreamScript::TEnd::Silence,
                                              TStreamScript::TEnd::Reset, TStreamScript::TEnd::Close};
  script->End = kEnds[flags & 3];
  // Packet boundaries decide where line ends split, so they are part of what is explored.
  for (std::size_t at = 0; at < size;) {
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = (flags & 0x10) ? size - at : 1 + (seed >> 16) % 64;
    if (piece > size - at) piece = size - at;
    script->Packets.emplace_back(reinterpret_cast<const char*>(data + at), piece);
    at += piece;
  }

  THttpClient client;
  client.Timeout = 10;
  if (flags & 0x08) client.Protocol = "1.1";
  client.Sock.Connector = [script](const std::string&, const std::string&, const std::string&, int&) {
    return std::unique_ptr<TByteStream>(new TBufferStream(script));
  };
  client.Document.Write("{\"k\":1}");
  client.MimeType = "application/json;charset=utf-8";
  bool ok = client.Perform((flags & 0x04) ? "HEAD" : "POST", "http://fuzz.example/in");

  // Whatever the answer, the body is made of received bytes (plus the CR LF that stands for a
  // missing or non-HTTP first line) and is handed over from its start.
  if (static_cast<size_t>(client.Document.Size()) > size + 2) std::abort();
  if (client.Document.Position() != 0) std::abort();
  if (ok && client.ResultCode == 500 && client.Headers.empty()) std::abort();
  return 0;
}
