// Reading answers: status lines, header lines, body framings and the outcome of every failure,
// with the server played by scripted packets in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uByteStream.h"
#include "uHttpClient.h"

using namespace velmora;
using TEnd = TStreamScript::TEnd;

namespace {

// Everything Exchange reads back from the client after one Perform, so a table row can compare the
// outcome, status, body and headers in one place.
struct TAnswer {
  bool ok = false;
  int code = -1;
  std::string reason, document, mime;
  std::vector<std::string> headers;
};

// Runs one request against a scripted peer. Packets are what the peer sends, and end is how the
// stream finishes after them (Silence, Close or Reset). When a client is passed in, it is used and
// its state, such as cookies, stays for the caller to inspect; otherwise a fresh local client is
// used and dropped on return.
TAnswer Exchange(std::vector<std::string> packets, TEnd end, const std::string& method = "POST",
                 THttpClient* client = nullptr) {
  // The script is shared with the connector lambda, so every stream the client opens during this
  // call plays from the same script object.
  auto script = std::make_shared<TStreamScript>();
  script->Packets = std::move(packets);
  script->End = end;
  THttpClient own;
  THttpClient& c = client ? *client : own;
  // No real socket is opened: host, port and the rest are ignored and the error out-parameter is
  // never set, so connecting always succeeds.
  c.Sock.Connector = [script](const std::string&, const std::string&, const std::string&, int&) {
    return std::unique_ptr<TByteStream>(new TBufferStream(script));
  };
  // Document holds the request body before Perform and the answer's body after it.
  c.Document.Write("{}");
  // 300 ms keeps the rows that end in Silence short, since each of them waits this long before it
  // gives up.
  c.Timeout = 300;
  TAnswer a;
  a.ok = c.Perform(method, "http://svc.example/admin/Public/appmakelogin");
  a.code = c.ResultCode;
  a.reason = c.ResultString;
  // Every answer must leave the document rewound to its first byte, so whoever reads Document next
  // gets the body from its start.
  EXPECT_EQ(c.Document.Position(), 0u);
  a.document = c.Document.Bytes();
  a.mime = c.MimeType;
  a.headers = c.Headers;
  return a;
}

// Each row gives the peer's packets, how the stream ends, and the expected Perform result, status
// code, reason phrase and document. Only the head row overrides the method.
TEST(HttpAnswer, OutcomeTable) {
  struct Case {
    const char* label;
    std::vector<std::string> packets;
    TEnd end;
    bool ok;
    int code;
    std::string reason, document;
    // The default member initializer lets the rows that list seven values keep POST.
    std::string method = "POST";
  } cases[] = {
      {"content-length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "ok"},
      {"length 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, TEnd::Silence, true, 200, "OK", ""},
      {"length in blocks over packets",
       {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nab", "c", "de"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "abcde"},
      {"chunked with extensions",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=val\r\nWiki\r\n"
        "5 ; x=\"y\"\r\npedia\r\nA\r\n0123456789\r\n0;last\r\nTrailer: t\r\n\r\n"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "Wikipedia0123456789"},
      {"chunked wins over length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: Chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "abc"},
      {"chunk size no number",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n<html>\r\n"},
       TEnd::Close,
       false,
       200,
       "OK",
       "abc"},
      {"chunk size beyond 32 bits",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "100000000\r\nabc"},
       TEnd::Close,
       false,
       200,
       "OK",
       ""},
      {"chunked cut off",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
       TEnd::Close,
       false,
       200,
       "OK",
       "ab"},
      {"close-delimited",
       {"HTTP/1.0 200 OK\r\n\r\npart1 ", "part2"},
       TEnd::Close,
       true,
       200,
       "OK",
       "part1 part2"},
      {"close-delimited ends with reset",
       {"HTTP/1.0 200 OK\r\n\r\nall"},
       TEnd::Reset,
       true,
       200,
       "OK",
       "all"},
      {"length no number reads to close",
       {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nabc"},
       TEnd::Close,
       true,
       200,
       "OK",
       "abc"},
      {"close-delimited never closes",
       {"HTTP/1.0 200 OK\r\n\r\nsome"},
       TEnd::Silence,
       false,
       200,
       "OK",
       "some"},
      {"LF-only head", {"HTTP/1.1 200 OK\nContent-Length: 3\n\nabc"}, TEnd::Silence, true, 200, "OK", "abc"},
      {"CR LF split across packets",
       {"HTTP/1.1 200 OK\r", "\nContent-Length: 3\r\n\r", "\nxyz"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "xyz"},
      {"interim 100 skipped",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "hi"},
      {"blank lines before status",
       {"\r\n\r\nHTTP/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\nx"},
       TEnd::Silence,
       true,
       404,
       "Not Found",
       "x"},
      {"no status line", {"just text\r\nmore"}, TEnd::Close, true, 0, "", "just text\r\nmore"},
      {"302 not followed",
       {"HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/\r\nContent-Length: 5\r\n\r\n"
        "moved"},
       TEnd::Silence,
       true,
       302,
       "Found",
       "moved"},
      {"204 reads no body", {"HTTP/1.1 204 No Content\r\n\r\n"}, TEnd::Silence, true, 204, "No Content", ""},
      {"304 reads no body",
       {"HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"},
       TEnd::Silence,
       true,
       304,
       "Not Modified",
       ""},
      {"HEAD reads no body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"},
       TEnd::Silence,
       true,
       200,
       "OK",
       "",
       "head"},
      {"no reason phrase", {"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx"}, TEnd::Silence, true, 200, "", "x"},
      {"reason with spaces",
       {"http/1.0  500  Internal  Error \r\nContent-Length: 0\r\n\r\n"},
       TEnd::Silence,
       true,
       500,
       "Internal  Error",
       ""},
      {"code no number",
       {"HTTP/1.1 abc Odd\r\nContent-Length: 0\r\n\r\n"},
       TEnd::Silence,
       true,
       0,
       "Odd",
       ""},
      {"silence", {}, TEnd::Silence, false, 0, "", "\r\n"},
      {"closed at once", {}, TEnd::Close, false, 0, "", "\r\n"},
      {"partial status line then silence", {"HTTP/1.1 20"}, TEnd::Silence, false, 0, "", "\r\n"},
      {"headers time out", {"HTTP/1.1 200 OK\r\nContent-Le"}, TEnd::Silence, false, 200, "OK", ""},
      {"body short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       TEnd::Silence,
       false,
       200,
       "OK",
       "abc"},
      {"body reset",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       TEnd::Reset,
       false,
       200,
       "OK",
       "abc"},
  };
  // Each row gets a fresh client, because no client is passed, so no connection or cookie carries
  // over from one row to the next.
  for (auto& c : cases) {
    TAnswer a = Exchange(c.packets, c.end, c.method);
    EXPECT_EQ(a.ok, c.ok) << c.label;
    EXPECT_EQ(a.code, c.code) << c.label;
    EXPECT_EQ(a.reason, c.reason) << c.label;
    EXPECT_EQ(a.document, c.document) << c.label;
  }
}

// Lines that begin with whitespace, or that do not start a new header, join the line above with
// one space. For example, "  second" and "\tthird  " fold into "X-Long: first second third", and
// "\"b\"", "=c" and ":d" fold into X-Quote. Trailing spaces are dropped from every kept line. The
// interim 100 status line stays in the list, but its blank line adds no entry.
TEST(HttpAnswer, HeaderLines) {
  TAnswer a = Exchange({"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                        "X-Long: first\r\n  second\r\n\tthird  \r\n"
                        "Content-Type:application/json; charset=utf-8   \r\n"
                        "X-Quote: a\r\n\"b\"\r\n=c\r\n:d\r\n"
                        "Content-Length: 1\r\n\r\nz"},
                       TEnd::Silence);
  EXPECT_TRUE(a.ok);
  std::vector<std::string> expected = {
      "HTTP/1.1 100 Continue",      "HTTP/1.1 200 OK",
      "X-Long: first second third", "Content-Type:application/json; charset=utf-8",
      "X-Quote: a \"b\" =c :d",     "Content-Length: 1",
  };
  EXPECT_EQ(a.headers, expected);
  // MimeType is the Content-Type value after the colon with its trailing spaces cut off. No space
  // followed the colon here, so none had to be skipped.
  EXPECT_EQ(a.mime, "application/json; charset=utf-8");
  EXPECT_EQ(a.document, "z");

  TAnswer plain = Exchange({"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, TEnd::Silence);
  EXPECT_EQ(plain.mime, "text/html") << "no Content-Type: the default";
}

// Set-Cookie is matched in any letter case. A cookie whose name is already stored replaces it in
// place, so sid=old becomes sid=new at the same position. Spaces around the name and value and
// everything from ';' on are dropped. New names are appended in arrival order, and a bare name
// gets an empty value ("flag=").
TEST(HttpAnswer, CookiesFromTheAnswer) {
  THttpClient client;
  client.Cookies = {"keep=1", "sid=old"};
  // Passing the client keeps its Cookies after Exchange returns; the returned answer is not needed
  // here.
  Exchange({"HTTP/1.1 200 OK\r\nSet-Cookie: sid = new ; Path=/\r\n"
            "set-cookie: theme=dark\r\nSET-COOKIE: flag\r\nContent-Length: 0\r\n\r\n"},
           TEnd::Silence, "POST", &client);
  std::vector<std::string> expected = {"keep=1", "sid=new", "theme=dark", "flag="};
  EXPECT_EQ(client.Cookies, expected);
}

// Counts connector calls over two requests on one client. With Protocol 1.0, each request opens
// its own connection. With 1.1, the second request reuses the first connection unless the answer
// said Connection: Close, even when written with a capital C.
TEST(HttpAnswer, ConnectionKeptOnlyForHttp11WithoutClose) {
  struct Case {
    const char* label;
    std::string protocol, answer;
    int connects;
  } cases[] = {
      {"1.0 always closes", "1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", 2},
      {"1.1 reuses", "1.1", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", 1},
      {"1.1 with Connection: close", "1.1",
       "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 1\r\n\r\na", 2},
  };
  for (auto& c : cases) {
    int connects = 0;
    THttpClient client;
    client.Protocol = c.protocol;
    client.Timeout = 100;
    // Each connection's peer answers each request once it has arrived.
    client.Sock.Connector = [&](const std::string&, const std::string&, const std::string&, int&) {
      ++connects;
      auto script = std::make_shared<TStreamScript>();
      // Two copies of the answer, so a reused connection has one left for the second request.
      script->Packets = {c.answer, c.answer};
      script->AfterSends = {1, 2};
      script->End = TEnd::Silence;
      return std::unique_ptr<TByteStream>(new TBufferStream(script));
    };
    EXPECT_TRUE(client.Perform("GET", "http://h/1")) << c.label;
    EXPECT_TRUE(client.Perform("GET", "http://h/2")) << c.label;
    // Only "a", never "aa": each Perform's body replaces the previous one in Document.
    EXPECT_EQ(client.Document.Bytes(), "a") << c.label;
    EXPECT_EQ(connects, c.connects) << c.label;
  }
}

// Failures before any answer is read. Perform returns false with ResultCode 500 and an empty
// ResultString, the request body is still in Document, and the socket ends closed. In the https
// row the connect succeeds, but the scripted peer speaks plain bytes.
TEST(HttpAnswer, FailuresBeforeTheAnswer) {
  struct Case {
    const char* label;
    std::string url;
    int connectError;  // 0: connects
    int sendError;     // 0: sends
    bool connectorCalled;
  } cases[] = {
      {"refused", "http://h/x", WSA_ERR_CONNREFUSED, 0, true},
      {"unresolved", "http://h/x", WSA_ERR_HOST_NOT_FOUND, 0, true},
      {"https to a peer without TLS", "https://h/x", 0, 0, true},
      {"send fails", "http://h/x", 0, WSA_ERR_CONNRESET, true},
  };
  for (auto& c : cases) {
    auto script = std::make_shared<TStreamScript>();
    // A valid answer is queued, so any failure must come from the connect or send step rather than
    // from a missing answer.
    script->Packets = {"HTTP/1.0 200 OK\r\n\r\n"};
    script->FailSendWith = c.sendError;
    bool called = false;
    THttpClient client;
    client.Sock.Connector = [&](const std::string&, const std::string&, const std::string&,
                                int& error) -> std::unique_ptr<TByteStream> {
      called = true;
      // A nonzero error makes the connector return no stream, as a refused or unresolved connect
      // would.
      error = c.connectError;
      if (error) return nullptr;
      return std::make_unique<TBufferStream>(script);
    };
    client.Document.Write("{\"k\":1}");
    EXPECT_FALSE(client.Perform("POST", c.url)) << c.label;
    EXPECT_EQ(client.ResultCode, 500) << c.label;
    EXPECT_EQ(client.ResultString, "") << c.label;
    EXPECT_EQ(client.Document.Bytes(), "{\"k\":1}") << c.label << ": still the request body";
    EXPECT_EQ(called, c.connectorCalled) << c.label;
    // Nothing of the request goes out in the clear to a peer that does not speak TLS.
    if (c.url.rfind("https", 0) == 0) {
      // Sent records every byte the client wrote to the stream, and the request line is searched
      // for anywhere in it.
      EXPECT_EQ(script->Sent.find("POST"), std::string::npos) << c.label;
    }
    EXPECT_FALSE(client.Sock.IsOpen()) << c.label;
  }
}

}  // namespace
