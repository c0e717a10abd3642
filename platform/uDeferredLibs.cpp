// Loading of the deferred system libraries from the system folder only, so that a file of the
// same name beside the program or in the current folder is never taken instead.
#include "uDeferredLibs.h"

#include <windows.h>

namespace velmora {

bool LoadDeferredLibrary(const char* name) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 needs the search-path update of Windows 7 (KB2533623); where
  // it is missing the flag is refused, and the system folder is named in full instead.
  if (LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n + 1 + lstrlenA(name) >= MAX_PATH) return false;
  lstrcatA(path, "\\");
  lstrcatA(path, name);
  return LoadLibraryA(path) != nullptr;
}

}  // namespace velmora
