// End-to-end test harness: a local service on loopback that plays the vendor service, and
// the real Velmora.exe started in a directory of its own with the stand-in engine, observed
// through Win32 (windows, captions, message boxes, files) and the engine's journal.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// ---------------------------------------------------------------------------------------------
// The local service
// ---------------------------------------------------------------------------------------------

struct TRequest {
  std::string Raw;        // the exact bytes received: head and body
  std::string Method;
  std::string Target;     // as on the request line (path and query)
  std::string Path;       // without the query
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  int Recvs = 0;          // how many recv calls the whole request took
  DWORD Tick = 0;         // GetTickCount when the head was complete
};

// What the service sends back: packets written in order, with a pause between them; the
// connection is closed afterwards (or left hanging for HangMs first).
struct TAnswer {
  std::vector<std::string> Packets;
  DWORD PauseMs = 0;
  DWORD HangMs = 0;
  static TAnswer Html(const std::string& body, int status = 200, const std::string& extraHeaders = "");
  static TAnswer Bytes(const std::string& body, const std::string& contentType, int status = 200,
                       const std::string& extraHeaders = "");
};

using TRoute = std::function<TAnswer(const TRequest&)>;

class TTestService {
 public:
  TTestService() = default;
  ~TTestService();
  // Listens on 127.0.0.1:port (0: any free port); returns the port.
  int Start(int port);
  void Stop();
  int Port() const { return FPort; }
  // Exact path match first, then the longest route ending in "*" that is a prefix; else 404.
  void Route(const std::string& path, TRoute route);
  std::vector<TRequest> Requests() const;
  std::vector<TRequest> RequestsFor(const std::string& path) const;
  // Waits until at least `count` requests for path have arrived.
  bool WaitForRequests(const std::string& path, size_t count, DWORD timeoutMs) const;

 private:
  void AcceptLoop();
  void Serve(uintptr_t sock);
  TAnswer Answer(const TRequest& req);

  uintptr_t FListen = ~uintptr_t(0);
  int FPort = 0;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  mutable std::mutex FLock;
  std::map<std::string, TRoute> FRoutes;
  std::vector<TRequest> FRequests;
  std::vector<std::thread> FWorkers;
};

// ---------------------------------------------------------------------------------------------
// The program under test
// ---------------------------------------------------------------------------------------------

// Paths of the build's products, as Windows paths.
std::string ProgramPath();   // Velmora.exe
std::string EnginePath();    // the stand-in libcef.dll

// A fresh directory under the temp folder, removed with everything in it at destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "\\" + name; }

 private:
  std::string FPath;
};

bool CopyInto(const std::string& source, const std::string& targetDir, const std::string& name = "");
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

class TVelmora {
 public:
  // Copies Velmora.exe (and, unless withoutEngine, libcef.dll) into dir.
  explicit TVelmora(const std::string& dir, bool withoutEngine = false);
  ~TVelmora();  // kills the process if it still runs
  const std::string& Dir() const { return FDir; }
  std::string ExePath() const { return FDir + "\\Velmora.exe"; }
  std::string JournalPath() const { return FDir + "\\journal.txt"; }

  bool Start();
  DWORD ProcessId() const { return FInfo.dwProcessId; }
  bool Running() const;
  // Waits for the process to end; returns its exit code or -1 on time-out.
  int WaitExit(DWORD timeoutMs);
  void Kill();

  // The visible top-level window of the process whose class is the main window's.
  HWND WaitMainWindow(DWORD timeoutMs);
  HWND MainWindow() const;

  std::vector<std::string> Journal() const;
  // Waits for a journal line matching the pattern; returns its index or -1.
  int WaitJournal(const std::string& pattern, DWORD timeoutMs, int startAt = 0) const;
  int FindJournal(const std::string& pattern, int startAt = 0) const;

 private:
  std::string FDir;
  PROCESS_INFORMATION FInfo{};
};

// Window helpers, usable on any process's windows.
std::string WindowText(HWND wnd);
std::string ClassNameOf(HWND wnd);
std::vector<HWND> TopLevelWindows(DWORD processId, bool visibleOnly);
// The first message box ("#32770") of the process (any caption when caption is empty).
HWND WaitMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs);
std::string MessageBoxText(HWND box);  // the text of its static message control
bool ClickButton(HWND dialog, int id);  // presses the button as a user would (BM_CLICK)
HWND FindChildByClass(HWND parent, const std::string& cls, int index = 0);

// Waits (pumping this thread's messages) until pred() is true.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs = 20);

// The texts of the program in the ANSI code page 936, from UTF-8 source literals.
std::string Ansi(const char* utf8);

}  // namespace e2e
