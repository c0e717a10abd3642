/*
 * Times a started program's start-up from outside. Now reads the performance counter.
 * ListenOnLoopback prepares the socket that the program's page is requested on. WatchWindows runs
 * on its own thread, polling the top-level windows and storing the counter in GWindowShownAt the
 * first time FindShownWindow reports a visible, captioned window of GWatchedProcess. Median and
 * MsCell reduce and print the per-run figures, where a negative value means the figure was not
 * taken.
 */
#include "uStartWatch.h"

#include <algorithm>
#include <cstdio>

namespace bench {

std::atomic<DWORD> GWatchedProcess{0};
std::atomic<LONGLONG> GWindowShownAt{0};

LONGLONG Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

SOCKET ListenOnLoopback(int port) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BOOL on = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) {
    std::printf("cannot listen on port %d\n", port);
    closesocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

namespace {
BOOL CALLBACK FindShownWindow(HWND wnd, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  // Windows of other processes and hidden windows are skipped; returning TRUE keeps EnumWindows
  // going to the next window.
  if (pid != GWatchedProcess || !IsWindowVisible(wnd)) return TRUE;
  // WS_CAPTION is two style bits, and a window must carry both, so a window with only a border is
  // skipped.
  if ((GetWindowLongW(wnd, GWL_STYLE) & WS_CAPTION) != WS_CAPTION) return TRUE;
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}
}  // namespace

void WatchWindows(const std::atomic<bool>* stop) {
  while (!*stop) {
    // Enumeration stops once a time is stored, so the first sighting is kept until the caller
    // clears GWindowShownAt for the next start.
    if (GWatchedProcess != 0 && GWindowShownAt == 0) {
      bool found = false;
      EnumWindows(FindShownWindow, reinterpret_cast<LPARAM>(&found));
      if (found) GWindowShownAt = Now();
    }
    Sleep(2);
  }
}

double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper of the two middle values, so {1, 2, 3, 4} gives 3.
  return v[v.size() / 2];
}

std::string MsCell(double ms) {
  char buf[32];
  if (ms < 0)
    snprintf(buf, sizeof buf, "%10s", "-");
  else
    snprintf(buf, sizeof buf, "%10.1f", ms);
  return buf;
}

}  // namespace bench
