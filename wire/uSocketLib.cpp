// Loading and releasing the socket library, once per process.
#include "uSocketLib.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <atomic>
#include <stdexcept>

namespace velmora {

namespace {
// Set while an instance holds the library; the atomic exchange lets only one of two racing
// constructors through.
std::atomic<bool> gLoaded{false};
}

TSocketLibrary::TSocketLibrary() {
  if (gLoaded.exchange(true)) throw std::logic_error("The socket library is already loaded");
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    // A constructor that throws gets no destructor call, so the flag is cleared here to let a
    // later instance try again.
    gLoaded = false;
    throw std::runtime_error("Error loading Socket interface (ws2_32.dll)!");
  }
#endif
}

TSocketLibrary::~TSocketLibrary() {
#ifdef _WIN32
  WSACleanup();
#endif
  gLoaded = false;
}

}  // namespace velmora
