// Start-up on the real engine: from process start to the home page's first load end, for
// Velmora.exe and for a minimal host of the same engine (one window, one browser, the same
// page), both through the same adapter, interleaved in one run. The time of the load end is
// the adapter's journal line for it (stamped with the performance counter, which every process
// of the machine shares). Prints the medians and their ratio.
//   bench_startup_real.exe [runs]     (VELMORA_REAL_ENGINE_DIR names the engine's folder)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> GStop{false};

LONGLONG Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

double TicksToUs(LONGLONG ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1e6 * static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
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
    const char* answer =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 46\r\n\r\n"
        "<html><title>Home</title><body>hi</body></html>";
    send(c, answer, static_cast<int>(strlen(answer)), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
  }
}

// The time stamp (microseconds) of the journal's first load end of the home page, or 0.
double LoadEndAt(const std::string& journal, const std::string& home) {
  static const std::regex re(R"(^\[T\d+ \w+ t=([0-9.]+)\] event on_load_end frame=main .*url=(\S*)$)");
  std::ifstream f(journal, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_search(line, m, re) && m[2] == home) return std::stod(m[1]);
  }
  return 0;
}

// Starts the command in dir, waits for the home page's load end, ends the process.
double TimeOne(const std::string& exe, const std::string& args, const std::string& dir,
               const std::string& home, int run) {
  const std::string journal = dir + "\\journal-" + std::to_string(run) + ".txt";
  DeleteFileA(journal.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", journal.c_str());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_TIMES", "1");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + exe + "\" " + args;
  const double start = TicksToUs(Now());
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
    std::printf("cannot start %s (%lu)\n", exe.c_str(), GetLastError());
    return -1;
  }
  double at = 0;
  while ((at = LoadEndAt(journal, home)) == 0 && TicksToUs(Now()) - start < 120e6 &&
         WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
  }
  if (at == 0) at = LoadEndAt(journal, home);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  Sleep(500);  // let the system settle between runs
  return at > 0 ? (at - start) / 1000.0 : -1;
}

double Median(std::vector<double> v) {
  v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (GetEnvironmentVariableA("VELMORA_REAL_ENGINE_DIR", nullptr, 0) == 0) {
    std::printf("VELMORA_REAL_ENGINE_DIR must name the real engine's folder (scripts/fetch-engine)\n");
    return 1;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(VELMORA_BENCH_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BOOL on = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) {
    std::printf("cannot listen on port %d\n", VELMORA_BENCH_PORT);
    return 1;
  }
  std::thread server(Serve, listener);

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "velmora-bench-startup-real";
  CreateDirectoryA(dir.c_str(), nullptr);
  CopyFileA(VELMORA_BENCH_PROGRAM, (dir + "\\Velmora.exe").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_ADAPTER, (dir + "\\libcef.dll").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_MINIMAL, (dir + "\\startup_real_min.exe").c_str(), FALSE);
  const std::string home = "http://127.0.0.1:" + std::to_string(VELMORA_BENCH_PORT) + "/";

  std::vector<double> velmora, minimal;
  // Interleaved, after one warm-up of each, so that both see the same state of the system.
  int run = 0;
  TimeOne(dir + "\\startup_real_min.exe", home, dir, home, run++);
  TimeOne(dir + "\\Velmora.exe", "", dir, home, run++);
  for (int i = 0; i < runs; ++i) {
    minimal.push_back(TimeOne(dir + "\\startup_real_min.exe", home, dir, home, run++));
    velmora.push_back(TimeOne(dir + "\\Velmora.exe", "", dir, home, run++));
    std::printf("  run %d: minimal host %.1f ms, Velmora.exe %.1f ms\n", i + 1, minimal.back(),
                velmora.back());
  }
  double mv = Median(velmora), mm = Median(minimal);
  std::printf("start-up on the real engine to the home page's load end, median of %d runs:\n", runs);
  std::printf("  Velmora.exe           %8.1f ms\n", mv);
  std::printf("  minimal engine host   %8.1f ms\n", mm);
  std::printf("  ratio                 %8.2f\n", mm > 0 ? mv / mm : 0.0);
  GStop = true;
  closesocket(listener);
  server.detach();
  return 0;
}
