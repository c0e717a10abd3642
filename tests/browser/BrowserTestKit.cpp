// Journal reading, the loopback HTTP server and the recording scheme handler.
#include "BrowserTestKit.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::test {

std::string Utf8(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r += c < 0x80 ? static_cast<char>(c) : '?';
  return r;
}

// ---- journal -----------------------------------------------------------------------------

namespace {
std::string GJournalPath;
}

// Deletes any journal left from before, so Count and Find see only lines written after this call,
// and puts the full path in VELMORA_ENGINE_JOURNAL.
void TJournal::Start(const std::string& fileName) {
  char dir[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, dir);
  GJournalPath = std::string(dir) + "\\" + fileName;
  DeleteFileA(GJournalPath.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", GJournalPath.c_str());
}

std::string TJournal::Path() {
  return GJournalPath;
}

std::vector<std::string> TJournal::Lines() {
  std::vector<std::string> lines;
  // All three sharing modes let the file be read while Note or another writer holds it open; a
  // journal not yet made reads as no lines.
  HANDLE f =
      CreateFileA(GJournalPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return lines;
  std::string all;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) all.append(buf, got);
  CloseHandle(f);
  std::istringstream in(all);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> TJournal::Matching(const std::string& part) {
  std::vector<std::string> r;
  for (auto& l : Lines())
    if (l.find(part) != std::string::npos) r.push_back(l);
  return r;
}

size_t TJournal::Count(const std::string& part) {
  return Matching(part).size();
}

long TJournal::Find(const std::string& part, long from) {
  auto lines = Lines();
  for (long i = from < 0 ? 0 : from; i < static_cast<long>(lines.size()); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  return -1;
}

void TJournal::Note(const std::string& text) {
  // Lines have the shape "[T<thread id> <tag>] text", the shape ThreadTag and ThreadId read back:
  // "[T1234 test] hi" gives tag "test" and id 1234.
  std::string line = "[T" + std::to_string(GetCurrentThreadId()) + " test] " + text + "\n";
  HANDLE f =
      CreateFileA(GJournalPath.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
}

// Returns the text between the first space and the first ']', or empty when either is missing or
// ']' comes first.
std::string TJournal::ThreadTag(const std::string& line) {
  size_t sp = line.find(' ');
  size_t end = line.find(']');
  if (sp == std::string::npos || end == std::string::npos || end < sp) return "";
  return line.substr(sp + 1, end - sp - 1);
}

DWORD TJournal::ThreadId(const std::string& line) {
  // strtoul stops at the first non-digit, so "[T42 x]" gives 42; lines without the "[T" prefix
  // give 0.
  if (line.size() < 3 || line[0] != '[' || line[1] != 'T') return 0;
  return static_cast<DWORD>(std::strtoul(line.c_str() + 2, nullptr, 10));
}

// ---- HTTP server -------------------------------------------------------------------------

THttpServer::THttpServer(std::map<std::string, TPage> pages) : FPages(std::move(pages)) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back into FPort, which Url uses.
  addr.sin_port = 0;
  bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  listen(FListen, 16);
  FThread = std::thread([this] { Serve(); });
}

THttpServer::~THttpServer() {
  // FStop is set before the listening socket is closed; the close makes a waiting accept fail,
  // which breaks Serve's loop so the join can return.
  FStop = true;
  closesocket(FListen);
  if (FThread.joinable()) FThread.join();
  WSACleanup();
}

std::u16string THttpServer::Url(const std::string& path) const {
  std::string u = "http://127.0.0.1:" + std::to_string(FPort) + path;
  return std::u16string(u.begin(), u.end());
}

std::vector<std::string> THttpServer::Requests() {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

// Serves one connection at a time: reads up to the blank line after the headers (any body is
// ignored), records the request line, answers, then closes.
void THttpServer::Serve() {
  while (!FStop) {
    SOCKET c = accept(FListen, nullptr, nullptr);
    if (c == INVALID_SOCKET) break;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, n);
    }
    std::string line = req.substr(0, req.find("\r\n"));
    {
      std::lock_guard<std::mutex> lock(FLock);
      FRequests.push_back(line);
    }
    std::string path;
    size_t a = line.find(' ');
    // The path is the second space-separated field, so "GET /a HTTP/1.1" gives "/a"; a line with
    // fewer than two spaces leaves it empty.
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b != std::string::npos) path = line.substr(a + 1, b - a - 1);
    std::string auth;
    size_t h = req.find("\r\nAuthorization: ");
    if (h != std::string::npos) {
      // 17 is the length of "\r\nAuthorization: ", so auth holds only the header's value.
      size_t s = h + 17;
      auth = req.substr(s, req.find("\r\n", s) - s);
    }
    TPage page;
    auto it = FPages.find(path);
    if (it == FPages.end()) {
      page.Status = 404;
      page.Body = "<html><head><title>Not Found</title></head><body>no such page</body></html>";
    } else {
      // A Dynamic page is built afresh for each request from the Authorization value; otherwise
      // the stored page is copied.
      page = it->second.Dynamic ? it->second.Dynamic(auth) : it->second;
    }
    if (page.DelayMs) Sleep(page.DelayMs);
    // Only 200 and 401 get their own reason phrase; every other status is sent with "Not Found".
    std::string reason = page.Status == 200 ? "OK" : page.Status == 401 ? "Unauthorized" : "Not Found";
    std::string out = "HTTP/1.1 " + std::to_string(page.Status) + " " + reason +
                      "\r\nContent-Type: " + page.ContentType +
                      "\r\nContent-Length: " + std::to_string(page.Body.size()) + "\r\nConnection: close\r\n";
    for (auto& x : page.Headers) out += x + "\r\n";
    out += "\r\n" + page.Body;
    send(c, out.data(), static_cast<int>(out.size()), 0);
    // Sending is shut down and the client's side read until it closes, since closing a socket with
    // unread incoming data can reset the connection and lose the response.
    shutdown(c, SD_SEND);
    while (recv(c, buf, sizeof buf, 0) > 0) {
    }
    closesocket(c);
  }
}

// ---- scheme handler ----------------------------------------------------------------------

void TSchemeRecord::Add(const std::string& op) {
  // Each call is stored with the calling thread's id, so tests can check which thread ran each
  // handler method.
  std::lock_guard<std::mutex> lock(Lock);
  Calls.emplace_back(op, GetCurrentThreadId());
}

std::vector<std::pair<std::string, DWORD>> TSchemeRecord::Snapshot() {
  std::lock_guard<std::mutex> lock(Lock);
  return Calls;
}

TRecordingSchemeHandler::TRecordingSchemeHandler(bool runOnMainThread, const UString& scheme,
                                                 const ICefBrowser& browser, const ICefRequest& request,
                                                 TSchemeRecord& record, std::string body, bool stall)
    : TCefSchemeHandlerOwn(runOnMainThread, scheme, browser, request),
      FRecord(record),
      FBody(std::move(body)),
      FStall(stall) {
  // Live counts handlers that exist now (the destructor lowers it); Created counts every handler
  // ever made.
  ++FRecord.Live;
  ++FRecord.Created;
}

TRecordingSchemeHandler::~TRecordingSchemeHandler() {
  --FRecord.Live;
}

bool TRecordingSchemeHandler::ProcessRequest(const ICefRequest& request,
                                             const ICefSchemeHandlerCallback& callback) {
  FRecord.Add("ProcessRequest");
  TJournal::Note("handler ProcessRequest url=" + Utf8(request.GetUrl()));
  callback.HeadersAvailable();
  return true;
}

void TRecordingSchemeHandler::GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                                                 UString& redirectUrl) {
  FRecord.Add("GetResponseHeaders");
  TJournal::Note("handler GetResponseHeaders");
  response.SetStatus(200);
  response.SetStatusText(u"OK");
  response.SetMimeType(u"text/html");
  // A stalling handler announces 1000 bytes more than its body, so the response is never complete.
  responseLength = static_cast<int64_t>(FBody.size()) + (FStall ? 1000 : 0);
}

bool TRecordingSchemeHandler::ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                                           const ICefSchemeHandlerCallback&) {
  FRecord.Add("ReadResponse");
  TJournal::Note("handler ReadResponse");
  // FOffset never passes the body's size, so n is what remains, clipped to bytesToRead: a
  // 2500-byte body read 1024 at a time gives 1024, 1024, 452, then 0.
  size_t n = FBody.size() - FOffset;
  if (n > static_cast<size_t>(bytesToRead)) n = static_cast<size_t>(bytesToRead);
  std::memcpy(dataOut, FBody.data() + FOffset, n);
  FOffset += n;
  bytesRead = static_cast<int32_t>(n);
  if (n > 0) return true;
  // With nothing left, false ends the response, while a stalling handler returns true with no
  // bytes.
  return FStall;  // stalled: more is promised but never comes
}

void TRecordingSchemeHandler::Cancel() {
  // Records whether Cancelled() was already true when the engine called Cancel.
  FRecord.Add(Cancelled() ? "Cancel(marked)" : "Cancel(unmarked)");
  FRecord.CancelledSeen = true;
  TJournal::Note("handler Cancel");
}

}  // namespace velmora::test
