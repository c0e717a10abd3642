// The check-in's HTTP exchange over real sockets on loopback, against a raw peer that records
// the exact request and plays exact answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uHttpClient.h"
#include "uRawServer.h"
#include "uSocketLib.h"

using namespace velmora;
using velmora::test::TRawServer;
using velmora::test::TRefusingPort;

namespace {

// Constructed before any test runs and destroyed after all of them have finished, so every socket
// in this file is opened while it is held.
TSocketLibrary gSockets;  // the process's one hold on the socket library

// A check-in body: JSON text with UTF-8 bytes, a few hundred bytes long.
const std::string kBody =
    "{\"appid\":\"velmora\",\"ver\":\"2.4.1\",\"os\":\"Windows 10\",\"user\":\"\xE5\xBC\xA0\xE4\xB8"
    "\x89\",\"machine\":\"PC-01\",\"lang\":\"zh-CN\",\"screen\":\"1920x1080\",\"notes\":\""
    "a longer field so the request is a few hundred bytes, as the check-in's is: "
    "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\"}";
// The path the check-in posts to. Every row builds its URL from it, and ExpectedRequest checks
// that it came through unchanged.
const std::string kPath = "/admin/Public/appmakelogin";

// The exact bytes the client must send: an HTTP/1.0 request line, Host with the port, the
// keep-alive pair, a fixed User-Agent, the Content-Type taken from MimeType, and a Content-Length
// that counts the bytes of kBody rather than its characters, then the body with nothing after it.
std::string ExpectedRequest(int port) {
  return "POST " + kPath +
         " HTTP/1.0\r\n"
         "Host: 127.0.0.1:" +
         std::to_string(port) +
         "\r\n"
         "Keep-Alive: 300\r\n"
         "Connection: keep-alive\r\n"
         "User-Agent: Mozilla/4.0 (compatible; Velmora)\r\n"
         "Content-Type: application/json;charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(kBody.size()) +
         "\r\n"
         "\r\n" +
         kBody;
}

// Answers means a raw server plays the row's packets. Refuses means plain http to a port that
// refuses connections, and Https means an https URL to that same refusing port.
enum class TPeer { Answers, Refuses, Https };

// Hold keeps the connection open after the packets, so rows framed by length or chunks must finish
// without a close. Rows with a 300 ms timeout expect failure once that wait runs out.
TEST(HttpLoopback, ExchangeTable) {
  using TEnd = TRawServer::TEnd;
  struct Case {
    const char* label;
    TPeer peer;
    std::vector<std::string> packets;
    TEnd end;
    std::int32_t timeout;
    bool ok;
    int code;
    std::string reason, document;
  } cases[] = {
      {"content-length",
       TPeer::Answers,
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n"
        "{\"status\":1}"},
       TEnd::Hold,
       5000,
       true,
       200,
       "OK",
       "{\"status\":1}"},
      {"chunked with extensions",
       TPeer::Answers,
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=val\r\nWiki\r\n",
        "5 ; q=\"x\"\r\npedia\r\n0\r\n\r\n"},
       TEnd::Hold,
       5000,
       true,
       200,
       "OK",
       "Wikipedia"},
      {"close-delimited",
       TPeer::Answers,
       {"HTTP/1.0 200 OK\r\n\r\npart1 ", "part2"},
       TEnd::Close,
       5000,
       true,
       200,
       "OK",
       "part1 part2"},
      {"LF-only head",
       TPeer::Answers,
       {"HTTP/1.1 200 OK\nContent-Length: 3\n\nabc"},
       TEnd::Hold,
       5000,
       true,
       200,
       "OK",
       "abc"},
      {"CR LF split across two packets",
       TPeer::Answers,
       {"HTTP/1.1 200 OK\r", "\nContent-Length: 3\r\n\r", "\nxyz"},
       TEnd::Hold,
       5000,
       true,
       200,
       "OK",
       "xyz"},
      {"interim 100",
       TPeer::Answers,
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
       TEnd::Hold,
       5000,
       true,
       200,
       "OK",
       "hi"},
      {"no status line",
       TPeer::Answers,
       {"just text\r\n", "more"},
       TEnd::Close,
       5000,
       true,
       0,
       "",
       "just text\r\nmore"},
      {"302 not followed",
       TPeer::Answers,
       {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\n"
        "\r\nmoved"},
       TEnd::Hold,
       5000,
       true,
       302,
       "Found",
       "moved"},
      {"204",
       TPeer::Answers,
       {"HTTP/1.1 204 No Content\r\n\r\n"},
       TEnd::Hold,
       5000,
       true,
       204,
       "No Content",
       ""},
      {"status line without reason",
       TPeer::Answers,
       {"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx"},
       TEnd::Hold,
       5000,
       true,
       200,
       "",
       "x"},
      {"silence until the time limit", TPeer::Answers, {}, TEnd::Hold, 300, false, 0, "", "\r\n"},
      {"closed before answering", TPeer::Answers, {}, TEnd::Close, 5000, false, 0, "", "\r\n"},
      {"body cut by the time limit",
       TPeer::Answers,
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       TEnd::Hold,
       300,
       false,
       200,
       "OK",
       "abc"},
      {"refused connection", TPeer::Refuses, {}, TEnd::Close, 5000, false, 500, "", kBody},
      {"https URL, refused", TPeer::Https, {}, TEnd::Close, 5000, false, 500, "", kBody},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A server and a refusing port are made for every row. The peer kind decides which one the URL
    // names, and Serve runs only for Answers rows.
    TRawServer server;
    TRefusingPort refusing;
    std::string url;
    if (c.peer == TPeer::Refuses) {
      url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + kPath;
    } else if (c.peer == TPeer::Https) {
      url = "https://127.0.0.1:" + std::to_string(refusing.Port()) + kPath;
    } else {
      url = "http://127.0.0.1:" + std::to_string(server.Port()) + kPath;
      server.Serve({c.packets, c.end});
    }

    THttpClient client;
    client.Timeout = c.timeout;
    client.Document.Write(kBody);
    // Set before Perform, MimeType becomes the request's Content-Type line, which ExpectedRequest
    // checks byte for byte.
    client.MimeType = "application/json;charset=utf-8";
    bool ok = client.Perform("POST", url);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(client.ResultCode, c.code);
    EXPECT_EQ(client.ResultString, c.reason);
    // On the refused rows, Document still holds kBody, because nothing answered to replace it.
    EXPECT_EQ(client.Document.Bytes(), c.document);
    EXPECT_FALSE(client.Sock.IsOpen()) << "an HTTP/1.0 exchange ends with its connection";

    // The request is checked only where a server took part; Join waits until the server has
    // finished recording.
    if (c.peer == TPeer::Answers) {
      server.Join();
      EXPECT_EQ(server.Problem, "");
      // Passing server.Port() ties the expected Host line to the port the server actually bound.
      EXPECT_EQ(server.Request, ExpectedRequest(server.Port()));
      // The whole request arrives in one piece: it was handed to one send.
      EXPECT_EQ(server.FirstRecv, server.Request);
    }
  }
}

}  // namespace

namespace {

// A host name goes through the resolver; where it also has an IPv6 address, the IPv4 one (where
// the peer listens) must be chosen.
TEST(HttpLoopback, HostNameResolvesToIPv4) {
  // Hold keeps the connection open, so Content-Length 2 alone has to end the body.
  TRawServer server;
  server.Serve({{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, TRawServer::TEnd::Hold});
  THttpClient client;
  client.Timeout = 5000;
  // Succeeds only if the client connects to the IPv4 address where the server listens.
  EXPECT_TRUE(client.Perform("GET", "http://localhost:" + std::to_string(server.Port()) + "/n"));
  EXPECT_EQ(client.ResultCode, 200);
  EXPECT_EQ(client.Document.Bytes(), "ok");
  server.Join();
  // The Host line carries the name as it was given, not the resolved address, with the port
  // appended.
  const std::string start = "GET /n HTTP/1.0\r\nHost: localhost:" + std::to_string(server.Port());
  EXPECT_EQ(server.Request.substr(0, start.size()), start);
}

}  // namespace
