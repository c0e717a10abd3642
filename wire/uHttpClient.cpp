// The HTTP exchange: request head, status line, header lines and the three kinds of body
// framing (RFC 1945, with the chunked coding of RFC 7230 section 4.1 on the answer side).
#include "uHttpClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>

namespace velmora {

namespace {

constexpr std::size_t kBlock = 65536;  // body read block, and the limit for a one-piece send

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string TrimRight(std::string s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A decimal 32-bit number with an optional sign, the whole text; fallback otherwise.
std::int64_t DecimalOr(const std::string& s, std::int64_t fallback) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return fallback;
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fallback;
    value = value * 10 + (s[i] - '0');
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return fallback;
  }
  value = negative ? -value : value;
  return value < INT32_MIN || value > INT32_MAX ? fallback : value;
}

// A chunk size: hexadecimal digits only, at most what a 32-bit signed size can hold; -1 if not.
std::int64_t ChunkSize(const std::string& s) {
  if (s.empty()) return -1;
  std::int64_t value = 0;
  for (char c : s) {
    int digit = std::isxdigit(static_cast<unsigned char>(c))
                    ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10)
                    : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
    if (value > INT32_MAX) return -1;
  }
  return value;
}

// The text after the header name's colon, trimmed.
std::string HeaderValue(const std::string& line) {
  std::size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// "host:port" of a URL (an IPv6 host in brackets); the port left out when it is the scheme's
// own, unless always is set.
std::string AuthorityOf(const THttpUrl& url, bool always = false) {
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  const std::string scheme = Upper(url.Scheme);
  const bool own = (scheme == "HTTPS" && url.Port == "443") || (scheme != "HTTPS" && url.Port == "80");
  return always || !own ? host + ":" + url.Port : host;
}

}  // namespace

THttpUrl SplitHttpUrl(const std::string& url) {
  THttpUrl u;
  std::string rest = url;
  std::size_t mark = url.find("://");
  if (mark != std::string::npos) {
    u.Scheme = url.substr(0, mark);
    rest = url.substr(mark + 3);
  }
  std::string scheme = Upper(u.Scheme);
  if (scheme == "HTTPS") u.Port = "443";
  if (scheme == "FTP") u.Port = "21";

  std::size_t slash = rest.find('/');
  std::size_t at = rest.find('@');
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    std::string info = rest.substr(0, at);
    std::size_t colon = info.find(':');
    u.User = info.substr(0, colon);
    if (colon != std::string::npos) u.Password = info.substr(colon + 1);
    rest = rest.substr(at + 1);
    slash = rest.find('/');
  }

  std::string authority = rest.substr(0, slash);
  std::string pathPart = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    u.Host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      u.Port = authority.substr(close + 2);
  } else {
    std::size_t colon = authority.find(':');
    u.Host = authority.substr(0, colon);
    if (colon != std::string::npos) u.Port = authority.substr(colon + 1);
  }

  u.PathWithQuery = "/" + pathPart;
  std::size_t question = pathPart.find('?');
  u.Path = "/" + pathPart.substr(0, question);
  if (question != std::string::npos) u.Query = pathPart.substr(question + 1);
  if (u.Host.empty()) u.Host = "localhost";
  return u;
}

bool THttpClient::Perform(const std::string& Method, const std::string& Url) noexcept {
  try {
    return DoPerform(Method, Url);
  } catch (...) {
    // Only running out of memory gets here; the exchange is lost, the caller sees a failure.
    try {
      Sock.Close();
    } catch (...) {
    }
    FAliveKey.clear();
    return false;
  }
}

bool THttpClient::DoPerform(const std::string& Method, const std::string& Url) {
  ResultCode = 500;
  ResultString.clear();
  DownloadSize = 0;
  UploadSize = 0;
  const THttpUrl url = SplitHttpUrl(Url);
  TargetHost = url.Host;
  TargetPort = url.Port;
  const std::string method = Upper(Method);
  // Everything from here, the connect included, has to be over by the deadline.
  if (ExchangeTimeout >= 0)
    Sock.SetDeadline(TTcpConnection::TClock::now() + std::chrono::milliseconds(ExchangeTimeout));
  else
    Sock.ClearDeadline();
  Sock.MaxLineLength = MaxLineLength;

  // Through a proxy, plain http names the whole URL in the request line; https goes through a
  // tunnel, inside which the request is the same as without a proxy.
  const bool absoluteForm = !ProxyHost.empty() && Upper(url.Scheme) != "HTTPS";
  BuildRequestHead(method, url, absoluteForm);
  if (!ConnectTo(url)) {
    FAliveKey.clear();
    return false;
  }

  std::string head;
  for (const std::string& line : Headers) head += line + "\r\n";
  const std::string& body = Document.Bytes();
  bool sent;
  // A small request leaves in one send call, so it travels in one piece.
  if (!body.empty() && body.size() < kBlock) {
    sent = Sock.SendBytes(head + body);
  } else {
    sent = Sock.SendBytes(head);
    if (sent && !body.empty()) sent = Sock.SendBytes(body);
  }
  if (!sent) {
    Sock.Close();
    FAliveKey.clear();
    return false;
  }
  UploadSize = Clamp32(static_cast<std::int64_t>(body.size()));

  Document.Clear();
  Headers.clear();
  MimeType = "text/html";
  RangeStart = RangeEnd = 0;
  FTransferCoding = TTransferCoding::Undetermined;
  FExpectedSize = -1;

  // HTTP/1.0 connections end with the answer; only 1.1 may keep them.
  bool closeAfter = Protocol != "1.1";
  FProxyAnswer = absoluteForm;
  bool ok = ReadStatusAndHeaders(closeAfter);
  if (ok && !(method == "HEAD" || ResultCode == 204 || ResultCode == 304)) ok = ReadBody();
  Document.Seek(0);
  // A connection whose answer failed is in an unknown state: never keep it.
  if (closeAfter || !ok) {
    Sock.Close();
    FAliveKey.clear();
  }
  TakeCookies();
  return ok;
}

void THttpClient::BuildRequestHead(const std::string& method, const THttpUrl& url, bool absoluteForm) {
  // Each line goes on top, so the finished head lists them in the reverse order of insertion.
  auto onTop = [this](std::string line) { Headers.insert(Headers.begin(), std::move(line)); };
  if (Document.Size() > 0) {
    onTop("Content-Length: " + std::to_string(Document.Size()));
    if (!MimeType.empty()) onTop("Content-Type: " + MimeType);
  }
  if (!UserAgent.empty()) onTop("User-Agent: " + UserAgent);
  if (RangeStart > 0 || RangeEnd > 0) {
    std::string range = "Range: bytes=" + std::to_string(RangeStart) + "-";
    if (RangeEnd >= RangeStart) range += std::to_string(RangeEnd);
    onTop(range);
  }
  if (!Cookies.empty()) {
    std::string cookie = "Cookie: ";
    for (std::size_t i = 0; i < Cookies.size(); ++i) cookie += (i ? "; " : "") + Cookies[i];
    onTop(cookie);
  }
  // A proxy that is asked for the whole URL is the hop the connection lines speak to.
  const std::string connection = absoluteForm ? "Proxy-Connection: " : "Connection: ";
  if (KeepAlive) {
    onTop(connection + "keep-alive");
    onTop("Keep-Alive: " + std::to_string(KeepAliveTimeout));
  } else {
    onTop(connection + "close");
  }
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  if (AddPortNumberToHost && url.Port != "80") host += ":" + url.Port;
  onTop("Host: " + host);
  // The absolute form carries no user information: credentials in a URL are never sent.
  const std::string path = absoluteForm ? Lower(url.Scheme) + "://" + AuthorityOf(url) + url.PathWithQuery
                           : url.PathWithQuery == "/*" ? "*"
                                                       : url.PathWithQuery;
  onTop(Protocol == "0.9" ? method + " " + path : method + " " + path + " HTTP/" + Protocol);
  if (!Headers.back().empty()) Headers.emplace_back();
}

bool THttpClient::ConnectTo(const THttpUrl& url) {
  const bool secure = Upper(url.Scheme) == "HTTPS";
  // A connection serves only what it was opened for: an http connection is no TLS session,
  // and one through a proxy is not one to the host.
  const std::string key =
      Upper(url.Scheme) + " " + url.Host + " " + url.Port + " " + ProxyHost + " " + ProxyPort;
  if (Sock.IsOpen() && key == FAliveKey && !Sock.CanRead(0)) return true;
  Sock.Close();
  FAliveKey.clear();
  if (ProxyHost.empty()) {
    if (!Sock.Connect(IPInterface, url.Host, url.Port)) return false;
  } else {
    if (!Sock.Connect(IPInterface, ProxyHost, ProxyPort)) return false;
    if (secure && !OpenTunnel(url)) return false;
  }
  // An https URL gets TLS over the same socket (or tunnel), and the server's certificate must
  // name the URL's host; nothing of the request leaves before that is settled.
  if (secure && !Sock.StartSecure(url.Host)) return false;
  FAliveKey = key;
  return true;
}

bool THttpClient::OpenTunnel(const THttpUrl& url) {
  // RFC 7231 section 4.3.6: the request names the host and port to connect to; any 2xx answer
  // opens the tunnel, and such an answer has no body.
  const std::string authority = AuthorityOf(url, true);
  std::string request = "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority + "\r\n";
  if (!UserAgent.empty()) request += "User-Agent: " + UserAgent + "\r\n";
  request += "\r\n";
  if (!Sock.SendBytes(request)) {
    Sock.Close();
    return false;
  }
  // The proxy's answer is read with the same limits as the service's.
  std::vector<std::string> lines;
  std::string status;
  for (int count = 0;; ++count) {
    if (count > MaxHeaderLines) {
      Sock.SetLastError(WSA_ERR_MSGSIZE);
      break;
    }
    std::string line = Sock.ReadLine(Timeout);
    if (Sock.LastError() != 0) break;
    if (status.empty()) {
      status = line;  // blank lines before the status line are skipped
      if (!status.empty() && Upper(status.substr(0, 5)) != "HTTP/") Sock.SetLastError(WSA_ERR_MSGSIZE);
      if (Sock.LastError() != 0) break;
      continue;
    }
    if (line.empty()) break;
    lines.push_back(TrimRight(line));
  }
  const int error = Sock.LastError();
  if (error != 0) {
    // No usable answer: the service could not be reached, as when a connection fails.
    Sock.Close();
    Sock.SetLastError(error);
    return false;
  }
  std::size_t space = status.find(' ');
  std::string rest = space == std::string::npos ? std::string() : Trim(status.substr(space + 1));
  std::size_t next = rest.find(' ');
  const std::int64_t code = DecimalOr(rest.substr(0, next), 0);
  if (code >= 200 && code < 300) {
    // Nothing may come from the far end before our TLS hello; bytes here are not the server's.
    if (Sock.CanRead(0)) {
      Sock.Close();
      Sock.SetLastError(WSA_ERR_MSGSIZE);
      return false;
    }
    return true;
  }
  // Refused (a login wanted, a host not allowed, the host unreachable): the proxy's verdict is
  // the result, and its answer is not read further.
  ResultCode = Clamp32(code);
  ResultString = next == std::string::npos ? std::string() : Trim(rest.substr(next + 1));
  Headers.assign(1, status);
  Headers.insert(Headers.end(), lines.begin(), lines.end());
  // (With an error recorded, closing does not drain what the proxy still sends.)
  Sock.SetLastError(WSA_ERR_CONNREFUSED);
  Sock.Close();
  return false;
}

bool THttpClient::ReadStatusAndHeaders(bool& closeAfter) {
  // Interim 1xx "100" answers are skipped; the next status line is the answer's.
  // Lines before the final status line (blank ones, interim answers) are bounded like
  // header lines, so that a peer cannot keep the client reading them.
  int leading = 0;
  do {
    std::string line;
    do {
      if (++leading > MaxHeaderLines) {
        Sock.SetLastError(WSA_ERR_MSGSIZE);
        break;
      }
      line = Sock.ReadLine(Timeout);
    } while (line.empty() && Sock.LastError() == 0);
    if (Upper(line.substr(0, 5)) == "HTTP/") {
      Headers.push_back(line);
      std::size_t space = line.find(' ');
      std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space + 1));
      std::size_t next = rest.find(' ');
      ResultCode = Clamp32(DecimalOr(rest.substr(0, next), 0));
      ResultString = next == std::string::npos ? std::string() : Trim(rest.substr(next + 1));
    } else {
      // No status line: what arrived is the answer itself (or nothing, on an error).
      Document.Write(line + "\r\n");
      ResultCode = 0;
    }
  } while (Sock.LastError() == 0 && ResultCode == 100);

  if (!Headers.empty()) {
    std::vector<std::string> lines;
    for (int count = 0;; ++count) {
      std::string line = Sock.ReadLine(Timeout);
      if (Sock.LastError() != 0 || line.empty()) break;
      if (count == MaxHeaderLines) {
        Sock.SetLastError(WSA_ERR_MSGSIZE);
        break;
      }
      char first = line[0] == '\t' ? ' ' : line[0];
      // A continuation of the previous header line (RFC 1945 section 4.2 folding).
      if (!lines.empty() && (first == ' ' || first == '"' || first == ':' || first == '='))
        lines.back() += " " + Trim(line);
      else
        lines.push_back(line);
    }
    for (std::string& raw : lines) {
      std::string line = TrimRight(raw);
      Headers.push_back(line);
      std::string upper = Upper(line);
      if (StartsWith(upper, "CONTENT-LENGTH:")) {
        FExpectedSize = DecimalOr(HeaderValue(line), -1);
        if (FExpectedSize != -1 && FTransferCoding != TTransferCoding::Chunked)
          FTransferCoding = TTransferCoding::Identity;
      } else if (StartsWith(upper, "CONTENT-TYPE:")) {
        MimeType = HeaderValue(line);
      } else if (StartsWith(upper, "TRANSFER-ENCODING:")) {
        if (Upper(HeaderValue(line)).find("CHUNKED") != std::string::npos)
          FTransferCoding = TTransferCoding::Chunked;
      } else if (StartsWith(upper, FProxyAnswer ? "PROXY-CONNECTION:" : "CONNECTION:") &&
                 upper.find("CLOSE") != std::string::npos) {
        closeAfter = true;
      }
    }
  }
  return Sock.LastError() == 0;
}

bool THttpClient::ReadBody() {
  switch (FTransferCoding) {
    case TTransferCoding::Identity:
      DownloadSize = Clamp32(FExpectedSize);
      return ReadIdentity(FExpectedSize);
    case TTransferCoding::Chunked:
      return ReadChunked();
    case TTransferCoding::Undetermined:
      break;
  }
  return ReadUntilClose();
}

std::uint64_t THttpClient::BodyRoom() const {
  const auto have = static_cast<std::uint64_t>(Document.Size());
  return have >= MaxBodyBytes ? 0 : MaxBodyBytes - have;
}

bool THttpClient::ReadIdentity(std::int64_t size) {
  // A body beyond the limit is refused before any of it is read.
  if (size > 0 && static_cast<std::uint64_t>(size) > BodyRoom()) {
    Sock.SetLastError(WSA_ERR_MSGSIZE);
    return false;
  }
  std::string block;
  while (size > 0) {
    std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(size, kBlock));
    block.clear();
    bool ok = Sock.ReadExact(count, block, Timeout);
    Document.Write(block);
    if (!ok) return false;
    size -= static_cast<std::int64_t>(count);
  }
  return true;
}

bool THttpClient::ReadChunked() {
  for (;;) {
    std::string line;
    do {
      line = Sock.ReadLine(Timeout);
    } while (line.empty() && Sock.LastError() == 0);
    if (Sock.LastError() != 0) return false;
    // The size is read alone; chunk extensions after ';' carry nothing this client needs.
    std::string text = line.substr(0, line.find(' '));
    std::int64_t size = ChunkSize(Trim(text.substr(0, text.find(';'))));
    // A size line that is no number means the framing is lost: the body is incomplete.
    if (size < 0) return false;
    if (size == 0) return true;  // trailer lines after the last chunk are not read
    if (!ReadIdentity(size)) return false;
  }
}

bool THttpClient::ReadUntilClose() {
  for (;;) {
    std::string packet = Sock.ReadAvailable(Timeout);
    if (Sock.LastError() != 0) break;
    if (packet.size() > BodyRoom()) {
      Sock.SetLastError(WSA_ERR_MSGSIZE);
      return false;
    }
    Document.Write(packet);
  }
  // The end of a body without framing is the server closing the connection.
  if (Sock.LastError() != WSA_ERR_CONNRESET) return false;
  Sock.ResetLastError();
  return true;
}

void THttpClient::TakeCookies() {
  for (const std::string& line : Headers) {
    if (!StartsWith(Lower(line), "set-cookie:")) continue;
    std::string pair = line.substr(line.find(':') + 1);
    pair = Trim(pair.substr(0, pair.find(';')));
    std::size_t eq = pair.find('=');
    std::string name = Trim(pair.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trim(pair.substr(eq + 1));
    std::string entry = name;
    entry.append("=").append(value);
    auto same = std::find_if(Cookies.begin(), Cookies.end(),
                             [&](const std::string& c) { return c.substr(0, c.find('=')) == name; });
    if (same != Cookies.end())
      *same = entry;
    else
      Cookies.push_back(entry);
  }
}

}  // namespace velmora
