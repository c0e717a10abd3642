// Loading http:// URLs over a plain socket, on a network thread that hands every step to the
// I/O thread: one GET per load with "Connection: close", headers parsed as they come, the body
// passed on chunk by chunk (Content-Length, chunked or until close). Redirects are reported,
// not followed. A 401 asks the program for credentials on the I/O thread and tries once more
// with what it gives.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstring>

#include "eIoThread.h"
#include "eJournal.h"
#include "eLoaderJob.h"
#include "eStrings.h"
#include "eView.h"

namespace velmora {
namespace {

constexpr DWORD ConnectTimeoutMs = 30000;
constexpr DWORD IdleTimeoutMs = 60000;
constexpr size_t MaxHeaderBytes = 64 * 1024;

struct TUrl {
  std::string host, port = "80", path = "/", user, password;
};

std::string LowerA(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ParseHttpUrl(const std::string& url, TUrl& out) {
  if (LowerA(url.substr(0, 7)) != "http://") return false;
  size_t start = 7, end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string rest = end == std::string::npos ? std::string() : url.substr(end);
  size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.erase(hash);
  // Credentials in the URL (as the view retries after a 401) become a Basic authorization.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = info.find(':');
    out.user = PercentDecode(info.substr(0, colon));
    if (colon != std::string::npos) out.password = PercentDecode(info.substr(colon + 1));
  }
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    out.port = authority.substr(colon + 1);
    authority.erase(colon);
    if (out.port.empty() || out.port.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  if (authority.empty()) return false;
  out.host = authority;
  if (!rest.empty()) out.path = rest[0] == '/' ? rest : "/" + rest;
  // Only printable ASCII may reach the request line: no spaces or line breaks smuggled in.
  for (unsigned char c : out.path + out.host)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

std::string Base64(const std::string& in) {
  static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {T[v >> 18], T[(v >> 12) & 63], T[(v >> 6) & 63], T[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {T[v >> 18], T[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {T[v >> 18], T[(v >> 12) & 63], T[(v >> 6) & 63], '='};
  }
  return out;
}

// One connection; every wait is sliced so that a cancel is noticed within a tenth of a second.
class TConnection {
 public:
  explicit TConnection(TJobState& job) : FJob(job) {
    WSADATA d;
    FWsa = WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }
  ~TConnection() {
    if (FSock != INVALID_SOCKET) closesocket(FSock);
    if (FWsa) WSACleanup();
  }

  bool Connect(const TUrl& url) {
    if (!FWsa) return false;
    addrinfo hints{}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    if (getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list) != 0) return false;
    bool ok = false;
    for (addrinfo* a = list; a && !ok && !FJob.cancelled; a = a->ai_next) {
      FSock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (FSock == INVALID_SOCKET) continue;
      u_long nb = 1;
      ioctlsocket(FSock, FIONBIO, &nb);
      if (connect(FSock, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ||
          WSAGetLastError() == WSAEWOULDBLOCK) {
        ok = WaitWritable();
      }
      if (!ok) {
        closesocket(FSock);
        FSock = INVALID_SOCKET;
      }
    }
    freeaddrinfo(list);
    return ok;
  }

  bool SendAll(const std::string& data) {
    size_t sent = 0;
    DWORD start = GetTickCount();
    while (sent < data.size()) {
      if (FJob.cancelled || GetTickCount() - start > IdleTimeoutMs) return false;
      int n = send(FSock, data.data() + sent, static_cast<int>(data.size() - sent), 0);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        WaitWritable();
      } else {
        return false;
      }
    }
    return true;
  }

  // Some bytes; 0 at the end of the stream; -1 on error, cancel or silence.
  int Receive(char* buf, int size) {
    DWORD start = GetTickCount();
    for (;;) {
      if (FJob.cancelled) return -1;
      int n = recv(FSock, buf, size, 0);
      if (n >= 0) return n;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
      if (GetTickCount() - start > IdleTimeoutMs) return -1;
      fd_set r;
      FD_ZERO(&r);
      FD_SET(FSock, &r);
      timeval tv{0, 100000};
      select(0, &r, nullptr, nullptr, &tv);
    }
  }

 private:
  bool WaitWritable() {
    DWORD start = GetTickCount();
    while (!FJob.cancelled && GetTickCount() - start < ConnectTimeoutMs) {
      fd_set w, e;
      FD_ZERO(&w);
      FD_ZERO(&e);
      FD_SET(FSock, &w);
      FD_SET(FSock, &e);
      timeval tv{0, 100000};
      int n = select(0, nullptr, &w, &e, &tv);
      if (n < 0 || FD_ISSET(FSock, &e)) return false;
      if (n > 0 && FD_ISSET(FSock, &w)) return true;
    }
    return false;
  }

  TJobState& FJob;
  bool FWsa = false;
  SOCKET FSock = INVALID_SOCKET;
};

bool ParseHead(const std::string& head, TLoadResponse& r, bool& chunked) {
  size_t eol = head.find("\r\n");
  std::string status = head.substr(0, eol);
  if (status.compare(0, 5, "HTTP/") != 0) return false;
  size_t sp = status.find(' ');
  if (sp == std::string::npos) return false;
  r.status = std::atoi(status.c_str() + sp + 1);
  if (r.status < 100 || r.status > 999) return false;
  size_t sp2 = status.find(' ', sp + 1);
  r.statusText = sp2 == std::string::npos ? std::string() : status.substr(sp2 + 1);
  chunked = false;
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    r.headers.emplace_back(name, value);
    std::string lname = LowerA(name);
    if (lname == "content-type") {
      r.mimeType = LowerA(Trim(value.substr(0, value.find(';'))));
    } else if (lname == "content-length") {
      char* end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      if (end && *end == '\0' && n >= 0) r.contentLength = n;
    } else if (lname == "content-disposition") {
      r.contentDisposition = value;
    } else if (lname == "transfer-encoding") {
      chunked = LowerA(value).find("chunked") != std::string::npos;
    }
  }
  if (chunked) r.contentLength = -1;  // the length header does not count with chunked coding
  return true;
}

// What a network thread has read goes to the I/O thread, which passes it on as every load's
// steps are. At most a few hand-offs wait at once: an I/O thread held up by the program holds
// the network up too, as with the real engine.
class TIoSink {
 public:
  explicit TIoSink(std::shared_ptr<TJobState> job) : FJob(std::move(job)) {}
  void Response(const TLoadResponse& r) {
    Hand([j = FJob, r] { j->PostResponse(r); });
  }
  void Data(std::string chunk) {
    Hand([j = FJob, chunk = std::move(chunk)]() mutable { j->PostData(std::move(chunk)); });
  }
  void Done(bool complete) {
    Hand([j = FJob, complete] { j->PostDone(complete); });
  }

 private:
  static constexpr int MaxInFlight = 8;
  void Hand(std::function<void()> step) {
    while (FJob->inFlight.load() >= MaxInFlight && !FJob->cancelled) FJob->WaitWake(100);
    if (FJob->cancelled) return;
    ++FJob->inFlight;
    PostToIoThread([j = FJob, step = std::move(step)] {
      --j->inFlight;
      SetEvent(j->wake);
      step();
    });
  }
  std::shared_ptr<TJobState> FJob;
};

// A 401's challenge: the scheme and realm of WWW-Authenticate.
void ParseChallenge(const TLoadResponse& r, std::u16string& scheme, std::u16string& realm) {
  scheme = u"basic";
  for (const auto& [name, value] : r.headers) {
    if (LowerA(name) != "www-authenticate") continue;
    scheme = Utf8ToU16(LowerA(value.substr(0, value.find(' '))));
    size_t at = LowerA(value).find("realm=\"");
    if (at != std::string::npos) {
      size_t e = value.find('"', at + 7);
      realm = Utf8ToU16(value.substr(at + 7, e == std::string::npos ? std::string::npos : e - at - 7));
    }
    return;
  }
}

// Asks the program's request handler for credentials, on the I/O thread (where the real
// engine calls get_request_handler and get_auth_credentials). The network thread waits, up to a
// minute and never past a cancel. True with a user name to try.
bool AskCredentials(const std::shared_ptr<TJobState>& job, const TUrl& url, const TLoadResponse& r,
                    std::u16string& user, std::u16string& password) {
  struct TAsk {
    HANDLE Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int Result = 0;
    std::u16string User, Password;
    ~TAsk() { CloseHandle(Done); }
  };
  auto ask = std::make_shared<TAsk>();
  std::u16string scheme, realm;
  ParseChallenge(r, scheme, realm);
  const std::u16string host = Utf8ToU16(url.host);
  const int port = std::atoi(url.port.c_str());
  PostToIoThread([job, ask, host, port, scheme, realm] {
    auto getRequestHandler = Method(job->client, &cef_client_t::get_request_handler);
    TRef<cef_request_handler_t> handler = TRef<cef_request_handler_t>::Adopt(
        getRequestHandler ? getRequestHandler(job->client.Get()) : nullptr);
    cef_string_t u{}, p{};
    if (auto fn = Method(handler, &cef_request_handler_t::get_auth_credentials)) {
      ask->Result = fn(handler.Get(), job->browser.NewRef(), 0, TCefStr(host).Get(), port,
                       TCefStr(realm).Get(), TCefStr(scheme).Get(), &u, &p);
    }
    Journal("event get_auth_credentials result=" + std::to_string(ask->Result));
    ask->User = ToU16(&u);
    ask->Password = ToU16(&p);
    for (cef_string_t* s : {&u, &p})
      if (s->dtor && s->str) s->dtor(s->str);
    handler.Reset();
    SetEvent(ask->Done);
  });
  DWORD start = GetTickCount();
  while (WaitForSingleObject(ask->Done, 100) != WAIT_OBJECT_0) {
    if (job->cancelled || GetTickCount() - start > 60000) return false;
  }
  if (!ask->Result || ask->User.empty()) return false;
  user = ask->User;
  password = ask->Password;
  return true;
}

// One exchange on a connection: request, head, body handed to the sink. 0 when the body was
// passed on (complete or not, in `complete`), 1 for a 401 that the program answered with
// credentials (in url, to try again), -1 when it failed before a head.
int Exchange(const std::shared_ptr<TJobState>& job, TIoSink& sink, TUrl& url, bool mayAsk, bool& complete) {
  TConnection c(*job);
  std::string request =
      "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host + (url.port == "80" ? "" : ":" + url.port) +
      "\r\nAccept: */*\r\nUser-Agent: Mozilla/5.0 (Windows) engine/1\r\nConnection: close\r\n";
  if (!url.user.empty() || !url.password.empty())
    request += "Authorization: Basic " + Base64(url.user + ":" + url.password) + "\r\n";
  request += "\r\n";
  if (!c.Connect(url) || !c.SendAll(request)) {
    if (!job->cancelled) Journal("load failed: no connection url=" + UrlForJournal(job->url));
    return -1;
  }

  std::string buf;
  char block[16384];
  size_t headEnd;
  for (;;) {
    headEnd = buf.find("\r\n\r\n");
    if (headEnd != std::string::npos) break;
    if (buf.size() > MaxHeaderBytes) break;
    int n = c.Receive(block, sizeof block);
    if (n <= 0) break;
    buf.append(block, static_cast<size_t>(n));
  }
  TLoadResponse r;
  bool chunked = false;
  if (headEnd == std::string::npos || !ParseHead(buf.substr(0, headEnd), r, chunked)) return -1;
  std::u16string user, password;
  if (r.status == 401 && mayAsk && job->client && AskCredentials(job, url, r, user, password)) {
    url.user = U16ToUtf8(user);
    url.password = U16ToUtf8(password);
    return 1;
  }
  sink.Response(r);
  std::string body = buf.substr(headEnd + 4);

  complete = false;
  if (!chunked) {
    int64_t got = 0;
    for (;;) {
      if (r.contentLength >= 0 && got + static_cast<int64_t>(body.size()) > r.contentLength)
        body.resize(static_cast<size_t>(r.contentLength - got));  // bytes past the length are not the body
      if (!body.empty()) {
        got += static_cast<int64_t>(body.size());
        sink.Data(std::move(body));
        body.clear();
      }
      if (r.contentLength >= 0 && got >= r.contentLength) {
        complete = true;
        break;
      }
      int n = c.Receive(block, sizeof block);
      if (n == 0) complete = r.contentLength < 0;  // closed: the end, unless a length was promised
      if (n <= 0) break;
      body.assign(block, static_cast<size_t>(n));
    }
    return 0;
  }
  // Chunked coding: size line, data, CRLF; a zero size ends the body (trailers ignored).
  std::string pending = std::move(body);
  auto more = [&]() {
    int n = c.Receive(block, sizeof block);
    if (n <= 0) return false;
    pending.append(block, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    size_t eol;
    while ((eol = pending.find("\r\n")) == std::string::npos)
      if (pending.size() > 1024 || !more()) return 0;
    std::string sizeLine = pending.substr(0, eol);
    char* end = nullptr;
    unsigned long long size = std::strtoull(sizeLine.c_str(), &end, 16);
    // A size line must start with hex digits (extensions after ';' are ignored): anything
    // else means the stream is not what it claims, and the body is broken off.
    if (end == sizeLine.c_str() || (*end != '\0' && *end != ';' && *end != ' ')) return 0;
    pending.erase(0, eol + 2);
    if (size == 0) {
      complete = true;
      return 0;
    }
    while (size > 0) {
      if (pending.empty() && !more()) return 0;
      size_t take = static_cast<size_t>(std::min<unsigned long long>(size, pending.size()));
      sink.Data(pending.substr(0, take));
      pending.erase(0, take);
      size -= take;
    }
    while (pending.size() < 2)
      if (!more()) return 0;
    pending.erase(0, 2);
  }
}

}  // namespace

void LoadHttp(const std::shared_ptr<TJobState>& job) {
  TIoSink sink(job);
  TUrl url;
  if (!ParseHttpUrl(U16ToUtf8(job->url), url)) {
    Journal("load failed: bad url=" + UrlForJournal(job->url));
    sink.Done(false);
    return;
  }
  // Credentials in the URL are sent at once; otherwise a 401 may ask the program once.
  bool mayAsk = url.user.empty() && url.password.empty();
  bool complete = false;
  int result;
  while ((result = Exchange(job, sink, url, mayAsk, complete)) == 1) mayAsk = false;
  sink.Done(result == 0 && complete);
}

}  // namespace velmora
