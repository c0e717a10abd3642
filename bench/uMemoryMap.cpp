// Working set by module: each committed region of the process, its pages asked one by one
// whether they are resident (QueryWorkingSetEx), and attributed by what the region is.
#include "uMemoryMap.h"

#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace bench {

namespace {

std::string LowerFileName(const char* path) {
  std::string s(path);
  size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Resident pages of [base, base + size): the system's answer per page, in batches.
uint64_t ResidentBytes(HANDLE process, uintptr_t base, uintptr_t size, size_t page, bool& perPage) {
  if (!perPage) return size;
  const size_t pages = size / page;
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> info(std::min<size_t>(pages, 4096));
  uint64_t resident = 0;
  for (size_t done = 0; done < pages;) {
    const size_t n = std::min(info.size(), pages - done);
    for (size_t i = 0; i < n; ++i) {
      info[i] = {};
      info[i].VirtualAddress = reinterpret_cast<void*>(base + (done + i) * page);
    }
    if (!QueryWorkingSetEx(process, info.data(), static_cast<DWORD>(n * sizeof(info[0])))) {
      perPage = false;
      return size;
    }
    for (size_t i = 0; i < n; ++i)
      if (info[i].VirtualAttributes.Valid) resident += page;
    done += n;
  }
  return resident;
}

}  // namespace

TMemoryMap MeasureMemory(HANDLE process, const std::string& programName, const std::string& engineName) {
  TMemoryMap map;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;

  // Image bases by name, so that each image region is counted for its own module.
  std::map<uintptr_t, std::string> images;
  HMODULE modules[1024];
  DWORD needed = 0;
  if (EnumProcessModulesEx(process, modules, sizeof modules, &needed, LIST_MODULES_ALL)) {
    for (DWORD i = 0; i < std::min<DWORD>(needed / sizeof(HMODULE), 1024); ++i) {
      char name[MAX_PATH];
      if (GetModuleFileNameExA(process, modules[i], name, MAX_PATH))
        images[reinterpret_cast<uintptr_t>(modules[i])] = LowerFileName(name);
    }
  }

  uintptr_t at = reinterpret_cast<uintptr_t>(si.lpMinimumApplicationAddress);
  const uintptr_t end = reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress);
  MEMORY_BASIC_INFORMATION mbi;
  while (at < end && VirtualQueryEx(process, reinterpret_cast<void*>(at), &mbi, sizeof mbi) == sizeof mbi) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
    if (mbi.RegionSize == 0) break;
    if (mbi.State == MEM_COMMIT) {
      const uint64_t bytes = ResidentBytes(process, base, mbi.RegionSize, page, map.PerPage);
      std::string group;
      if (mbi.Type == MEM_IMAGE) {
        auto it = images.find(reinterpret_cast<uintptr_t>(mbi.AllocationBase));
        const std::string name = it != images.end() ? it->second : std::string("(unnamed image)");
        map.Modules[name] += bytes;
        group = name == programName ? "program" : name == engineName ? "engine" : "system DLLs";
      } else if (mbi.Type == MEM_MAPPED) {
        group = "mapped files";
      } else {
        group = "heaps and private";
      }
      map.Groups[group] += bytes;
      map.Total += bytes;
    }
    at = base + mbi.RegionSize;
  }

  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(process, &pmc, sizeof pmc)) map.WorkingSet = pmc.WorkingSetSize;
  return map;
}

}  // namespace bench
