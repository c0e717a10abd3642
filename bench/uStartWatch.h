// What the start-up benchmarks see of a started program from outside: the time, the loopback
// socket its home page is asked for on, and its main window being shown; and their medians.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace bench {

// The performance counter now.
LONGLONG Now();

// Sockets started and a socket listening on 127.0.0.1:port, or INVALID_SOCKET (a message is
// printed).
SOCKET ListenOnLoopback(int port);

// The started process's first visible top-level window with a caption, its main window, looked
// for every few milliseconds (window events of another process do not reach this one under
// every system) while `stop` is false. Set GWatchedProcess and clear GWindowShownAt before a
// start; GWindowShownAt is the counter when the window was first seen.
extern std::atomic<DWORD> GWatchedProcess;
extern std::atomic<LONGLONG> GWindowShownAt;
void WatchWindows(const std::atomic<bool>* stop);

// The median of the values that were seen (not below 0), or -1 when none was.
double Median(std::vector<double> v);
// A time in milliseconds for a table column ten wide, one decimal; "-" for a figure not taken
// (negative).
std::string MsCell(double ms);

// The median of one field over the runs.
template <class TRuns, class F>
double MedianOf(const TRuns& runs, F field) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(field(r));
  return Median(v);
}

}  // namespace bench
