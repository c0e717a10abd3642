// A breakdown of another process's working set by module and by kind of memory: which of its
// resident pages belong to the program's image, the engine's, the system's libraries, its heaps
// and other private memory, and mapped files. Used by the start-up benchmark.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

namespace bench {

struct TMemoryMap {
  // Resident bytes by group: "program", "engine", "system DLLs", "heaps and private", "mapped files"
  // (and, for a program under the emulator, "adapter" and "emulator").
  std::map<std::string, uint64_t> Groups;
  // Resident bytes of each image, by its file name (lower case).
  std::map<std::string, uint64_t> Modules;
  uint64_t Total = 0;       // the sum of the groups
  uint64_t WorkingSet = 0;  // the system's own figure (GetProcessMemoryInfo)
  // Where the per-page answers came from: the system (QueryWorkingSetEx), the Linux page map of
  // the process under Wine, the emulator's smaps, or none (every committed page counted).
  enum class TSource { System, LinuxPageMap, EmulatorSmaps, Committed };
  TSource Source = TSource::System;
};

// Walks the process's address space. `programName` and `engineName` are the file names (lower
// case) of the images to count apart from the system's. The process needs
// PROCESS_QUERY_INFORMATION | PROCESS_VM_READ.
TMemoryMap MeasureMemory(HANDLE process, const std::string& programName, const std::string& engineName);

// The same for a 32-bit program that Wine runs under qemu's user-mode emulator, where the
// system answers no question about another process's pages: the kernel's account of the
// emulator's process (its smaps), found by the program's Windows path on its command line.
// The guest's images are the files mapped in the low 3 GiB (with the anonymous pieces between
// two pieces of one image counted for it); what lies above is the emulator's own (its code,
// heap and translated code), counted as "emulator". `engineDir` is a part of the engine's
// folder path (every file under it counts as "engine"); `adapterName` the adapter's file name.
// An empty map when the process cannot be found.
TMemoryMap MeasureEmulatedMemory(const std::string& windowsPath, const std::string& programName,
                                 const std::string& adapterName, const std::string& engineDir);

}  // namespace bench
