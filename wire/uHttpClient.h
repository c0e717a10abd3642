// THttpClient: the blocking HTTP/1.0 client that posts the check-in. One request per client,
// created, used and destroyed on one worker thread; failures are reported through ResultCode,
// never raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uByteStream.h"
#include "uTcpConnection.h"

namespace velmora {

// The parts of a URL as the client splits it.
struct THttpUrl {
  std::string Scheme = "http";
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port = "80";
  std::string PathWithQuery = "/";  // sent in the request line, unchanged
  std::string Path = "/";
  std::string Query;
};

// Splits a URL: "scheme://user:password@host:port/path?query", every part but the host
// optional; "[...]" holds an IPv6 host; an empty host is "localhost".
THttpUrl SplitHttpUrl(const std::string& url);

class THttpClient {
 public:
  // Properties, with their defaults. The caller sets Timeout, writes the body into Document
  // and sets MimeType before Perform; Perform leaves the answer in the same properties.
  std::string TargetHost = "127.0.0.1";  // set by Perform from the URL
  std::string TargetPort = "80";         // set by Perform from the URL
  std::string IPInterface = "0.0.0.0";   // local address bound before connecting
  std::int32_t Timeout = 90000;          // limit of each wait for answer data, ms (-1: none)
  std::string UserName;                  // credentials are never sent by this client
  std::string Password;
  // Before Perform: extra request head lines (the built lines go above them). After: the
  // answer's status line(s) and header lines, so a caller that performs again on the same
  // client clears it first.
  std::vector<std::string> Headers;
  // "name=value" entries: sent as the Cookie header; refreshed from the answer's Set-Cookie.
  std::vector<std::string> Cookies;
  // Before Perform: the request body. After: the answer body, positioned at its start.
  TMemoryStream Document;
  std::int32_t RangeStart = 0;
  std::int32_t RangeEnd = 0;
  // Before Perform: the request's content type. After: the answer's, or "text/html".
  std::string MimeType = "text/html";
  std::string Protocol = "1.0";
  bool KeepAlive = true;
  std::int32_t KeepAliveTimeout = 300;
  bool Status100 = false;  // the 100-continue handshake is not used: no Expect line is sent
  // The HTTP proxy to go through; empty host: straight to the URL's host. Plain http asks the
  // proxy for the whole URL; https opens a CONNECT tunnel through it and speaks TLS (and checks
  // the server's certificate) inside, so the request itself is the same as without a proxy.
  // Proxy credentials are never sent: a proxy that asks for a login (407) ends the exchange.
  std::string ProxyHost;
  std::string ProxyPort = "8080";
  std::string ProxyUser;
  std::string ProxyPass;
  std::string UserAgent = "Mozilla/4.0 (compatible; Velmora)";
  std::int32_t ResultCode = 0;
  std::string ResultString;
  std::int32_t DownloadSize = 0;  // size announced by Content-Length
  std::int32_t UploadSize = 0;    // body bytes handed to the connection
  TTcpConnection Sock;
  bool AddPortNumberToHost = true;
  // Limits against a hostile or broken peer; going past one fails the exchange as any other
  // failure does (see Perform). Sized for the check-in's small answers.
  std::size_t MaxLineLength = 8 * 1024;    // bytes of one status or header line
  int MaxHeaderLines = 100;                // header lines of the answer (and lines before its status)
  std::size_t MaxBodyBytes = 1024 * 1024;  // bytes of the answer body
  std::int32_t ExchangeTimeout = 30000;    // ms for the whole exchange, connecting included (-1: none)

  THttpClient() = default;
  ~THttpClient() { Sock.Close(); }
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Sends the request (Method upper-cased, Url split by SplitHttpUrl) and reads the answer.
  // True when the exchange completed: request sent, status line and headers read, body read to
  // its end by its framing (whatever the status code). Never raises. Outcomes:
  //   no connection, a failed TLS handshake or a server certificate refused (https URLs:
  //   see StartTls), or sending failed: false, ResultCode 500;
  //   a proxy that refuses the tunnel of an https URL (407 login wanted, 403, 502 ...):
  //   false, the proxy's code and phrase, its status and header lines in Headers; a proxy
  //   that does not answer the tunnel request in time: false, ResultCode 500;
  //   nothing arrived in time or the server closed at once: false, ResultCode 0;
  //   status line, then headers or body failed: false, the received code and phrase;
  //   an answer without a status line, then the server closed: true, ResultCode 0.
  // A limit exceeded counts as a failure at that point: a line too long, too many lines or
  // the deadline before the status line gives ResultCode 0; after it, the received code; a
  // body beyond MaxBodyBytes (announced or received) fails without reading further.
  // Redirections are not followed.
  bool Perform(const std::string& Method, const std::string& Url) noexcept;

 private:
  enum class TTransferCoding { Undetermined, Identity, Chunked };

  void BuildRequestHead(const std::string& method, const THttpUrl& url, bool absoluteForm);
  bool ConnectTo(const THttpUrl& url);
  bool OpenTunnel(const THttpUrl& url);
  bool ReadStatusAndHeaders(bool& closeAfter);
  bool ReadBody();
  bool ReadIdentity(std::int64_t size);
  std::uint64_t BodyRoom() const;  // body bytes still allowed
  bool ReadChunked();
  bool ReadUntilClose();
  void TakeCookies();
  bool DoPerform(const std::string& method, const std::string& url);

  TTransferCoding FTransferCoding = TTransferCoding::Undetermined;
  std::int64_t FExpectedSize = -1;
  bool FProxyAnswer = false;  // the answer comes from a proxy asked for the whole URL
  // What the open connection leads to (scheme, host, port and the proxy on the way); empty
  // when none is open.
  std::string FAliveKey;
};

}  // namespace velmora
