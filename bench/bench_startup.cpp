// Start-up benchmark: from process start to the home page's request reaching the local
// service, for Velmora.exe (with the stand-in engine) and for a minimal Win32 program that
// shows one window and fetches one URL, both started the same way in the same prefix and
// the same run. Prints the medians and their ratio.
//   bench_startup.exe [runs]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<LONGLONG> GHomeRequestAt{0};
std::atomic<bool> GStop{false};

LONGLONG Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

double Ms(LONGLONG ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

void Serve(SOCKET listener) {
  while (!GStop) {
    SOCKET c = accept(listener, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (head.rfind("GET / ", 0) == 0) {
      LONGLONG expected = 0;
      GHomeRequestAt.compare_exchange_strong(expected, Now());
    }
    const char* answer =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 44\r\n\r\n"
        "<html><title>Home</title><body>hi</body></html>";
    send(c, answer, static_cast<int>(strlen(answer)), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
  }
}

// Starts the command in dir, waits for the home page request, ends the process.
double TimeOne(const std::string& exe, const std::string& args, const std::string& dir) {
  GHomeRequestAt = 0;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + exe + "\" " + args;
  LONGLONG start = Now();
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
    std::printf("cannot start %s (%lu)\n", exe.c_str(), GetLastError());
    return -1;
  }
  while (GHomeRequestAt == 0 && Ms(Now() - start) < 30000) Sleep(1);
  LONGLONG at = GHomeRequestAt;
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  Sleep(300);  // let the system settle between runs
  return at ? Ms(at - start) : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 7;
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
  std::string dir = std::string(temp) + "velmora-bench-startup";
  CreateDirectoryA(dir.c_str(), nullptr);
  CopyFileA(VELMORA_BENCH_PROGRAM, (dir + "\\Velmora.exe").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_ENGINE, (dir + "\\libcef.dll").c_str(), FALSE);
  CopyFileA(VELMORA_BENCH_MINIMAL, (dir + "\\startup_min.exe").c_str(), FALSE);
  std::string url = "http://127.0.0.1:" + std::to_string(VELMORA_BENCH_PORT) + "/";

  std::vector<double> velmora, minimal;
  // Interleaved, after one warm-up of each, so that both see the same state of the system.
  TimeOne(dir + "\\startup_min.exe", url, dir);
  TimeOne(dir + "\\Velmora.exe", "", dir);
  for (int i = 0; i < runs; ++i) {
    minimal.push_back(TimeOne(dir + "\\startup_min.exe", url, dir));
    velmora.push_back(TimeOne(dir + "\\Velmora.exe", "", dir));
  }
  double mv = Median(velmora), mm = Median(minimal);
  std::printf("start-up to home page request, median of %d runs:\n", runs);
  std::printf("  Velmora.exe      %8.1f ms\n", mv);
  std::printf("  minimal program  %8.1f ms\n", mm);
  std::printf("  ratio            %8.2f (goal: at most 1.5)\n", mm > 0 ? mv / mm : 0.0);
  GStop = true;
  closesocket(listener);
  server.detach();
  return 0;
}
