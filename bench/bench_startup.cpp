// Start-up benchmark: Velmora.exe (with the engine beside it) against a minimal Win32 program
// that shows one window and fetches one URL, both started the same way in the same prefix and
// the same run, interleaved. It prints
//  - the goal figures, from plain runs: process start to the home page's request reaching the
//    local service, and the working set once the home page is there, with their ratios;
//  - the time of each start-up phase, from runs under a debugger that notes when the process
//    reaches its entry point and when each library is loaded, with the engine's journal for the
//    engine's own steps and a window-event hook for the main window's showing;
//  - the working set by module and by kind of memory.
//   bench_startup.exe [runs] [--lane NAME] [--baseline WINDOWS_PATH_OF_AN_EARLIER_VELMORA_EXE]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uMemoryMap.h"
#include "uStartWatch.h"

namespace {

std::atomic<LONGLONG> GHomeRequestAt{0};
std::atomic<bool> GStop{false};

using bench::GWatchedProcess;
using bench::GWindowShownAt;
using bench::Now;

double Ms(LONGLONG ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

// The journal's times are microseconds of the same counter.
double MsFromJournal(double us, LONGLONG start) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return us / 1000.0 - 1000.0 * static_cast<double>(start) / static_cast<double>(f.QuadPart);
}

const char* const kHomePage =
    "<html><head><title>Home</title></head><body><h1>Home</h1><p>The home page of the start-up "
    "benchmark.</p></body></html>";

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
    const std::string body = head.rfind("GET / ", 0) == 0 ? kHomePage : "";
    const std::string answer =
        std::string(body.empty() ? "HTTP/1.0 404 Not Found" : "HTTP/1.0 200 OK") +
        "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send(c, answer.data(), static_cast<int>(answer.size()), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
  }
}

// ---------------------------------------------------------------------------------------------
// One start of a program.
// ---------------------------------------------------------------------------------------------

struct TRun {
  double Request = -1;     // start to the home page's request
  double Entry = -1;       // start to the entry point (debugged runs)
  double StaticLibs = -1;  // start to the last library loaded before the entry point
  int StaticCount = 0;
  double EngineLoaded = -1;  // the engine's library mapped
  double EngineInit = -1;    // cef_initialize returned (journal)
  double WindowShown = -1;
  double LoadEnd = -1;                                    // the home page's first load end (journal)
  std::vector<std::pair<double, std::string>> EarlyLibs;  // libraries loaded before the entry point
  std::vector<std::pair<double, std::string>> LateLibs;   // libraries loaded after it
  bench::TMemoryMap Memory;
};

std::string LowerName(std::string s) {
  size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FileNameOf(HANDLE file) {
  char path[MAX_PATH * 2] = {};
  if (file && GetFinalPathNameByHandleA(file, path, sizeof path, 0) > 0) return LowerName(path);
  return "(unknown)";
}

// Reads the journal's time of the first line containing `what`; -1 when none.
double JournalTime(const std::string& journal, const std::string& what, LONGLONG start) {
  std::ifstream in(journal);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(what) == std::string::npos) continue;
    size_t t = line.find(" t=");
    if (t == std::string::npos) return -1;
    return MsFromJournal(atof(line.c_str() + t + 3), start);
  }
  return -1;
}

struct TDebugState {
  LONGLONG Start = 0;
  std::atomic<bool> Started{false};
  std::atomic<bool> Failed{false};
  std::atomic<bool> Done{false};
  HANDLE Process = nullptr;
  DWORD Pid = 0;
  std::mutex Lock;
  TRun* Run = nullptr;
};

// Starts the program under a debugger on this thread (debug events go to the thread that
// started the process) and notes the entry point and every library load until the process ends.
void DebugLoop(const std::string& exe, const std::string& args, const std::string& dir, TDebugState& st) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + exe + "\" " + args;
  st.Start = Now();
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      dir.c_str(), &si, &pi)) {
    std::printf("cannot start %s under the debugger (%lu)\n", exe.c_str(), GetLastError());
    st.Failed = true;
    st.Started = true;
    return;
  }
  st.Process = pi.hProcess;
  st.Pid = pi.dwProcessId;
  st.Started = true;
  uintptr_t entry = 0;
  unsigned char saved = 0;
  bool entered = false;
  DEBUG_EVENT ev;
  for (;;) {
    if (!WaitForDebugEvent(&ev, 100)) continue;
    const double at = Ms(Now() - st.Start);
    DWORD status = DBG_CONTINUE;
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT: {
        entry = reinterpret_cast<uintptr_t>(ev.u.CreateProcessInfo.lpStartAddress);
        const unsigned char int3 = 0xCC;
        SIZE_T n = 0;
        if (!ReadProcessMemory(pi.hProcess, reinterpret_cast<void*>(entry), &saved, 1, &n) ||
            !WriteProcessMemory(pi.hProcess, reinterpret_cast<void*>(entry), &int3, 1, &n))
          entry = 0;
        FlushInstructionCache(pi.hProcess, reinterpret_cast<void*>(entry), 1);
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      }
      case LOAD_DLL_DEBUG_EVENT: {
        const std::string name = FileNameOf(ev.u.LoadDll.hFile);
        if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
        std::lock_guard<std::mutex> lock(st.Lock);
        if (!entered) {
          st.Run->StaticLibs = at;
          ++st.Run->StaticCount;
          st.Run->EarlyLibs.emplace_back(at, name);
        } else {
          st.Run->LateLibs.emplace_back(at, name);
        }
        if (name == "libcef.dll") st.Run->EngineLoaded = at;
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const auto& rec = ev.u.Exception.ExceptionRecord;
        if (rec.ExceptionCode == EXCEPTION_BREAKPOINT && entry &&
            reinterpret_cast<uintptr_t>(rec.ExceptionAddress) == entry) {
          std::lock_guard<std::mutex> lock(st.Lock);
          st.Run->Entry = at;
          entered = true;
          SIZE_T n = 0;
          WriteProcessMemory(pi.hProcess, reinterpret_cast<void*>(entry), &saved, 1, &n);
          FlushInstructionCache(pi.hProcess, reinterpret_cast<void*>(entry), 1);
          HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, ev.dwThreadId);
          CONTEXT ctx{};
          ctx.ContextFlags = CONTEXT_CONTROL;
          if (thread && GetThreadContext(thread, &ctx)) {
#ifdef _WIN64
            ctx.Rip = entry;
#else
            ctx.Eip = entry;
#endif
            SetThreadContext(thread, &ctx);
          }
          if (thread) CloseHandle(thread);
        } else if (rec.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      default:
        break;
    }
    const bool exited = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    if (exited) break;
  }
  CloseHandle(pi.hThread);
  st.Done = true;
}

struct TProgram {
  std::string Exe;
  std::string Args;
  bool Engine;  // has the engine (journal, load end)
};

// Waits for the home page's request (and, with the engine, its first load end), then measures the
// working set after a short settle, and ends the process.
void Finish(HANDLE process, LONGLONG start, const TProgram& p, const std::string& journal, TRun& run,
            const std::string& programName) {
  while (GHomeRequestAt == 0 && Ms(Now() - start) < 60000 &&
         WaitForSingleObject(process, 1) == WAIT_TIMEOUT) {
  }
  LONGLONG at = GHomeRequestAt;
  run.Request = at ? Ms(at - start) : -1;
  if (at && p.Engine && !journal.empty()) {
    // The home page's load end in the main frame, or give up after 30 s.
    while (Ms(Now() - start) < 60000) {
      run.LoadEnd =
          JournalTime(journal, "event on_load_end frame=main status=200 url=http://127.0.0.1", start);
      if (run.LoadEnd >= 0) break;
      Sleep(5);
    }
    run.EngineInit = JournalTime(journal, "cef_initialize", start);
  }
  if (at) {
    Sleep(1000);  // the page painted and the program idle before the working set is read
    run.Memory = bench::MeasureMemory(process, programName, "libcef.dll");
  }
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 10000);
}

TRun TimePlain(const TProgram& p, const std::string& dir) {
  TRun run;
  GHomeRequestAt = 0;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + p.Exe + "\" " + p.Args;
  LONGLONG start = Now();
  if (!CreateProcessA(p.Exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                      &pi)) {
    std::printf("cannot start %s (%lu)\n", p.Exe.c_str(), GetLastError());
    return run;
  }
  Finish(pi.hProcess, start, p, "", run, LowerName(p.Exe));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  Sleep(300);  // let the system settle between runs
  return run;
}

TRun TimePhases(const TProgram& p, const std::string& dir, const std::string& journal) {
  TRun run;
  GHomeRequestAt = 0;
  GWindowShownAt = 0;
  DeleteFileA(journal.c_str());
  if (p.Engine) {
    SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", journal.c_str());
    SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_TIMES", "1");
  }
  TDebugState st;
  st.Run = &run;
  std::thread debugger(DebugLoop, p.Exe, p.Args, dir, std::ref(st));
  while (!st.Started) Sleep(1);
  if (p.Engine) {
    SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", nullptr);
    SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_TIMES", nullptr);
  }
  if (!st.Failed) {
    GWatchedProcess = st.Pid;
    TRun measured;
    Finish(st.Process, st.Start, p, p.Engine ? journal : "", measured, LowerName(p.Exe));
    std::lock_guard<std::mutex> lock(st.Lock);
    run.Request = measured.Request;
    run.LoadEnd = measured.LoadEnd;
    run.EngineInit = measured.EngineInit;
    const LONGLONG shown = GWindowShownAt;
    run.WindowShown = shown ? Ms(shown - st.Start) : -1;
  }
  debugger.join();
  if (st.Process) CloseHandle(st.Process);
  GWatchedProcess = 0;
  Sleep(300);
  return run;
}

using bench::Median;
using bench::MedianOf;

void PrintPhase(const char* name, double a, double b, double c = -2) {
  auto cell = bench::MsCell;
  if (c == -2)
    std::printf("  %-40s %s %s\n", name, cell(a).c_str(), cell(b).c_str());
  else
    std::printf("  %-40s %s %s %s\n", name, cell(a).c_str(), cell(b).c_str(), cell(c).c_str());
}

double MiB(uint64_t b) {
  return static_cast<double>(b) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string lane = "stand-in";
  // An earlier build of the program (its Windows path), measured in the same run, for a before
  // and after of a change.
  std::string baselineProgram;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--lane") && i + 1 < argc)
      lane = argv[++i];
    else if (!strcmp(argv[i], "--baseline") && i + 1 < argc)
      baselineProgram = argv[++i];
    else
      runs = std::max(1, atoi(argv[i]));
  }
  SOCKET listener = bench::ListenOnLoopback(VELMORA_BENCH_PORT);
  if (listener == INVALID_SOCKET) return 1;
  std::thread server(Serve, listener);
  std::thread watcher(bench::WatchWindows, &GStop);

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "velmora-bench-startup";
  CreateDirectoryA(dir.c_str(), nullptr);
  CopyFileA(VELMORA_BENCH_PROGRAM, (dir + "\\Velmora.exe").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_ENGINE, (dir + "\\libcef.dll").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_MINIMAL, (dir + "\\startup_min.exe").c_str(), FALSE);
  const std::string url = "http://127.0.0.1:" + std::to_string(VELMORA_BENCH_PORT) + "/";
  const std::string journal = dir + "\\journal.txt";
  const TProgram velmora{dir + "\\Velmora.exe", "", true};
  const TProgram minimal{dir + "\\startup_min.exe", url, false};
  const bool withBaseline = !baselineProgram.empty();
  const std::string baseDir = dir + "\\baseline";
  if (withBaseline) {
    CreateDirectoryA(baseDir.c_str(), nullptr);
    CopyFileA(baselineProgram.c_str(), (baseDir + "\\Velmora.exe").c_str(), FALSE);
    CopyFileA(VELMORA_BENCH_ENGINE, (baseDir + "\\libcef.dll").c_str(), FALSE);
  }
  const TProgram baseline{baseDir + "\\Velmora.exe", "", true};

  // Interleaved, after one warm-up of each, so that both see the same state of the system.
  TimePlain(minimal, dir);
  TimePlain(velmora, dir);
  if (withBaseline) TimePlain(baseline, baseDir);
  std::vector<TRun> plainV, plainM, plainB, phaseV, phaseM, phaseB;
  for (int i = 0; i < runs; ++i) {
    plainM.push_back(TimePlain(minimal, dir));
    plainV.push_back(TimePlain(velmora, dir));
    if (withBaseline) plainB.push_back(TimePlain(baseline, baseDir));
  }
  for (int i = 0; i < runs; ++i) {
    phaseM.push_back(TimePhases(minimal, dir, journal));
    phaseV.push_back(TimePhases(velmora, dir, journal));
    if (withBaseline) phaseB.push_back(TimePhases(baseline, baseDir, journal));
  }

  std::printf("lane: %s, %d runs of each program, medians\n\n", lane.c_str(), runs);
  const double rv = MedianOf(plainV, [](const TRun& r) { return r.Request; });
  const double rm = MedianOf(plainM, [](const TRun& r) { return r.Request; });
  std::printf("start-up to home page request (plain runs):\n");
  std::printf("  Velmora.exe      %8.1f ms\n", rv);
  std::printf("  minimal program  %8.1f ms\n", rm);
  std::printf("  ratio            %8.2f (goal: at most 1.25)\n", rm > 0 ? rv / rm : 0.0);
  if (withBaseline) {
    const double rb = MedianOf(plainB, [](const TRun& r) { return r.Request; });
    std::printf("  baseline build   %8.1f ms, ratio %.2f\n", rb, rm > 0 ? rb / rm : 0.0);
  }
  std::printf("\n");

  std::printf("phases (ms from process start; runs under a debugger, which slows each library load):\n");
  std::printf("  %-40s %10s %10s%s\n", "", "Velmora", "minimal", withBaseline ? "   baseline" : "");
  auto phase = [&](const char* name, auto field) {
    PrintPhase(name, MedianOf(phaseV, field), MedianOf(phaseM, field),
               withBaseline ? MedianOf(phaseB, field) : -2);
  };
  phase("libraries loaded (before the entry point)", [](const TRun& r) { return r.StaticLibs; });
  phase("process start to entry point", [](const TRun& r) { return r.Entry; });
  phase("engine library loaded", [](const TRun& r) { return r.EngineLoaded; });
  phase("engine initialised", [](const TRun& r) { return r.EngineInit; });
  phase("main window shown", [](const TRun& r) { return r.WindowShown; });
  phase("home page requested", [](const TRun& r) { return r.Request; });
  phase("home page's first load end", [](const TRun& r) { return r.LoadEnd; });
  std::printf("  %-40s %10d %10d", "libraries loaded before the entry point",
              phaseV.empty() ? 0 : phaseV[0].StaticCount, phaseM.empty() ? 0 : phaseM[0].StaticCount);
  if (withBaseline) std::printf(" %10d", phaseB.empty() ? 0 : phaseB[0].StaticCount);
  std::printf("\n");
  auto listLibs = [](const char* title, const std::vector<std::pair<double, std::string>>& libs) {
    std::printf("  %s:\n", title);
    for (const auto& [at, name] : libs) std::printf("    %8.1f  %s\n", at, name.c_str());
  };
  if (!phaseV.empty() && !phaseM.empty()) {
    listLibs("libraries Velmora.exe loaded before its entry point (first run)", phaseV[0].EarlyLibs);
    listLibs("libraries the minimal program loaded before its entry point (first run)", phaseM[0].EarlyLibs);
    listLibs("libraries Velmora.exe loaded after its entry point (first run)", phaseV[0].LateLibs);
  }

  // The working set once the home page is there, from the plain runs (median by total).
  auto medianMemory = [](std::vector<TRun> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](const TRun& r) { return r.Memory.Total == 0; }), v.end());
    std::sort(v.begin(), v.end(),
              [](const TRun& a, const TRun& b) { return a.Memory.Total < b.Memory.Total; });
    return v.empty() ? bench::TMemoryMap() : v[v.size() / 2].Memory;
  };
  const bench::TMemoryMap mv = medianMemory(plainV), mm = medianMemory(plainM), mb = medianMemory(plainB);
  auto source = [](const bench::TMemoryMap& m) {
    return m.Source == bench::TMemoryMap::TSource::System         ? "the system's working set"
           : m.Source == bench::TMemoryMap::TSource::LinuxPageMap ? "the Linux page map under Wine"
                                                                  : "no per-page answer: committed pages";
  };
  std::printf("\nworking set after the home page (MiB, resident pages from %s / %s):\n", source(mv),
              source(mm));
  std::printf("  %-40s %10s %10s%s\n", "", "Velmora", "minimal", withBaseline ? "   baseline" : "");
  for (const char* g : {"program", "engine", "system DLLs", "heaps and private", "mapped files"}) {
    auto get = [g](const bench::TMemoryMap& m) {
      auto it = m.Groups.find(g);
      return it == m.Groups.end() ? 0.0 : MiB(it->second);
    };
    PrintPhase(g, get(mv), get(mm), withBaseline ? get(mb) : -2);
  }
  PrintPhase("total", MiB(mv.Total), MiB(mm.Total), withBaseline ? MiB(mb.Total) : -2);
  PrintPhase("the system's working set figure", MiB(mv.WorkingSet), MiB(mm.WorkingSet),
             withBaseline ? MiB(mb.WorkingSet) : -2);
  std::printf("  ratio (total) %.2f (goal: at most 2)\n", mm.Total ? MiB(mv.Total) / MiB(mm.Total) : 0.0);
  std::printf("  Velmora.exe's largest modules:\n");
  std::vector<std::pair<uint64_t, std::string>> mods;
  for (const auto& [name, bytes] : mv.Modules) mods.emplace_back(bytes, name);
  std::sort(mods.rbegin(), mods.rend());
  for (size_t i = 0; i < std::min<size_t>(mods.size(), 12); ++i)
    std::printf("    %8.2f  %s\n", MiB(mods[i].first), mods[i].second.c_str());

  GStop = true;
  closesocket(listener);
  server.join();
  watcher.join();
  return 0;
}
