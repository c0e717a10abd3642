// Loading of the deferred system libraries, and the binder that their import stubs call on the
// first call into such a library (cmake/VelmoraDelayLoad.cmake makes the stubs). Libraries come
// from the system folder only, so that a file of the same name beside the program or in the
// current folder is never taken instead.
#include "uDeferredLibs.h"

#include <windows.h>
#include <delayimp.h>

namespace velmora {

namespace {

HMODULE LoadFromSystemFolder(const char* name) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 needs the search-path update of Windows 7 (KB2533623); where
  // it is missing the flag is refused, and the system folder is named in full instead.
  if (HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n + 1 + lstrlenA(name) >= MAX_PATH) return nullptr;
  lstrcatA(path, "\\");
  lstrcatA(path, name);
  return LoadLibraryA(path);
}

}  // namespace

bool LoadDeferredLibrary(const char* name) {
  return LoadFromSystemFolder(name) != nullptr;
}

}  // namespace velmora

// A deferred library's record, one per library, in the stubs' data: its file name and, once
// loaded, its module.
struct TDeferredLibrary {
  const char* Name;
  HMODULE Module;
};

// Called by a stub on the first call through an import slot: loads the library once, finds the
// function by name, writes it into the slot (so later calls go straight to it) and answers it,
// for the stub to jump to. A library or function that cannot be had raises the usual delay-load
// exception (ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND in facility 0x6D); the program makes
// sure of each library before its first call. Any thread: two threads may bind one slot at
// once, and both write the same function.
extern "C" void* WINAPI VelmoraBindDeferred(TDeferredLibrary* lib, void** slot, const char* name) {
  auto* module = reinterpret_cast<PVOID*>(&lib->Module);
  auto loaded = static_cast<HMODULE>(InterlockedCompareExchangePointer(module, nullptr, nullptr));
  if (!loaded) {
    loaded = velmora::LoadFromSystemFolder(lib->Name);
    if (!loaded) {
      RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), EXCEPTION_NONCONTINUABLE, 0,
                     nullptr);
      return nullptr;
    }
    // The library stays loaded for good, so a thread that lost the race leaves only an extra
    // reference behind.
    InterlockedExchangePointer(module, loaded);
  }
  FARPROC fn = GetProcAddress(loaded, name);
  if (!fn) {
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND), EXCEPTION_NONCONTINUABLE, 0,
                   nullptr);
    return nullptr;
  }
  InterlockedExchangePointer(slot, reinterpret_cast<void*>(fn));
  return reinterpret_cast<void*>(fn);
}
