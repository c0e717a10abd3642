// The process's hold on the socket library: loaded once when the program starts, released when
// it ends. Exactly one TSocketLibrary lives at a time, created before any thread that uses
// sockets exists (the program's entry, or a test's main).
#pragma once

namespace velmora {

class TSocketLibrary {
 public:
  // Starts Windows Sockets 2.2 (nothing to do on other systems). Raises std::runtime_error
  // "Error loading Socket interface (ws2_32.dll)!" when the library cannot be started, and
  // std::logic_error when another instance is alive.
  TSocketLibrary();
  ~TSocketLibrary();
  TSocketLibrary(const TSocketLibrary&) = delete;
  TSocketLibrary& operator=(const TSocketLibrary&) = delete;
};

}  // namespace velmora
