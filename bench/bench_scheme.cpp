// Benchmark of dcef:// file throughput end to end: Velmora.exe with the stand-in engine loads a
// large file from dcef:// in a frame of its home page, against plain ReadFile of the same file,
// measured in the same run. Also measures a SendMessage round trip and a journal line, the
// costs a read would carry if every read needed a window message.
// Runs under Wine: bench_scheme.exe [MiB] [journal copy] (default 256 MiB; the copy keeps the
// journal of the fastest run, for a look at where its time went). Needs its build's service URL on
// loopback (VELMORA_BENCH_PORT) and the build's Velmora.exe and libcef.dll.
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

const char* const kExt = ".vmbench";
constexpr DWORD kEngineBlock = 1 << 20;  // the largest read the stand-in engine asks for

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Best(int runs, const std::function<double()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

bool WritePayload(const std::string& path, int mib) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7) % 26);
  for (size_t i = 80; i < block.size(); i += 81) block[i] = '\n';
  bool ok = true;
  for (int i = 0; i < mib && ok; ++i) {
    DWORD written = 0;
    ok = WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) &&
         written == block.size();
  }
  CloseHandle(h);
  return ok;
}

// Reads the whole file with blocks of `block` bytes; seconds, or -1 on failure. The buffer
// is ready before the clock starts, or, with `freshBuffer`, allocated inside it and first
// touched by the reads, as a program reading a file for the first time has it.
double PlainRead(const std::string& path, DWORD block, long long& total, bool freshBuffer = false) {
  std::vector<char> ready(freshBuffer ? 0 : block);
  auto t0 = Clock::now();
  char* buf = ready.data();
  if (freshBuffer)
    buf = static_cast<char*>(VirtualAlloc(nullptr, block, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !buf) return -1;
  total = 0;
  DWORD got = 0;
  while (ReadFile(h, buf, block, &got, nullptr) && got > 0) total += got;
  CloseHandle(h);
  if (freshBuffer) VirtualFree(buf, 0, MEM_RELEASE);
  return Seconds(t0, Clock::now());
}

// The vendor service's stand-in: "/" answers the home page, everything else 404.
class TService {
 public:
  explicit TService(std::string home) : FHome(std::move(home)) {}
  ~TService() {
    FStop = true;
    if (FListen != INVALID_SOCKET) closesocket(FListen);
    if (FThread.joinable()) FThread.join();
  }
  bool Start(int port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FListen, 16) != 0)
      return false;
    FThread = std::thread([this] { Loop(); });
    return true;
  }

 private:
  void Loop() {
    while (!FStop) {
      SOCKET c = accept(FListen, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;
      std::string data;
      char buf[8192];
      size_t end;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
      }
      bool home = data.rfind("GET / ", 0) == 0;
      std::string body = home ? FHome : "not here";
      std::string answer = std::string(home ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found") +
                           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
      send(c, answer.data(), static_cast<int>(answer.size()), 0);
      shutdown(c, SD_SEND);
      Sleep(50);
      closesocket(c);
    }
  }
  std::string FHome;
  SOCKET FListen = INVALID_SOCKET;
  std::thread FThread;
  std::atomic<bool> FStop{false};
};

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

void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName, full = dir + "\\" + name;
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full);
      else
        DeleteFileA(full.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

struct TSchemeRun {
  double Seconds = -1;
  long long Length = -1, Bytes = 0;
  int Reads = 0;
};

// Follows the journal of one program run. Every "scheme create" line for the url starts a
// load on that line's thread; the load is timed from that line to the read that brings its
// bytes to the announced length, by the times the engine wrote on the lines.
class TJournalFollower {
 public:
  TJournalFollower(std::string path, const std::string& url)
      : FPath(std::move(path)), FCreate("scheme create dcef url=" + url), FBuffer(1 << 20) {}
  std::vector<TSchemeRun> Loads;  // in the order they started
  std::vector<bool> Done;
  std::string Failure;

  // Reads what the journal has gained since the last call.
  void Poll() {
    HANDLE h =
        CreateFileA(FPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER at;
    at.QuadPart = FOffset;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    DWORD got = 0;
    while (ReadFile(h, FBuffer.data(), static_cast<DWORD>(FBuffer.size()), &got, nullptr) && got > 0) {
      FOffset += got;
      FPending.append(FBuffer.data(), got);
      size_t start = 0, nl;
      while ((nl = FPending.find('\n', start)) != std::string::npos) {
        Line(FPending.substr(start, nl - start));
        start = nl + 1;
      }
      FPending.erase(0, start);
    }
    CloseHandle(h);
  }
  bool Finished(size_t load) const { return load < Done.size() && Done[load]; }

 private:
  void Line(const std::string& line) {
    // "[T<tid> <thread> t=<us>] text"
    unsigned long tid = 0;
    char thread[16] = {};
    double us = 0;
    int textAt = 0;
    if (sscanf(line.c_str(), "[T%lu %15[a-z] t=%lf] %n", &tid, thread, &us, &textAt) != 3 || textAt == 0)
      return;
    const std::string text = line.substr(static_cast<size_t>(textAt));
    if (text == FCreate) {
      Loads.emplace_back();
      Done.push_back(false);
      FStart.push_back(us);
      FTid.push_back(tid);
      return;
    }
    for (size_t i = 0; i < Loads.size(); ++i) {
      if (Done[i] || FTid[i] != tid) continue;
      TSchemeRun& run = Loads[i];
      long long n = 0;
      int result = 0;
      if (sscanf(text.c_str(), "scheme get_response_headers status=%*d mime=%*s length=%lld", &n) == 1) {
        run.Length = n;
      } else if (sscanf(text.c_str(), "scheme read_response bytes=%lld result=%d", &n, &result) == 2) {
        run.Bytes += n;
        ++run.Reads;
        if (run.Length >= 0 && run.Bytes >= run.Length) {
          run.Seconds = (us - FStart[i]) / 1e6;
          Done[i] = true;
        }
      } else if (text.find("scheme cancel") == 0) {
        Failure = "a load was cancelled";
      }
    }
  }

  std::string FPath, FCreate, FPending;
  std::vector<char> FBuffer;
  long long FOffset = 0;
  std::vector<double> FStart;
  std::vector<unsigned long> FTid;
};

struct TProgramRun {
  TSchemeRun Cold, Warm;
  std::string Failure;
};

// The program's main window: its top-level window with the address box.
HWND MainWindowOf(DWORD pid) {
  struct TFind {
    DWORD Pid;
    HWND Box = nullptr;
  } find{pid};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<TFind*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != f->Pid) return TRUE;
        f->Box = FindWindowExA(w, nullptr, "Edit", nullptr);
        return f->Box == nullptr;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Box;
}

// Starts Velmora.exe with the journal on. Its home page loads url in a frame: the cold load,
// the program's first dcef:// load. Then the address box takes url and Enter, and the main
// frame loads the same file again: the warm load, in a program that has read from dcef://
// before. Ends the program when both are read.
TProgramRun RunProgram(const std::string& appDir, const std::string& journal, const std::string& url) {
  TProgramRun run;
  DeleteFileA(journal.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", journal.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_TIMES", "1");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string exe = appDir + "\\Velmora.exe", cmd = "\"" + exe + "\"";
  BOOL started =
      CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, appDir.c_str(), &si, &pi);
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", nullptr);
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_TIMES", nullptr);
  if (!started) {
    run.Failure = "Velmora.exe did not start";
    return run;
  }
  TJournalFollower follower(journal, url);
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(600);
  bool asked = false;
  while (Clock::now() < deadline && follower.Failure.empty() && !follower.Finished(1)) {
    follower.Poll();
    if (follower.Finished(0) && !asked) {
      HWND box = MainWindowOf(pi.dwProcessId);
      if (!box) {
        run.Failure = "no address box in the program's window";
        break;
      }
      SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(url.c_str()));
      PostMessageA(box, WM_CHAR, '\r', 1);
      asked = true;
    }
    // Every 10 ms: the reader's own work must not take much of the machine from the program.
    if (!follower.Finished(1) && WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
      run.Failure = "Velmora.exe ended before the loads did";
      break;
    }
  }
  if (run.Failure.empty()) run.Failure = follower.Failure;
  if (run.Failure.empty() && !follower.Finished(1))
    run.Failure = follower.Finished(0) ? "the warm load timed out" : "timed out";
  if (follower.Loads.size() > 0) run.Cold = follower.Loads[0];
  if (follower.Loads.size() > 1) run.Warm = follower.Loads[1];
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return run;
}

LRESULT CALLBACK HandOffProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 1) return 1;
  return DefWindowProcA(w, m, wp, lp);
}

// The program's hand-off in isolation: a thread serving a message-only window in a message
// loop, and calls sent to it from this thread; seconds per call.
double HandOffCost(int calls) {
  std::atomic<HWND> wnd{nullptr};
  std::thread server([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &HandOffProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VelmoraBenchHandOff";
    RegisterClassA(&wc);
    wnd =
        CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    DestroyWindow(wnd);
  });
  while (!wnd) Sleep(1);
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) SendMessageA(wnd, WM_APP + 1, 0, 0);
  double s = Seconds(t0, Clock::now());
  PostMessageA(wnd, WM_QUIT, 0, 0);
  server.join();
  return s / calls;
}

// One journal line as the engine writes it (an unbuffered append); seconds per line.
double JournalLineCost(const std::string& path, int lines) {
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const std::string line = "[T1234 io] scheme read_response bytes=32768 result=1\n";
  auto t0 = Clock::now();
  for (int i = 0; i < lines; ++i) {
    DWORD written = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  double s = Seconds(t0, Clock::now());
  CloseHandle(h);
  DeleteFileA(path.c_str());
  return s / lines;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? atoi(argv[1]) : 256;
  const int runs = 3;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string dir = std::string(temp) + "velmora-bench-scheme";
  const std::string appDir = dir + "\\app";
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA(appDir.c_str(), nullptr);
  const std::string payload = dir + "\\payload" + kExt;
  if (!WritePayload(payload, mib)) {
    printf("cannot write %s\n", payload.c_str());
    return 1;
  }
  // A type the engine shows as a page, so the load is a page load rather than a download
  // (Wine's registry has no "Content Type" values of its own).
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CLASSES_ROOT, kExt, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (key) {
    RegSetValueExA(key, "Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>("text/plain"), 11);
    RegCloseKey(key);
  }
  if (!CopyFileA(VELMORA_BENCH_PROGRAM, (appDir + "\\Velmora.exe").c_str(), FALSE) ||
      !CopyFileA(VELMORA_BENCH_ENGINE, (appDir + "\\libcef.dll").c_str(), FALSE)) {
    printf("cannot copy %s and %s\n", VELMORA_BENCH_PROGRAM, VELMORA_BENCH_ENGINE);
    return 1;
  }
  const std::string url = DcefUrl(payload);
  TService service("<html><head><title>bench</title></head><body><iframe src=\"" + url +
                   "\"></iframe></body></html>");
  if (!service.Start(VELMORA_BENCH_PORT)) {
    printf("cannot listen on 127.0.0.1:%d\n", VELMORA_BENCH_PORT);
    return 1;
  }

  long long total = 0;
  PlainRead(payload, 1 << 20, total);  // warms the file cache for every reader below
  const double plainBlock = Best(runs, [&] { return PlainRead(payload, 32768, total); });
  const double plainLarge = Best(runs, [&] { return PlainRead(payload, kEngineBlock, total); });
  const double plain = std::min(plainBlock, plainLarge);
  const double plainFresh = Best(runs, [&] { return PlainRead(payload, kEngineBlock, total, true); });

  TSchemeRun cold, warm;
  for (int i = 0; i < runs; ++i) {
    TProgramRun r = RunProgram(appDir, appDir + "\\journal.txt", url);
    if (!r.Failure.empty()) {
      printf("run %d failed: %s (cold: length %lld, read %lld in %d reads)\n", i + 1, r.Failure.c_str(),
             r.Cold.Length, r.Cold.Bytes, r.Cold.Reads);
      continue;
    }
    printf("run %d: cold %.3f s, warm %.3f s, %lld bytes in %d and %d reads\n", i + 1, r.Cold.Seconds,
           r.Warm.Seconds, r.Cold.Bytes, r.Cold.Reads, r.Warm.Reads);
    if (cold.Seconds < 0 || r.Cold.Seconds < cold.Seconds) {
      cold = r.Cold;
      if (argc > 2) CopyFileA((appDir + "\\journal.txt").c_str(), argv[2], FALSE);
    }
    if (warm.Seconds < 0 || r.Warm.Seconds < warm.Seconds) warm = r.Warm;
  }
  const double handOff = HandOffCost(20000);
  const double journalLine = JournalLineCost(dir + "\\lines.txt", 20000);

  const double mb = mib;
  printf("file: %d MiB (%lld bytes)\n", mib, total);
  printf("plain ReadFile, 32 KiB reads: %.3f s (%.0f MiB/s)\n", plainBlock, mb / plainBlock);
  printf("plain ReadFile, 1 MiB reads:    %.3f s (%.0f MiB/s)\n", plainLarge, mb / plainLarge);
  printf("plain ReadFile, 1 MiB reads into a buffer allocated inside the clock: %.3f s (%.0f MiB/s)\n",
         plainFresh, mb / plainFresh);
  const struct {
    const char* name;
    const TSchemeRun& run;
  } loads[] = {{"cold (the program's first dcef:// load)", cold},
               {"warm (the same file again in the same program)", warm}};
  for (const auto& l : loads) {
    if (l.run.Seconds <= 0) {
      printf("dcef:// %s: no run completed\n", l.name);
      continue;
    }
    printf("dcef:// %s: %.3f s (%.0f MiB/s), %d reads\n", l.name, l.run.Seconds, mb / l.run.Seconds,
           l.run.Reads);
    printf("  ratio to plain ReadFile (the faster plain reading): %.2f\n", plain / l.run.Seconds);
    printf("  ratio to plain ReadFile with 32 KiB reads: %.2f\n", plainBlock / l.run.Seconds);
    printf("  ratio to plain ReadFile, 1 MiB reads into a fresh buffer: %.2f\n", plainFresh / l.run.Seconds);
    printf("  per read: whole road %.1f us\n", l.run.Seconds / l.run.Reads * 1e6);
  }
  printf(
      "for comparison: a SendMessage round trip %.1f us, a journal line %.1f us, a plain 1 MiB ReadFile %.1f "
      "us\n",
      handOff * 1e6, journalLine * 1e6, plainLarge / (total / double(kEngineBlock)) * 1e6);

  RegDeleteKeyA(HKEY_CLASSES_ROOT, kExt);
  RemoveTree(dir);
  return cold.Seconds > 0 && warm.Seconds > 0 ? 0 : 1;
}
