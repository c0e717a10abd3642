// Start-up on the real engine: Velmora.exe against a minimal host of the same engine (one
// window, one browser, the same page), both through the same adapter, interleaved in one run.
// Both are i686 programs that 32-bit Wine runs under qemu's user-mode emulator, where neither a
// debugger's events nor the system's per-page answers reach another process; so
//  - plain runs give the goal figure (process start to the home page's first load end), the
//    engine's own steps from the adapter's journal (stamped with the performance counter, which
//    every process of the machine shares), the main window's showing (its top-level windows,
//    looked at every few milliseconds), the home page's request (this program serves it) and
//    the working set once the page is there, from the kernel's account of the emulator's
//    process (bench::MeasureEmulatedMemory);
//  - traced runs give the loader's steps: Wine's own loader trace (loaddll and module, with
//    time stamps of the tick count) says when each library is loaded and when the libraries
//    loaded before the entry point have been initialised, which is when the entry point runs.
//    Wine writes it to the standard error that the process inherits from this one, so these
//    runs need this program's standard error to be a file (bench/run_startup_real sees to it).
// With --with-debug-info the build's own program, debug information and all, runs in the same
// interleave too (plain runs only), for the cost of that information.
//   bench_startup_real.exe [runs] [--with-debug-info]   (VELMORA_REAL_ENGINE_DIR: the engine's folder)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uMemoryMap.h"
#include "uStartWatch.h"

namespace {

std::atomic<bool> GStop{false};
std::atomic<LONGLONG> GHomeRequestAt{0};

using bench::GWatchedProcess;
using bench::GWindowShownAt;
using bench::Now;

double TicksToMs(LONGLONG ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1e3 * static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

// Every request gets the home page; the check-in's answer does not matter to the first load.
void Serve(SOCKET listener) {
  while (!GStop) {
    SOCKET c = accept(listener, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (head.rfind("GET / ", 0) == 0) {
      LONGLONG expected = 0;
      GHomeRequestAt.compare_exchange_strong(expected, Now());
    }
    const char* answer =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 46\r\n\r\n"
        "<html><title>Home</title><body>hi</body></html>";
    send(c, answer, static_cast<int>(strlen(answer)), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
  }
}

struct TRun {
  // Milliseconds from the process's start; -1 where not seen.
  double Entry = -1;          // the libraries loaded before the entry point initialised (traced)
  double StaticLibs = -1;     // the last of them loaded (traced)
  int StaticCount = 0;        // how many (traced)
  double AdapterLoaded = -1;  // libcef.dll loaded (traced)
  double EngineLoaded = -1;   // the engine's own library loaded (traced)
  double EngineInit = -1;     // cef_initialize returned (journal)
  double BrowserMade = -1;    // cef_browser_create_sync returned (journal)
  double WindowShown = -1;
  double Request = -1;                 // the home page's request reached this program
  double LoadEnd = -1;                 // the home page's first load end in the main frame (journal)
  int LaterLibs = 0;                   // libraries loaded after the entry point until the load end (traced)
  std::vector<std::string> EarlyLibs;  // the names of those loaded before the entry point (traced)
  bench::TMemoryMap Memory;
};

// The time stamp (microseconds) of the journal's first line matching re whose first group
// (when it has one) is `url`; -1 when none.
double JournalTime(const std::string& journal, const std::regex& re, const std::string& url = "") {
  std::ifstream f(journal, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    if (m.size() > 2 && m[2] != url) continue;
    return std::stod(m[1]);
  }
  return -1;
}

const std::regex& LoadEndLine() {
  static const std::regex re(R"(^\[T\d+ \w+ t=([0-9.]+)\] event on_load_end frame=main .*url=(\S*)$)");
  return re;
}

// The file this program's standard error goes to, which started processes inherit (Wine
// hands on only the standard input and output given at the start): VELMORA_BENCH_STDERR
// (its Windows path), or the file behind the standard error handle; empty when it is none.
std::string StderrFile() {
  char path[MAX_PATH * 2] = {};
  if (GetEnvironmentVariableA("VELMORA_BENCH_STDERR", path, sizeof path) > 0) return path;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE || GetFileType(err) != FILE_TYPE_DISK) return {};
  if (GetFinalPathNameByHandleA(err, path, sizeof path, 0) == 0) return {};
  std::string p = path;
  if (p.rfind("\\\\?\\", 0) == 0) p = p.substr(4);
  return p;
}

// The bytes of the file from offset on (bounded).
std::string ReadFrom(const std::string& path, LONGLONG offset) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  LARGE_INTEGER at;
  at.QuadPart = offset;
  char buf[65536];
  DWORD got = 0;
  if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN))
    while (out.size() < (256u << 20) && ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
      out.append(buf, got);
  CloseHandle(h);
  return out;
}

LONGLONG FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Reads Wine's loader trace of one start: the lines of the program's main thread (the one that
// loaded the program's own image). Times are the tick count in milliseconds.
void ReadLoaderTrace(const std::string& text, const std::string& exeName, DWORD startTick, TRun& run) {
  std::istringstream f(text);
  std::string line;
  static const std::regex stamp(R"(^\s*(\d+)\.(\d{3}):([0-9a-f]+):trace:(\w+):\w+ (.*)$)");
  static const std::regex loaded(R"re(^Loaded L"([^"]*)")re");
  static const std::regex attached(R"re(^\(L"[^"]*",([0-9A-Fa-f]+)\) - END)re");
  std::string mainThread;
  struct TLoad {
    double At;
    std::string Name;
  };
  std::vector<TLoad> loads;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) continue;
    const DWORD tick = static_cast<DWORD>(std::stoul(m[1]) * 1000 + std::stoul(m[2]));
    const double at = static_cast<double>(static_cast<LONG>(tick - startTick));
    const std::string rest = m[5];
    if (m[4] == "loaddll") {
      std::smatch l;
      if (!std::regex_search(rest, l, loaded)) continue;
      std::string name = l[1];
      name = name.substr(name.find_last_of("\\/") + 1);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(tolower(c)); });
      if (mainThread.empty()) {
        if (name != exeName) continue;
        mainThread = m[3];
        continue;
      }
      if (m[3] != mainThread) continue;
      loads.push_back({at, name});
      if (name == "libcef.dll" && run.AdapterLoaded < 0) run.AdapterLoaded = at;
      if (name.rfind("cef", 0) == 0 && name != "libcef.dll" && run.EngineLoaded < 0) run.EngineLoaded = at;
    } else if (m[4] == "module" && !mainThread.empty() && m[3] == mainThread) {
      // A library initialised as part of the process's start carries the start's context; one
      // loaded later carries none (zero).
      std::smatch a;
      if (std::regex_search(rest, a, attached) && std::stoul(a[1].str(), nullptr, 16) != 0) run.Entry = at;
    }
  }
  for (const TLoad& l : loads) {
    if (run.Entry >= 0 && l.At <= run.Entry) {
      run.StaticLibs = l.At;
      ++run.StaticCount;
      run.EarlyLibs.push_back(l.Name);
    } else if (run.LoadEnd < 0 || l.At <= run.LoadEnd) {
      ++run.LaterLibs;
    }
  }
}

struct TProgram {
  std::string Exe;  // its Windows path
  std::string Args;
  std::string Name;  // its file name, lower case
};

// Starts the program in dir, waits for the home page's load end, reads what the run asks for,
// ends the process. A traced run has Wine's loader trace written to a file and measures no
// memory (the trace costs time); a plain run measures the working set after the load end.
TRun TimeOne(const TProgram& p, const std::string& dir, const std::string& home, int run,
             const std::string& trace) {
  TRun out;
  const bool traced = !trace.empty();
  const std::string journal = dir + "\\journal-" + std::to_string(run) + ".txt";
  DeleteFileA(journal.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", journal.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_TIMES", "1");
  SetEnvironmentVariableA("VELMORA_BENCH_HOLD", "1");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  const LONGLONG traceFrom = traced ? FileSize(trace) : 0;
  if (traced) SetEnvironmentVariableA("WINEDEBUG", "+timestamp,+loaddll,+module");
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + p.Exe + "\" " + p.Args;
  GHomeRequestAt = 0;
  GWindowShownAt = 0;
  const DWORD startTick = GetTickCount();
  const LONGLONG start = Now();
  const BOOL started =
      CreateProcessA(p.Exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi);
  if (traced) SetEnvironmentVariableA("WINEDEBUG", nullptr);
  if (!started) {
    std::printf("cannot start %s (%lu)\n", p.Exe.c_str(), GetLastError());
    return out;
  }
  GWatchedProcess = pi.dwProcessId;
  const double startUs = TicksToMs(start) * 1000;
  double at = -1;
  while ((at = JournalTime(journal, LoadEndLine(), home)) < 0 && TicksToMs(Now() - start) < 120e3 &&
         WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
  }
  if (at < 0) at = JournalTime(journal, LoadEndLine(), home);
  auto sinceStart = [&](double us) { return us < 0 ? -1 : (us - startUs) / 1000.0; };
  out.LoadEnd = sinceStart(at);
  static const std::regex init(R"(^\[T\d+ \w+ t=([0-9.]+)\] cef_initialize size=.* result=1)");
  static const std::regex made(R"(^\[T\d+ \w+ t=([0-9.]+)\] cef_browser_create_sync result=1)");
  out.EngineInit = sinceStart(JournalTime(journal, init));
  out.BrowserMade = sinceStart(JournalTime(journal, made));
  const LONGLONG request = GHomeRequestAt, shown = GWindowShownAt;
  out.Request = request ? TicksToMs(request - start) : -1;
  out.WindowShown = shown ? TicksToMs(shown - start) : -1;
  if (!traced && out.LoadEnd >= 0) {
    Sleep(2000);  // the page painted and the program idle before the working set is read
    out.Memory = bench::MeasureEmulatedMemory(p.Exe, p.Name, "libcef.dll", "engine-1180");
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  GWatchedProcess = 0;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (traced) ReadLoaderTrace(ReadFrom(trace, traceFrom), p.Name, startTick, out);
  Sleep(500);  // let the system settle between runs
  return out;
}

using bench::Median;
using bench::MedianOf;

void Row(const char* name, double a, double b) {
  auto cell = bench::MsCell;
  std::printf("  %-46s %s %s\n", name, cell(a).c_str(), cell(b).c_str());
}

double MiB(uint64_t b) {
  return static_cast<double>(b) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool withDebugInfo = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--with-debug-info"))
      withDebugInfo = true;
    else
      runs = std::max(1, atoi(argv[i]));
  }
  if (GetEnvironmentVariableA("VELMORA_REAL_ENGINE_DIR", nullptr, 0) == 0) {
    std::printf("VELMORA_REAL_ENGINE_DIR must name the real engine's folder (scripts/fetch-engine)\n");
    return 1;
  }
  SOCKET listener = bench::ListenOnLoopback(VELMORA_BENCH_PORT);
  if (listener == INVALID_SOCKET) return 1;
  std::thread server(Serve, listener);
  std::thread watcher(bench::WatchWindows, &GStop);

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "velmora-bench-startup-real";
  CreateDirectoryA(dir.c_str(), nullptr);
  CopyFileA(VELMORA_BENCH_PROGRAM, (dir + "\\Velmora.exe").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_ADAPTER, (dir + "\\libcef.dll").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_MINIMAL, (dir + "\\startup_real_min.exe").c_str(), FALSE);
  const std::string home = "http://127.0.0.1:" + std::to_string(VELMORA_BENCH_PORT) + "/";
  const TProgram velmora{dir + "\\Velmora.exe", "", "velmora.exe"};
  const TProgram minimal{dir + "\\startup_real_min.exe", home, "startup_real_min.exe"};
  const std::string debugDir = dir + "\\with-debug-info";
  if (withDebugInfo) {
    CreateDirectoryA(debugDir.c_str(), nullptr);
    CopyFileA(VELMORA_BENCH_PROGRAM_DEBUG, (debugDir + "\\Velmora.exe").c_str(), FALSE);
    CopyFileA(VELMORA_BENCH_ADAPTER, (debugDir + "\\libcef.dll").c_str(), FALSE);
  }
  const TProgram debugBuild{debugDir + "\\Velmora.exe", "", "velmora.exe"};

  // Interleaved, after one warm-up of each, so that both see the same state of the system.
  int run = 0;
  TimeOne(minimal, dir, home, run++, "");
  TimeOne(velmora, dir, home, run++, "");
  if (withDebugInfo) TimeOne(debugBuild, debugDir, home, run++, "");
  std::vector<TRun> plainV, plainM, plainD, tracedV, tracedM;
  for (int i = 0; i < runs; ++i) {
    plainM.push_back(TimeOne(minimal, dir, home, run++, ""));
    plainV.push_back(TimeOne(velmora, dir, home, run++, ""));
    if (withDebugInfo) {
      plainD.push_back(TimeOne(debugBuild, debugDir, home, run++, ""));
      std::printf("  run %d: Velmora.exe with debug information %.1f ms\n", i + 1, plainD.back().LoadEnd);
    }
    std::printf("  run %d: minimal host %.1f ms, Velmora.exe %.1f ms\n", i + 1, plainM.back().LoadEnd,
                plainV.back().LoadEnd);
    std::fflush(stdout);
  }
  const std::string trace = StderrFile();
  if (trace.empty()) std::printf("(standard error is no file: no traced runs, so no loader steps)\n");
  for (int i = 0; !trace.empty() && i < runs; ++i) {
    tracedM.push_back(TimeOne(minimal, dir, home, run++, trace));
    tracedV.push_back(TimeOne(velmora, dir, home, run++, trace));
  }

  const double mv = MedianOf(plainV, [](const TRun& r) { return r.LoadEnd; });
  const double mm = MedianOf(plainM, [](const TRun& r) { return r.LoadEnd; });
  std::printf("start-up on the real engine to the home page's load end, median of %d runs:\n", runs);
  std::printf("  Velmora.exe           %8.1f ms\n", mv);
  std::printf("  minimal engine host   %8.1f ms\n", mm);
  std::printf("  ratio                 %8.2f (goal: at most 1.10)\n", mm > 0 ? mv / mm : 0.0);
  if (withDebugInfo) {
    const double md = MedianOf(plainD, [](const TRun& r) { return r.LoadEnd; });
    const double mi = MedianOf(plainD, [](const TRun& r) { return r.EngineInit; });
    std::printf("  with debug information %7.1f ms, ratio %.2f (engine initialised at %.1f ms)\n", md,
                mm > 0 ? md / mm : 0.0, mi);
  }
  std::printf("\n");

  std::printf("phases (ms from process start, medians; loader steps from the traced runs):\n");
  std::printf("  %-46s %10s %10s\n", "", "Velmora", "minimal");
  auto phase = [](const char* name, const std::vector<TRun>& v, const std::vector<TRun>& m, auto field) {
    Row(name, MedianOf(v, field), MedianOf(m, field));
  };
  phase("libraries loaded (before the entry point)", tracedV, tracedM,
        [](const TRun& r) { return r.StaticLibs; });
  phase("process start to entry point", tracedV, tracedM, [](const TRun& r) { return r.Entry; });
  phase("adapter (libcef.dll) loaded", tracedV, tracedM, [](const TRun& r) { return r.AdapterLoaded; });
  phase("engine library loaded", tracedV, tracedM, [](const TRun& r) { return r.EngineLoaded; });
  phase("engine initialised", plainV, plainM, [](const TRun& r) { return r.EngineInit; });
  phase("browser made (cef_browser_create_sync)", plainV, plainM,
        [](const TRun& r) { return r.BrowserMade; });
  phase("main window shown", plainV, plainM, [](const TRun& r) { return r.WindowShown; });
  phase("home page requested", plainV, plainM, [](const TRun& r) { return r.Request; });
  phase("home page's first load end", plainV, plainM, [](const TRun& r) { return r.LoadEnd; });
  phase("home page's first load end (traced runs)", tracedV, tracedM,
        [](const TRun& r) { return r.LoadEnd; });
  Row("libraries loaded before the entry point", tracedV.empty() ? -1 : tracedV[0].StaticCount,
      tracedM.empty() ? -1 : tracedM[0].StaticCount);
  Row("libraries loaded after it, to the load end", tracedV.empty() ? -1 : tracedV[0].LaterLibs,
      tracedM.empty() ? -1 : tracedM[0].LaterLibs);

  auto listLibs = [](const char* who, const std::vector<TRun>& v) {
    if (v.empty()) return;
    std::printf("  libraries %s loaded before its entry point (first traced run):", who);
    for (const std::string& name : v[0].EarlyLibs) std::printf(" %s", name.c_str());
    std::printf("\n");
  };
  listLibs("Velmora.exe", tracedV);
  listLibs("the minimal host", tracedM);

  auto medianMemory = [](std::vector<TRun> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](const TRun& r) { return r.Memory.Total == 0; }), v.end());
    std::sort(v.begin(), v.end(),
              [](const TRun& a, const TRun& b) { return a.Memory.Total < b.Memory.Total; });
    return v.empty() ? bench::TMemoryMap() : v[v.size() / 2].Memory;
  };
  const bench::TMemoryMap memV = medianMemory(plainV), memM = medianMemory(plainM);
  std::printf(
      "\nworking set 2 s after the home page's load end (MiB, resident pages of the emulator's process):\n");
  std::printf("  %-46s %10s %10s\n", "", "Velmora", "minimal");
  auto group = [](const bench::TMemoryMap& m, const char* g) {
    auto it = m.Groups.find(g);
    return it == m.Groups.end() ? 0.0 : MiB(it->second);
  };
  double guestV = 0, guestM = 0;
  for (const char* g : {"program", "adapter", "engine", "system DLLs", "heaps and private", "mapped files"}) {
    Row(g, group(memV, g), group(memM, g));
    guestV += group(memV, g);
    guestM += group(memM, g);
  }
  Row("the program's own (all of the above)", guestV, guestM);
  Row("emulator (its code, heap, translated code)", group(memV, "emulator"), group(memM, "emulator"));
  Row("total", MiB(memV.Total), MiB(memM.Total));
  Row("the kernel's resident figure (VmRSS)", MiB(memV.WorkingSet), MiB(memM.WorkingSet));
  std::printf("  ratio, the program's own %.2f, total %.2f (goal: at most 1.10)\n",
              guestM > 0 ? guestV / guestM : 0.0, memM.Total ? MiB(memV.Total) / MiB(memM.Total) : 0.0);
  for (const auto* m : {&memV, &memM}) {
    std::printf("  %s's largest modules:\n", m == &memV ? "Velmora.exe" : "the minimal host");
    std::vector<std::pair<uint64_t, std::string>> mods;
    for (const auto& [name, bytes] : m->Modules) mods.emplace_back(bytes, name);
    std::sort(mods.rbegin(), mods.rend());
    for (size_t i = 0; i < std::min<size_t>(mods.size(), 10); ++i)
      std::printf("    %8.2f  %s\n", MiB(mods[i].first), mods[i].second.c_str());
  }
  GStop = true;
  closesocket(listener);
  server.detach();
  watcher.join();
  return 0;
}
