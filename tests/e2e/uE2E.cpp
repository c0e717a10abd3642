// The end-to-end harness: loopback service, program process, window and journal helpers.
#include "uE2E.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// Starts Winsock 2.2 once for the whole test process before any socket in this file is made; the
// destructor of the single file-scope instance below calls WSACleanup at process end.
struct TWinsock {
  TWinsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~TWinsock() { WSACleanup(); }
};
TWinsock GWinsock;

// Lowercases each byte through an unsigned char cast, because tolower on a negative char value is
// undefined; Serve uses it to key header names case-insensitively.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// send may take fewer bytes than offered, so this loops until every byte is out; a zero or error
// result returns false and leaves the rest unsent.
bool SendAll(SOCKET s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reason phrase for the status line; codes not listed get the generic word "Status".
std::string StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Builds an HTTP/1.0 answer as one packet: status line, Content-Type, Content-Length from
// body.size(), extraHeaders inserted verbatim (each header must end in CRLF), Connection: close,
// blank line, body. Example: body "hi", status 200 gives "HTTP/1.0 200 OK\r\n...Content-Length:
// 2\r\n...\r\n\r\nhi".
TAnswer TAnswer::Bytes(const std::string& body, const std::string& contentType, int status,
                       const std::string& extraHeaders) {
  std::ostringstream head;
  head << "HTTP/1.0 " << status << " " << StatusText(status) << "\r\n"
       << "Content-Type: " << contentType << "\r\n"
       << "Content-Length: " << body.size() << "\r\n"
       << extraHeaders << "Connection: close\r\n\r\n";
  TAnswer a;
  // Serve sends each element of Packets with its own SendAll, so a single element means head and
  // body leave together.
  a.Packets.push_back(head.str() + body);
  return a;
}

TAnswer TAnswer::Html(const std::string& body, int status, const std::string& extraHeaders) {
  return Bytes(body, "text/html; charset=utf-8", status, extraHeaders);
}

// Stopping here joins the accept thread and every worker before the members they use are
// destroyed; Stop returns at once if the service never started.
TTestService::~TTestService() {
  Stop();
}

namespace {

// Whether something accepts connections on the loopback port.
bool SomeoneListens(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect: success means some listener holds the port, refusal means it is free.
  bool answered = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return answered;
}

SOCKET Listen(int port, bool reuse) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL on = TRUE;
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

int TTestService::Start(int port) {
  // The port must be ours alone: with address reuse a second listener on it could share the
  // program's connections. Reuse is asked for only when nobody listens, so that the closed
  // connections of an earlier session (TIME_WAIT) do not keep the port from us.
  SOCKET s = Listen(port, false);
  // Port 0 lets the system pick any free port, so the reuse retry is only for a fixed port.
  // Example: port 8080 left in TIME_WAIT fails the first Listen, nobody answers a connect, and the
  // second Listen with reuse succeeds.
  if (s == INVALID_SOCKET && port != 0 && !SomeoneListens(port)) s = Listen(port, true);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr{};
  int len = sizeof addr;
  // Reads the port actually bound, which differs from the argument when port 0 was asked for.
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  FListen = s;
  // FListen and FStopping are set before the thread starts so AcceptLoop sees a live socket; a
  // return of 0 means no port was taken.
  FStopping = false;
  FAcceptThread = std::thread([this] { AcceptLoop(); });
  return FPort;
}

void TTestService::Stop() {
  // The all-ones value marks "not listening" and is stored again below, so a second Stop returns
  // at once.
  if (FListen == ~uintptr_t(0)) return;
  // Set before closing, so the accept that fails because of the close is read as shutdown rather
  // than retried.
  FStopping = true;
  closesocket(static_cast<SOCKET>(FListen));
  FListen = ~uintptr_t(0);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  // Workers are swapped out under the lock and joined outside it, because Serve takes FLock to
  // record requests and find routes and would block on a join held under it.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(FLock);
    workers.swap(FWorkers);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
}

// Adds or replaces the handler for an exact path; a key ending in '*' is a prefix route, matched
// in Answer. Locked because workers read FRoutes at the same time.
void TTestService::Route(const std::string& path, TRoute route) {
  std::lock_guard<std::mutex> g(FLock);
  FRoutes[path] = std::move(route);
}

// Returns a copy taken under the lock, so callers can iterate while workers keep appending.
std::vector<TRequest> TTestService::Requests() const {
  std::lock_guard<std::mutex> g(FLock);
  return FRequests;
}

// Compares against Path, which has the query removed, so a request for "/a?x=1" counts for "/a".
std::vector<TRequest> TTestService::RequestsFor(const std::string& path) const {
  std::vector<TRequest> out;
  for (auto& r : Requests())
    if (r.Path == path) out.push_back(r);
  return out;
}

bool TTestService::WaitForRequests(const std::string& path, size_t count, DWORD timeoutMs) const {
  // Polls through WaitUntil, so the timeout is scaled; true once at least count requests for path
  // are recorded.
  return WaitUntil([&] { return RequestsFor(path).size() >= count; }, timeoutMs);
}

// One thread per connection. A failed accept while running is retried after 5 ms; one after Stop
// closed the socket ends the loop. Threads are kept in FWorkers rather than detached so Stop can
// join them.
void TTestService::AcceptLoop() {
  while (!FStopping) {
    SOCKET c = accept(static_cast<SOCKET>(FListen), nullptr, nullptr);
    if (c == INVALID_SOCKET) {
      if (FStopping) break;
      Sleep(5);
      continue;
    }
    std::lock_guard<std::mutex> g(FLock);
    FWorkers.emplace_back([this, c] { Serve(static_cast<uintptr_t>(c)); });
  }
}

// An exact path wins; otherwise the longest '*' prefix does. Example: routes "/a*" and "/a/b*"
// with path "/a/b/c" give prefixes of length 2 and 4, and the 4 wins. A lone "*" has an empty
// prefix and matches every path. The route is copied out and called after the lock is released, so
// a handler may call Route or Requests.
TAnswer TTestService::Answer(const TRequest& req) {
  TRoute route;
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FRoutes.find(req.Path);
    if (it != FRoutes.end()) {
      route = it->second;
    } else {
      size_t best = 0;
      for (auto& [p, r] : FRoutes) {
        if (p.empty() || p.back() != '*') continue;
        std::string prefix = p.substr(0, p.size() - 1);
        if (req.Path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
          best = prefix.size();
          route = r;
        }
      }
    }
  }
  // No route matched: a small HTML 404.
  if (!route) return TAnswer::Html("<html><body>not here</body></html>", 404);
  return route(req);
}

// Reads until the blank line ending the head, parses request line and headers, reads the body by
// Content-Length, records the request, then answers and closes. If the client closes before a full
// head arrives, nothing is recorded. Recvs counts the recv calls that carried data, showing how
// the request arrived in pieces.
void TTestService::Serve(uintptr_t sockValue) {
  SOCKET s = static_cast<SOCKET>(sockValue);
  TRequest req;
  std::string data;
  char buf[65536];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      closesocket(s);
      return;
    }
    ++req.Recvs;
    data.append(buf, static_cast<size_t>(n));
    headEnd = data.find("\r\n\r\n");
  }
  // The tick is taken once the whole head has arrived, before any body bytes still to come.
  req.Tick = GetTickCount();
  std::istringstream head(data.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream rl(line);
  // Example: "GET /x?y=1 HTTP/1.1" gives Method "GET", Target "/x?y=1" and Path "/x".
  rl >> req.Method >> req.Target;
  req.Path = req.Target.substr(0, req.Target.find('?'));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // Only leading spaces of the value are trimmed; a repeated header keeps just its last value.
    value.erase(0, value.find_first_not_of(' '));
    req.Headers[Lower(line.substr(0, colon))] = value;
  }
  size_t want = 0;
  // Without Content-Length want stays 0 and the body is whatever came in with the head.
  if (auto it = req.Headers.find("content-length"); it != req.Headers.end()) want = std::stoul(it->second);
  // The 4 skips the CRLFCRLF. Example: headEnd 100 and Content-Length 10 need 114 bytes in all. A
  // close before that leaves a short body.
  while (data.size() < headEnd + 4 + want) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    ++req.Recvs;
    data.append(buf, static_cast<size_t>(n));
  }
  req.Raw = data;
  // Body holds everything after the head, which can be more than Content-Length if the client sent
  // more in the same reads.
  req.Body = data.substr(headEnd + 4);
  {
    // Recorded before the answer is computed, so a test waiting on the request sees it even while
    // a slow route is still running.
    std::lock_guard<std::mutex> g(FLock);
    FRequests.push_back(req);
  }
  TAnswer answer = Answer(req);
  for (size_t i = 0; i < answer.Packets.size(); ++i) {
    // The first packet goes at once; before each later one the worker sleeps PauseMs and then
    // calls BeforePacket with that packet's index. A failed send drops the remaining packets.
    if (i > 0 && answer.PauseMs) Sleep(answer.PauseMs);
    if (i > 0 && answer.BeforePacket) answer.BeforePacket(i);
    if (!SendAll(s, answer.Packets[i])) break;
  }
  // HangMs keeps the connection open after the last packet, before the half-close.
  if (answer.HangMs) Sleep(answer.HangMs);
  // SD_SEND sends the end of stream, which ends a close-delimited HTTP/1.0 body for the client.
  shutdown(s, SD_SEND);
  // Drain what the client still sends so that closing does not reset the connection early.
  u_long nb = 1;
  ioctlsocket(s, FIONBIO, &nb);
  // Non-blocking drain of at most 50 reads, sleeping 10 ms after each empty one; it stops at the
  // client's orderly close or a real error, and what it reads is thrown away.
  for (int i = 0; i < 50; ++i) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) break;
      Sleep(10);
    }
  }
  closesocket(s);
}

// ---------------------------------------------------------------------------------------------

std::string ProgramPath() {
  // Path of the program under test, given to the build as a macro.
  return VELMORA_E2E_PROGRAM;
}
// The real-engine lane runs the same tests with another libcef.dll (the adapter in front of
// the real engine), named with its browser window's class in the environment.
static std::string EnvOr(const char* name, const char* fallback) {
  char buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // A set value that fits in the buffer is used; an unset or empty variable, or one too long (the
  // call then returns the size it needs), gives the fallback.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string(fallback);
}

std::string EnginePath() {
  return EnvOr("VELMORA_E2E_ENGINE", VELMORA_E2E_ENGINE);
}

bool RealEngineLane() {
  // True only when VELMORA_E2E_ENGINE is set to a non-empty value.
  return !EnvOr("VELMORA_E2E_ENGINE", "").empty();
}

std::string EngineViewClass() {
  return EnvOr("VELMORA_E2E_VIEW_CLASS", "VelmoraEngineView");
}

#ifndef VELMORA_E2E_TIME_SCALE
// Both factors default to 1, leaving every timeout as written unless the build defines them.
#define VELMORA_E2E_TIME_SCALE 1
#endif
#ifndef VELMORA_E2E_QUIET_SCALE
#define VELMORA_E2E_QUIET_SCALE 1
#endif

// Two separate factors: Scaled lengthens waits for something to happen, QuietScaled the waits that
// check nothing happens, so one can grow without the other.
DWORD Scaled(DWORD timeoutMs) {
  return timeoutMs * VELMORA_E2E_TIME_SCALE;
}
DWORD QuietScaled(DWORD timeoutMs) {
  return timeoutMs * VELMORA_E2E_QUIET_SCALE;
}

std::string ExitCodeText(DWORD code) {
  // Values below 0xC0000000 are plain exit codes printed in decimal, e.g. 3 gives "3";
  // error-severity status values print as eight hex digits with a name, e.g. "0xC0000005 (access
  // violation)", or "exception" when not in the table.
  if (code < 0xC0000000u) return std::to_string(code);
  static const std::map<DWORD, const char*> names = {
      {0xC0000005u, "access violation"},          {0xC000001Du, "illegal instruction"},
      {0xC0000094u, "integer division by zero"},  {0xC00000FDu, "stack overflow"},
      {0xC0000409u, "stack buffer overrun"},      {0xC0000374u, "heap corruption"},
      {0xC0000135u, "a DLL was not found"},       {0xC0000139u, "an entry point was not found"},
      {0xC0000142u, "DLL initialisation failed"}, {0xC000013Au, "ended by Ctrl+C"},
      {0xC0000096u, "privileged instruction"},    {0xC0000025u, "non-continuable exception"},
  };
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  auto it = names.find(code);
  return std::string(hex) + " (" + (it != names.end() ? it->second : "exception") + ")";
}

TTempDir::TTempDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  static std::atomic<int> counter{0};
  // The process id alone may be one that an ended test process had, whose folder was not
  // removed: the start time and creating the folder ourselves make the directory ours.
  const std::string stamp = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  // CreateDirectoryA fails when the folder already exists, so the counter is bumped until a new
  // folder is made; the atomic counter also keeps names apart among TTempDir objects of this
  // process.
  for (;;) {
    std::string p = std::string(base) + "velmora-e2e-" + stamp + "-" + std::to_string(counter++);
    if (CreateDirectoryA(p.c_str(), nullptr)) {
      FPath = p;
      break;
    }
  }
}

// Depth-first removal: attributes are reset first so read-only files can be deleted, and each
// directory is removed after its contents. Failures are ignored.
static void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = dir + "\\" + name;
      SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full);
      else
        DeleteFileA(full.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

TTempDir::~TTempDir() {
  if (!FPath.empty()) RemoveTree(FPath);
}

bool CopyInto(const std::string& source, const std::string& targetDir, const std::string& name) {
  std::string target = name;
  // An empty name keeps the source's file name after the last slash or backslash; with neither,
  // npos + 1 wraps to 0 and the whole string is used.
  if (target.empty()) target = source.substr(source.find_last_of("\\/") + 1);
  // FALSE overwrites an existing target; on failure GetLastError holds CopyFileA's error, which
  // TVelmora reports.
  return CopyFileA(source.c_str(), (targetDir + "\\" + target).c_str(), FALSE) != 0;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // True only if the stream was opened and the write went through.
  return static_cast<bool>(f);
}

bool FileExists(const std::string& path) {
  // True for directories as well as files.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Copies the program in as Velmora.exe and, unless withoutEngine, the engine as libcef.dll next to
// it, so the program loads that DLL from its own folder. Only the first failure is kept; later
// copies are skipped and Start then refuses.
TVelmora::TVelmora(const std::string& dir, bool withoutEngine) : FDir(dir) {
  auto copy = [&](const std::string& source, const char* name) {
    if (!FStartError.empty() || CopyInto(source, dir, name)) return;
    // Read right after CopyInto so nothing else overwrites the copy's error.
    DWORD error = GetLastError();
    FStartError = "copying " + source + " into " + dir + " failed: " + SystemMessage(error) + " (" +
                  std::to_string(error) + ")";
  };
  copy(ProgramPath(), "Velmora.exe");
  if (!withoutEngine) copy(EnginePath(), "libcef.dll");
}

TVelmora::~TVelmora() {
  // A still-running program is ended before the CreateProcess handles are closed.
  if (Running()) Kill();
  if (FInfo.hProcess) CloseHandle(FInfo.hProcess);
  if (FInfo.hThread) CloseHandle(FInfo.hThread);
}

bool TVelmora::Start() {
  if (!FStartError.empty()) return false;
  // The child inherits this process's environment because CreateProcessA gets a null environment
  // block, so the journal path and TEMP/TMP are set here and restored after the call.
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", JournalPath().c_str());
  // A temporary folder of its own, so that a test sees the program's temporary files only.
  CreateDirectoryA(TempDir().c_str(), nullptr);
  // Old values are saved so they can be put back; a variable that was absent is deleted again by
  // passing nullptr.
  char oldTemp[MAX_PATH + 1] = {}, oldTmp[MAX_PATH + 1] = {};
  const bool hadTemp = GetEnvironmentVariableA("TEMP", oldTemp, sizeof oldTemp) > 0;
  const bool hadTmp = GetEnvironmentVariableA("TMP", oldTmp, sizeof oldTmp) > 0;
  SetEnvironmentVariableA("TEMP", TempDir().c_str());
  SetEnvironmentVariableA("TMP", TempDir().c_str());
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // The quoted path is the whole command line; CreateProcessA may write into that buffer, hence
  // the non-const data(). The working directory is the copy folder.
  std::string cmd = "\"" + ExePath() + "\"";
  BOOL ok = CreateProcessA(ExePath().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, FDir.c_str(),
                           &si, &FInfo);
  // Captured before the SetEnvironmentVariableA calls can replace the last error.
  DWORD error = GetLastError();
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", nullptr);
  SetEnvironmentVariableA("TEMP", hadTemp ? oldTemp : nullptr);
  SetEnvironmentVariableA("TMP", hadTmp ? oldTmp : nullptr);
  if (!ok)
    FStartError = "CreateProcess " + ExePath() + " failed: " + SystemMessage(error) + " (" +
                  std::to_string(error) + ")";
  return ok != 0;
}

std::string TVelmora::Fate() const {
  // Empty while the program runs or before it was started.
  if (!FInfo.hProcess || Running()) return "";
  DWORD code = 0;
  GetExitCodeProcess(FInfo.hProcess, &code);
  return "the program ended with exit code " + ExitCodeText(code);
}

bool TVelmora::Running() const {
  // A zero-timeout wait that times out means the process handle is not signalled yet, i.e. the
  // process still runs.
  return FInfo.hProcess && WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT;
}

// Waits in 10 ms steps, dispatching this thread's messages meanwhile; returns the exit code, or -1
// if never started or the scaled timeout passes.
int TVelmora::WaitExit(DWORD timeoutMs) {
  if (!FInfo.hProcess) return -1;
  DWORD start = GetTickCount();
  timeoutMs = Scaled(timeoutMs);
  while (WaitForSingleObject(FInfo.hProcess, 10) == WAIT_TIMEOUT) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (GetTickCount() - start > timeoutMs) return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(FInfo.hProcess, &code);
  return static_cast<int>(code);
}

void TVelmora::Kill() {
  if (FInfo.hProcess) {
    // Ends the program with exit code 99 and gives it up to 5 s to be gone.
    TerminateProcess(FInfo.hProcess, 99);
    WaitForSingleObject(FInfo.hProcess, 5000);
  }
}

HWND TVelmora::MainWindow() const {
  // The first visible top-level window of the process whose class is TMainForm.
  for (HWND w : TopLevelWindows(FInfo.dwProcessId, true))
    if (ClassNameOf(w) == "TMainForm") return w;
  return nullptr;
}

HWND TVelmora::WaitMainWindow(DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = MainWindow()) != nullptr; }, timeoutMs);
  return found;
}

std::vector<std::string> TVelmora::Journal() const {
  std::vector<std::string> lines;
  // Rereads the whole file on each call; a missing file gives no lines, and CR of CRLF endings is
  // dropped.
  std::ifstream f(JournalPath(), std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int TVelmora::FindJournal(const std::string& pattern, int startAt) const {
  // A search, not a whole-line match; returns the index of the first matching line at or after
  // startAt, or -1. The pattern is compiled on each call.
  std::regex re(pattern);
  auto lines = Journal();
  for (int i = startAt; i < static_cast<int>(lines.size()); ++i)
    if (std::regex_search(lines[i], re)) return i;
  return -1;
}

int TVelmora::WaitJournal(const std::string& pattern, DWORD timeoutMs, int startAt) const {
  int found = -1;
  // Polls every 30 ms and also stops once the process has ended.
  WaitUntil([&] { return (found = FindJournal(pattern, startAt)) >= 0 || !Running(); }, timeoutMs, 30);
  // The process may have written the line just before it ended.
  return found >= 0 ? found : FindJournal(pattern, startAt);
}

std::string WindowText(HWND wnd) {
  char buf[4096] = {};
  GetWindowTextA(wnd, buf, sizeof buf);
  return buf;
}

std::string ClassNameOf(HWND wnd) {
  char buf[256] = {};
  GetClassNameA(wnd, buf, sizeof buf);
  return buf;
}

// EnumWindows takes a plain function pointer, so the captureless lambda converts to one and the
// context travels through LPARAM.
std::vector<HWND> TopLevelWindows(DWORD processId, bool visibleOnly) {
  struct TCtx {
    DWORD Pid;
    bool Visible;
    std::vector<HWND> Out;
  } ctx{processId, visibleOnly, {}};
  EnumWindows(
      [](HWND w, LPARAM p) CALLBACK -> BOOL {
        auto* c = reinterpret_cast<TCtx*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == c->Pid && (!c->Visible || IsWindowVisible(w))) c->Out.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.Out;
}

namespace {
HWND FindMessageBox(DWORD processId, const std::string& caption) {
  for (HWND w : TopLevelWindows(processId, true))
    if (ClassNameOf(w) == "#32770" && (caption.empty() || WindowText(w) == caption)) return w;
  return nullptr;
}
}  // namespace

HWND WaitMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindMessageBox(processId, caption)) != nullptr; }, timeoutMs);
  return found;
}

HWND QuietMessageBox(DWORD processId, DWORD quietMs) {
  HWND found = nullptr;
  // Waits in real time for the quiet-scaled period, for checking that no dialog shows up; nullptr
  // means none appeared.
  WaitUntilRealTime([&] { return (found = FindMessageBox(processId, "")) != nullptr; }, QuietScaled(quietMs));
  return found;
}

std::string MessageBoxText(HWND box) {
  // The message text is the static control with id 0xFFFF.
  char buf[4096] = {};
  GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);
  return buf;
}

bool ClickButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // BM_CLICK goes to the button if the dialog has a child with that id; otherwise the click's
  // WM_COMMAND goes to the dialog itself. Both are posted, so this returns before the click is
  // handled.
  if (!button) return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) != 0;
  return PostMessageA(button, BM_CLICK, 0, 0) != 0;
}

// Only direct children are searched; index is zero-based, so 1 returns the second child of that
// class.
HWND FindChildByClass(HWND parent, const std::string& cls, int index) {
  HWND child = nullptr;
  int seen = 0;
  while ((child = FindWindowExA(parent, child, cls.c_str(), nullptr)) != nullptr)
    if (seen++ == index) return child;
  return nullptr;
}

bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs) {
  // Scaled timeout, unlike WaitUntilRealTime.
  return WaitUntilRealTime(pred, Scaled(timeoutMs), stepMs);
}

void Pause(DWORD ms) {
  // The predicate is never true, so this waits the whole quiet-scaled time while dispatching
  // messages.
  WaitUntilRealTime([] { return false; }, QuietScaled(ms));
}

bool WaitUntilRealTime(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs) {
  DWORD start = GetTickCount();
  for (;;) {
    // Checked first, so a condition that already holds returns true even with a zero timeout; the
    // unsigned subtraction below stays right across a GetTickCount wrap.
    if (pred()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    Sleep(stepMs);
  }
}

// UTF-8 to UTF-16 to the ANSI code page; with length -1 the counts include the terminator, which
// is then dropped. Characters missing from the code page become its default character.
std::string Ansi(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  int m = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string a(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, a.data(), m, nullptr, nullptr);
  if (!a.empty() && a.back() == '\0') a.pop_back();
  return a;
}

// Splits on CRLF only; a lone LF stays inside a line. Example: "a\r\nb\r\n" gives "a", "b", "";
// empty text gives one empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return lines;
    at = end + 2;
  }
}

// Xorshift32 from a fixed seed keeping the low byte of each state, so a given size always yields
// the same bytes and a shorter payload is a prefix of a longer one.
std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

std::string DcefUrl(const std::string& windowsPath) {
  std::string url = "dcef://";
  url += static_cast<char>(tolower(static_cast<unsigned char>(windowsPath[0])));
  for (size_t i = 2; i < windowsPath.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(windowsPath[i]);
    if (c == '\\') {
      url += '/';
    } else if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

std::string MachineIdHash() {
  HKEY key = nullptr;
  std::string guid;
  // KEY_WOW64_64KEY reads the 64-bit registry view, so a 32-bit test process sees the same value.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY,
                    &key) == ERROR_SUCCESS) {
    char value[256] = {};
    // One byte short of the buffer, so the zero-filled last byte always terminates the string.
    DWORD size = sizeof value - 1, type = 0;
    if (RegQueryValueExA(key, "MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      guid = value;
    RegCloseKey(key);
  }
  // No machine id: empty result, and no hash is tried.
  if (guid.empty()) return {};
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  std::string hex;
  // SHA-256 of the GUID's text bytes as 64 lowercase hex digits; any failing step leaves the
  // result empty.
  if (CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    if (CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash)) {
      BYTE digest[32];
      DWORD len = sizeof digest;
      if (CryptHashData(hash, reinterpret_cast<const BYTE*>(guid.data()), static_cast<DWORD>(guid.size()),
                        0) &&
          CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0)) {
        static const char digits[] = "0123456789abcdef";
        for (DWORD i = 0; i < len; ++i) {
          hex += digits[digest[i] >> 4];
          hex += digits[digest[i] & 15];
        }
      }
      CryptDestroyHash(hash);
    }
    CryptReleaseContext(prov, 0);
  }
  return hex;
}

}  // namespace e2e

// ---------------------------------------------------------------------------------------------
// Windows of the program and the session
// ---------------------------------------------------------------------------------------------

namespace e2e {

HWND FindDescendant(HWND parent, const std::string& cls, const std::string* text) {
  // Pre-order search: a child is tested, then its whole subtree, before its next sibling, so a
  // match under an earlier sibling wins. Class names compare case-insensitively; a non-null text
  // must equal the control's text exactly.
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (_stricmp(ClassNameOf(child).c_str(), cls.c_str()) == 0 && (!text || ControlText(child) == *text))
      return child;
    if (HWND inner = FindDescendant(child, cls, text)) return inner;
  }
  return nullptr;
}

std::string ControlText(HWND wnd) {
  char buf[8192] = {};
  DWORD_PTR got = 0;
  // No SMTO_ABORTIFHUNG: a program slowed down by emulation can look hung for a while and
  // still answer within the time-out.
  if (!SendMessageTimeoutA(wnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL,
                           Scaled(5000), &got))
    return "<no answer>";
  // got is the count of characters copied, clamped to the buffer; a timeout gives "<no answer>"
  // instead of blocking the test.
  return std::string(buf, std::min<size_t>(got, sizeof buf - 1));
}

std::string SystemMessage(DWORD code) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  // LocalFree is needed because FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate the text;
  // an unknown code gives an empty string.
  std::string text = n && buffer ? std::string(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<TLink> LinksIn(const std::vector<std::string>& journal, int startAt) {
  static const std::regex re(
      R"(layout link x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+) frame=(\S+) url=(\S*) text=(.*)$)");
  std::vector<TLink> out;
  for (int i = std::max(startAt, 0); i < static_cast<int>(journal.size()); ++i) {
    std::smatch m;
    if (!std::regex_search(journal[i], m, re)) continue;
    TLink l;
    l.X = std::stoi(m[1]);
    l.Y = std::stoi(m[2]);
    l.W = std::stoi(m[3]);
    l.H = std::stoi(m[4]);
    l.Frame = m[5];
    l.Url = m[6];
    l.Text = m[7];
    out.push_back(l);
  }
  return out;
}

TSession::TSession(bool withoutEngine) {
  // The port may still be held by a program that another test ended a moment ago.
  WaitUntil([&] { return Service.Start(VELMORA_E2E_PORT) != 0; }, 30000, 200);
  App = std::make_unique<TVelmora>(Dir.Path(), withoutEngine);
}

TSession::~TSession() {
  // An orderly close first: command 1002 posted to the main window, as Exit does, then a 10 s
  // scaled wait and a kill if the program is still there.
  if (App && App->Running()) {
    if (Main && IsWindow(Main)) PostMessageA(Main, WM_COMMAND, MAKEWPARAM(1002, 0), 0);
    if (App->WaitExit(10000) < 0) App->Kill();
  }
  // Whatever the test did, the program follows the engine's reference rule: it never releases
  // a reference it was not given, and an orderly shut-down leaves nothing held on either side.
  // Nor does it meet any other of the engine's fatal checks (an over-release among them).
  if (App) {
    EXPECT_EQ(App->FindJournal(R"(\[ref\] release never given)"), -1)
        << "the program released a reference the engine never gave\n"
        << JournalTail();
    EXPECT_EQ(App->FindJournal(R"(\[fatal\])"), -1) << "the engine ended the process\n" << JournalTail();
    // The still-held check only looks from the shut-down line on, and only if there is one.
    const int shutdown = App->FindJournal("cef_shutdown$");
    if (shutdown >= 0) {
      EXPECT_EQ(App->FindJournal(R"(\[ref\] still held)", shutdown), -1)
          << "references still held at shut-down\n"
          << JournalTail();
    }
  }
  // The program is gone before the service stops, so it never meets a closed port.
  App.reset();
  Service.Stop();
}

bool TSession::Launch(const std::string& homePage) {
  // A taken port: nothing of ours would answer the program.
  if (Service.Port() == 0)
    return Why = "the service port " + std::to_string(VELMORA_E2E_PORT) + " is held by another program",
           false;
  Service.Route("/", [homePage](const TRequest&) { return TAnswer::Html(homePage); });
  if (!App->Start()) return Why = "the program did not start: " + App->StartError(), false;
  // Every later failure adds the program's fate and the journal tail to Why; each wait also ends
  // early if the program exits.
  auto gaveUp = [&](const std::string& what) { return Why = what + "; " + Fate(), false; };
  Main = nullptr;
  WaitUntil([&] { return (Main = App->MainWindow()) != nullptr || !App->Running(); }, 20000);
  if (!Main) return gaveUp("no main window");
  WaitUntil([&] { return (Browser = FindDescendant(Main, EngineViewClass())) != nullptr || !App->Running(); },
            10000);
  if (!Browser) return gaveUp("no browser window");
  // "$" anchors at the end of the line, so a URL with more path after the slash does not match.
  std::string home =
      std::string("load_url main url=http://127.0.0.1:") + std::to_string(VELMORA_E2E_PORT) + "/$";
  int at = WaitJournal(home, 0, 10000);
  if (at < 0) return gaveUp("the home page was not loaded");
  // The home page's own end: the real engine ends the about:blank load that comes first only
  // after the home page has been asked for.
  if (WaitJournal("event on_load_end frame=main .*url=http://127\\.0\\.0\\.1:" +
                      std::to_string(VELMORA_E2E_PORT) + "/$",
                  at, 10000) < 0)
    return gaveUp("the home page did not finish");
  return true;
}

int TSession::CountJournal(const std::string& pattern, int startAt) const {
  std::regex re(pattern);
  auto lines = App->Journal();
  int n = 0;
  // Counts matching lines from startAt, a negative start counting as 0.
  for (int i = std::max(startAt, 0); i < static_cast<int>(lines.size()); ++i)
    if (std::regex_search(lines[i], re)) ++n;
  return n;
}

std::string TSession::JournalTail(int lines) const {
  auto all = App->Journal();
  std::string out = "\n--- journal tail ---\n";
  if (all.empty()) out += "(the journal is missing or empty: no engine call was made)\n";
  for (size_t i = all.size() > static_cast<size_t>(lines) ? all.size() - lines : 0; i < all.size(); ++i)
    out += all[i] + "\n";
  return out;
}

std::string TSession::Fate(int lines) const {
  std::string fate = App->Fate();
  return (fate.empty() ? std::string("the program still runs") : fate) + JournalTail(lines);
}

bool TSession::WaitLink(const std::string& urlTail, TLink& link, int startAt, DWORD timeoutMs) const {
  bool found = false;
  WaitUntil(
      [&] {
        // Matches the end of each link's Url; the first such link in journal order from startAt is
        // copied into link, which stays untouched when none is found. Gives up once the program
        // ends.
        for (auto& l : LinksIn(App->Journal(), startAt))
          if (l.Url.size() >= urlTail.size() &&
              l.Url.compare(l.Url.size() - urlTail.size(), urlTail.size(), urlTail) == 0) {
            link = l;
            return found = true;
          }
        return !App->Running();
      },
      timeoutMs, 30);
  return found;
}

void TSession::MouseMove(int x, int y) const {
  // A posted message in the browser window's client coordinates; the real cursor does not move.
  PostMessageA(Browser, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}

void TSession::Click(const TLink& link) const {
  // Move, press and release are posted in that order, all at the link's Center().
  PostMessageA(Browser, WM_MOUSEMOVE, 0, link.Center());
  PostMessageA(Browser, WM_LBUTTONDOWN, MK_LBUTTON, link.Center());
  PostMessageA(Browser, WM_LBUTTONUP, 0, link.Center());
}

void TSession::RightClick(const TLink& link) const {
  PostMessageA(Browser, WM_MOUSEMOVE, 0, link.Center());
  PostMessageA(Browser, WM_RBUTTONDOWN, MK_RBUTTON, link.Center());
  PostMessageA(Browser, WM_RBUTTONUP, 0, link.Center());
}

void TSession::Command(int id) const {
  // The id goes in the low word with notification code 0.
  PostMessageA(Main, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void NavigateByAddressBox(HWND main, const std::string& url) {
  HWND box = FindDescendant(main, "Edit");
  // Sent rather than posted, so the text is in place before the posted Enter; lParam 1 is a repeat
  // count of one.
  SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(url.c_str()));
  PostMessageA(box, WM_CHAR, '\r', 1);
}

void TSession::Navigate(const std::string& url) const {
  NavigateByAddressBox(Main, url);
}

HWND TSession::Button(const std::string& caption) const {
  // The first Button under the main window, in FindDescendant's order, whose text is caption.
  return FindDescendant(Main, "Button", &caption);
}
HWND TSession::Address() const {
  return FindDescendant(Main, "Edit");
}
HWND TSession::Status() const {
  return FindDescendant(Main, "msctls_statusbar32");
}

int TSession::Exit(DWORD timeoutMs) {
  // Posts the same close command as the session's destructor; returns the exit code or -1.
  Command(1002);
  return App->WaitExit(timeoutMs);
}

}  // namespace e2e

namespace e2e {

HWND FileNameBox(HWND dialog) {
  // The explorer-style dialog's name box: an Edit (edt1), or the Edit inside its combo (cmb13).
  if (HWND edit = GetDlgItem(dialog, 0x480); edit && ClassNameOf(edit) == "Edit") return edit;
  // The combo may itself be an Edit in some layouts, or hold one inside.
  if (HWND combo = GetDlgItem(dialog, 0x47C)) {
    if (ClassNameOf(combo) == "Edit") return combo;
    return FindDescendant(combo, "Edit");
  }
  return nullptr;
}

HWND WaitFileDialog(DWORD processId, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : TopLevelWindows(processId, true))
          if (ClassNameOf(w) == "#32770" && FileNameBox(w)) return (found = w) != nullptr;
        return false;
      },
      timeoutMs);
  return found;
}

TContentTypeKey::TContentTypeKey(const std::string& ext, const std::string& type) : FExt(ext) {
  HKEY key = nullptr;
  // Creates or opens the extension's key under HKEY_CLASSES_ROOT and sets "Content Type"; the size
  // includes the terminating zero, as REG_SZ data needs. FOk is true only if both steps succeed.
  FOk = RegCreateKeyExA(HKEY_CLASSES_ROOT, ext.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS &&
        RegSetValueExA(key, "Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()),
                       static_cast<DWORD>(type.size() + 1)) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
}

TContentTypeKey::~TContentTypeKey() {
  // Deletes the extension key whatever FOk is; RegDeleteKeyA does not remove a key that has
  // subkeys.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, FExt.c_str());
}

}  // namespace e2e
