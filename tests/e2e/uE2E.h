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
  std::string Raw;  // the exact bytes received: head and body
  std::string Method;
  std::string Target;                          // as on the request line (path and query)
  std::string Path;                            // without the query
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  int Recvs = 0;   // how many recv calls the whole request took
  DWORD Tick = 0;  // GetTickCount when the head was complete
};

// What the service sends back: packets written in order, with a pause between them; the
// connection is closed afterwards (or left hanging for HangMs first).
struct TAnswer {
  std::vector<std::string> Packets;
  DWORD PauseMs = 0;
  DWORD HangMs = 0;
  // Called (on the service's thread) before each packet after the first: a test holds the
  // transfer there until the program has shown what it should.
  std::function<void(size_t packet)> BeforePacket;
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
std::string ProgramPath();  // Velmora.exe
std::string EnginePath();   // the stand-in libcef.dll, or VELMORA_E2E_ENGINE's
// The class of the engine's browser window (VELMORA_E2E_VIEW_CLASS, or the stand-in's).
std::string EngineViewClass();
// True on the real-engine lane (VELMORA_E2E_ENGINE names another engine than the stand-in).
bool RealEngineLane();

// Every wait for something to happen (WaitUntil and what is built on it, the answer time
// allowed to a window) is this many times the time-out it names. A program run under
// emulation, where everything is several times slower, is given a larger factor at build time;
// a wait that is met ends at once, so the factor costs nothing while the program works.
DWORD Scaled(DWORD timeoutMs);
// A time in which something must NOT happen ("no box within 3 s of the answer") is stretched by
// a smaller factor: long enough for a slow program to have shown what it would show, short
// enough that checks of this kind do not dominate the run.
DWORD QuietScaled(DWORD timeoutMs);

// What an exit code says: "0", or for an exception code its hex and name
// ("0xC0000005 (access violation)").
std::string ExitCodeText(DWORD code);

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
  // The program's temporary folder (its TEMP and TMP), one per program folder.
  std::string TempDir() const { return FDir + "\\temp"; }

  // Starts the program; on failure StartError() says what failed, with the system's message.
  bool Start();
  const std::string& StartError() const { return FStartError; }
  DWORD ProcessId() const { return FInfo.dwProcessId; }
  bool Running() const;
  // How the process ended ("ended with exit code ..."), or "" while it runs or before Start.
  std::string Fate() const;
  // Waits for the process to end; returns its exit code or -1 on time-out.
  int WaitExit(DWORD timeoutMs);
  void Kill();

  // The visible top-level window of the process whose class is the main window's.
  HWND WaitMainWindow(DWORD timeoutMs);
  HWND MainWindow() const;

  std::vector<std::string> Journal() const;
  // Waits for a journal line matching the pattern; returns its index or -1. Gives up early
  // when the process has ended and the line is not there.
  int WaitJournal(const std::string& pattern, DWORD timeoutMs, int startAt = 0) const;
  int FindJournal(const std::string& pattern, int startAt = 0) const;

 private:
  std::string FDir;
  std::string FStartError;  // a failed copy into FDir, then a failed CreateProcess
  PROCESS_INFORMATION FInfo{};
};

// Window helpers, usable on any process's windows.
std::string WindowText(HWND wnd);
std::string ClassNameOf(HWND wnd);
std::vector<HWND> TopLevelWindows(DWORD processId, bool visibleOnly);
// The first message box ("#32770") of the process (any caption when caption is empty).
HWND WaitMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs);
// A message box of the process that shows within the quiet time (QuietScaled), or nullptr:
// for checks that nothing is shown.
HWND QuietMessageBox(DWORD processId, DWORD quietMs);
std::string MessageBoxText(HWND box);   // the text of its static message control
bool ClickButton(HWND dialog, int id);  // presses the button as a user would (BM_CLICK)
HWND FindChildByClass(HWND parent, const std::string& cls, int index = 0);

// Waits (pumping this thread's messages) until pred() is true, for at most Scaled(timeoutMs).
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs = 20);
// The same wait in the clock's own time, unscaled: for a check against a time the program keeps
// itself (its timers run on the wall clock, emulated or not), such as "not closed before 9 s".
bool WaitUntilRealTime(const std::function<bool()>& pred, DWORD timeoutMs, DWORD stepMs = 20);
// Pumps this thread's messages for QuietScaled(ms), while the program is expected to do nothing.
void Pause(DWORD ms);

// The texts of the program in the ANSI code page 936, from UTF-8 source literals.
std::string Ansi(const char* utf8);

// The machine identification the check-in sends: SHA-256 of the prefix's MachineGuid
// (64-bit registry view), in lower-case hex; empty when there is none.
std::string MachineIdHash();
// A text's lines, split at CR LF.
std::vector<std::string> SplitLines(const std::string& text);
// size bytes of a fixed pseudo-random sequence (the same every run).
std::string Payload(size_t size);
// "C:\users\x\dir" -> "dcef://c/users/x/dir", every byte outside the unreserved set
// percent-encoded (a '+' would otherwise come back as a space).
std::string DcefUrl(const std::string& windowsPath);

// The first descendant window of that class (and, when text is given, that text), searched
// depth first in creation order.
HWND FindDescendant(HWND parent, const std::string& cls, const std::string* text = nullptr);
// Goes to url through the main window's address box, as a user would.
void NavigateByAddressBox(HWND main, const std::string& url);
// The process's file dialog (a "#32770" window with a file name box), and its name box.
HWND WaitFileDialog(DWORD processId, DWORD timeoutMs);
HWND FileNameBox(HWND dialog);
// A window's text through WM_GETTEXT (works across processes, hidden windows included).
std::string ControlText(HWND wnd);
// The system's text for an error code, as FormatMessage gives it, without the line end.
std::string SystemMessage(DWORD code);

// A link as the engine laid it out ("layout link" journal lines), in browser-window client
// coordinates.
struct TLink {
  int X = 0, Y = 0, W = 0, H = 0;
  std::string Frame, Url, Text;
  LPARAM Center() const { return MAKELPARAM(X + W / 2, Y + H / 2); }
};
std::vector<TLink> LinksIn(const std::vector<std::string>& journal, int startAt = 0);

// The running program with its windows, against a service on the build's port whose home
// page answers `homePage`. The program is closed (Exit command) or killed at destruction.
class TSession {
 public:
  explicit TSession(bool withoutEngine = false);
  ~TSession();
  TTestService Service;
  TTempDir Dir;
  std::unique_ptr<TVelmora> App;
  HWND Main = nullptr;     // TMainForm
  HWND Browser = nullptr;  // the engine's browser window inside the control
  std::string Why;         // what Launch was waiting for when it gave up, and the journal's end

  // Starts the program and waits until the home page has finished loading (with a home
  // page route that serves homePage, unless the test set "/" itself).
  bool Launch(const std::string& homePage = "<html><head><title>Home</title></head><body>home</body></html>");
  int JournalSize() const { return static_cast<int>(App->Journal().size()); }
  int WaitJournal(const std::string& pattern, int startAt = 0, DWORD timeoutMs = 10000) const {
    return App->WaitJournal(pattern, timeoutMs, startAt);
  }
  int FindJournal(const std::string& pattern, int startAt = 0) const {
    return App->FindJournal(pattern, startAt);
  }
  int CountJournal(const std::string& pattern, int startAt = 0) const;
  std::string JournalTail(int lines = 40) const;  // for failure messages
  // For failure messages: how the program ended (or that it still runs) and the journal's end.
  std::string Fate(int lines = 40) const;
  // The link whose URL ends with urlTail, waiting for the engine to lay it out.
  bool WaitLink(const std::string& urlTail, TLink& link, int startAt = 0, DWORD timeoutMs = 10000) const;
  // Input as a user gives it.
  void MouseMove(int x, int y) const;
  void Click(const TLink& link) const;
  void RightClick(const TLink& link) const;
  void Command(int id) const;  // a menu command
  // Types text into the address box (replacing it) and presses Enter.
  void Navigate(const std::string& url) const;
  // The hidden controls.
  HWND Button(const std::string& caption) const;  // a speed button by its caption
  HWND Address() const;
  HWND Status() const;
  std::string StatusText() const { return ControlText(Status()); }
  // Closes the program through its Exit command; returns its exit code or -1.
  int Exit(DWORD timeoutMs = 20000);
};

// A file name extension of the test's own whose HKEY_CLASSES_ROOT key carries a "Content
// Type", for as long as the object lives, so that a dcef:// file of that extension is shown as
// a page (Wine's registry has no such values for common extensions: their files would be
// downloads).
class TContentTypeKey {
 public:
  TContentTypeKey(const std::string& ext, const std::string& type);
  ~TContentTypeKey();
  TContentTypeKey(const TContentTypeKey&) = delete;
  TContentTypeKey& operator=(const TContentTypeKey&) = delete;
  bool Ok() const { return FOk; }

 private:
  std::string FExt;
  bool FOk = false;
};

}  // namespace e2e
