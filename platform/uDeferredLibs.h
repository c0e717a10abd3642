// System libraries that the program links for loading on first use (the check-in's secure
// channel and certificate checks, the update's signature check): start-up does not pay for
// them, and the code that needs them makes sure of them first, so that a library that cannot
// be loaded fails that one operation instead of ending the process.
#pragma once
#ifdef _WIN32

#include <cstddef>

namespace velmora {

// The libraries linked this way (each also named in the build's delay-import list).
inline constexpr const char* DeferredSecurityLibraries[] = {"secur32.dll", "crypt32.dll"};
inline constexpr const char* DeferredUpdateLibraries[] = {"wintrust.dll", "crypt32.dll"};

// Loads the named system library from the system folder and answers whether it is there. The
// reference taken is never given back, so the library stays for the life of the process (a
// delay-load thunk bound to it must never point into an unloaded library). Any thread.
bool LoadDeferredLibrary(const char* name);

// Every library of the list; false at the first that cannot be loaded.
template <std::size_t N>
bool LoadDeferredLibraries(const char* const (&names)[N]) {
  for (const char* name : names)
    if (!LoadDeferredLibrary(name)) return false;
  return true;
}

}  // namespace velmora

#endif
