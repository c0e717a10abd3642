// One exchange with an independent server (Python's http.server), started by py_peer.py,
// which passes its port in VELMORA_HTTP_PEER_PORT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "uHttpClient.h"
#include "uSocketLib.h"

using namespace velmora;

namespace {

TSocketLibrary gSockets;

std::string PeerUrl(const std::string& path) {
  const char* port = std::getenv("VELMORA_HTTP_PEER_PORT");
  return port ? "http://127.0.0.1:" + std::string(port) + path : std::string();
}

// The text as a JSON string's content (the body holds quotes and UTF-8 only).
std::string Escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

TEST(HttpPeer, PostAndAnswers) {
  if (PeerUrl("/").empty()) GTEST_SKIP() << "run through py_peer.py";
  const std::string body = "{\"name\":\"\xE5\xBC\xA0\xE4\xB8\x89\",\"n\":1}";
  const std::string port = std::getenv("VELMORA_HTTP_PEER_PORT");
  struct Case {
    const char* label;
    std::string path;
    int code;
    std::string reason, mime, document;  // empty: http.server's error page, checked for its code
  } cases[] = {
      {"echo with Content-Length", "/echo?x=1&y=%20", 200, "OK", "application/json; charset=utf-8",
       "{\"agent\": \"Mozilla/4.0 (compatible; Velmora)\", \"body\": \"" + Escaped(body) +
           "\", \"host\": \"127.0.0.1:" + port + "\", \"length\": " + std::to_string(body.size()) +
           ", \"path\": \"/echo?x=1&y=%20\", \"type\": \"application/json;charset=utf-8\"}"},
      {"close-delimited", "/stream", 200, "OK", "text/plain", "line1\nline2\n"},
      {"not found", "/nowhere", 404, "Not Found", "text/html;charset=utf-8", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    THttpClient client;
    client.Timeout = 10000;
    client.Document.Write(body);
    client.MimeType = "application/json;charset=utf-8";
    EXPECT_TRUE(client.Perform("POST", PeerUrl(c.path)));
    EXPECT_EQ(client.ResultCode, c.code);
    EXPECT_EQ(client.ResultString, c.reason);
    EXPECT_EQ(client.MimeType, c.mime);
    if (c.document.empty())
      EXPECT_NE(client.Document.Bytes().find("404"), std::string::npos);
    else
      EXPECT_EQ(client.Document.Bytes(), c.document);
  }
}

}  // namespace
