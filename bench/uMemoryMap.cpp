// Working set by module: each committed region of the process, its pages asked one by one
// whether they are resident (QueryWorkingSetEx), and attributed by what the region is.
#include "uMemoryMap.h"

#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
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

// Under Wine the system answers no per-page question, but its processes are Linux processes
// with the same addresses, and the kernel's page map of each says which pages are present. The
// Linux process is found by its command line, which Wine sets to the program's path.
class TLinuxPageMap {
 public:
  TLinuxPageMap(HANDLE process, size_t page) : FPage(page) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return;
    char image[MAX_PATH * 2];
    DWORD size = sizeof image;
    if (!QueryFullProcessImageNameA(process, 0, image, &size)) return;
    std::string name = LowerFileName(image);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (!std::isdigit(static_cast<unsigned char>(fd.cFileName[0]))) continue;
      const std::string dir = std::string("Z:\\proc\\") + fd.cFileName;
      std::string cmdline = ReadSmall(dir + "\\cmdline");
      std::transform(cmdline.begin(), cmdline.end(), cmdline.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // argv[0] is the Windows path of the program; the rest may name it too (a harness).
      const std::string first = cmdline.substr(0, cmdline.find('\0'));
      if (first.size() < name.size() || first.compare(first.size() - name.size(), name.size(), name) != 0)
        continue;
      FMap = CreateFileA((dir + "\\pagemap").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
      if (FMap != INVALID_HANDLE_VALUE) break;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  ~TLinuxPageMap() {
    if (FMap != INVALID_HANDLE_VALUE) CloseHandle(FMap);
  }
  bool Ok() const { return FMap != INVALID_HANDLE_VALUE; }
  // Present pages of [base, base + size), or false when the map cannot be read.
  bool Resident(uintptr_t base, uintptr_t size, uint64_t& resident) {
    std::vector<uint64_t> entries(std::min<size_t>(size / FPage, 4096));
    resident = 0;
    for (uintptr_t at = base; at < base + size;) {
      const size_t n = std::min<size_t>(entries.size(), (base + size - at) / FPage);
      LARGE_INTEGER offset;
      offset.QuadPart = static_cast<LONGLONG>(at / FPage * 8);
      DWORD got = 0;
      if (!SetFilePointerEx(FMap, offset, nullptr, FILE_BEGIN) ||
          !ReadFile(FMap, entries.data(), static_cast<DWORD>(n * 8), &got, nullptr) || got != n * 8)
        return false;
      for (size_t i = 0; i < n; ++i)
        if (entries[i] >> 63) resident += FPage;
      at += n * FPage;
    }
    return true;
  }

 private:
  static std::string ReadSmall(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    char buf[4096];
    DWORD got = 0;
    std::string out;
    if (ReadFile(h, buf, sizeof buf, &got, nullptr)) out.assign(buf, got);
    CloseHandle(h);
    return out;
  }
  HANDLE FMap = INVALID_HANDLE_VALUE;
  size_t FPage;
};

// Resident pages of [base, base + size): the system's answer per page, in batches; where it has
// none, the Linux page map's; where neither can be had, every committed page.
uint64_t ResidentBytes(HANDLE process, uintptr_t base, uintptr_t size, size_t page, TMemoryMap& map,
                       TLinuxPageMap& pageMap) {
  if (map.Source == TMemoryMap::TSource::System) {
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
        map.Source = pageMap.Ok() ? TMemoryMap::TSource::LinuxPageMap : TMemoryMap::TSource::Committed;
        return ResidentBytes(process, base, size, page, map, pageMap);
      }
      for (size_t i = 0; i < n; ++i)
        if (info[i].VirtualAttributes.Valid) resident += page;
      done += n;
    }
    return resident;
  }
  if (map.Source == TMemoryMap::TSource::LinuxPageMap) {
    uint64_t resident = 0;
    if (pageMap.Resident(base, size, resident)) return resident;
    map.Source = TMemoryMap::TSource::Committed;
  }
  return size;
}

}  // namespace

TMemoryMap MeasureMemory(HANDLE process, const std::string& programName, const std::string& engineName) {
  TMemoryMap map;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  TLinuxPageMap pageMap(process, page);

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
      const uint64_t bytes = ResidentBytes(process, base, mbi.RegionSize, page, map, pageMap);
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

namespace {

// The whole of a small kernel file (its size reads as 0, so it is read to its end), bounded.
std::string ReadProcFile(const std::string& path, size_t limit) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (out.size() < limit && ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The Linux process whose command line has the Windows path as one of its arguments (the
// emulator's command line is "qemu-i386 wine PATH ..."); its /proc folder, or empty.
std::string FindEmulatedProcess(const std::string& windowsPath) {
  const std::string want = Lower(windowsPath);
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &fd);
  if (find == INVALID_HANDLE_VALUE) return {};
  std::string found;
  do {
    if (!std::isdigit(static_cast<unsigned char>(fd.cFileName[0]))) continue;
    const std::string dir = std::string("Z:\\proc\\") + fd.cFileName;
    const std::string cmdline = Lower(ReadProcFile(dir + "\\cmdline", 65536));
    // Only the emulator's processes: the first argument names it.
    if (cmdline.find("qemu-") == std::string::npos) continue;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = std::min(cmdline.find('\0', at), cmdline.size());
      if (cmdline.compare(at, end - at, want) == 0) {
        found = dir;
        break;
      }
      at = end + 1;
    }
  } while (found.empty() && FindNextFileA(find, &fd));
  FindClose(find);
  return found;
}

bool IsImageName(const std::string& name) {
  auto ends = [&](const char* tail) {
    const size_t n = strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  return ends(".dll") || ends(".exe") || ends(".drv") || ends(".so") ||
         name.find(".so.") != std::string::npos || ends("qemu-i386");
}

}  // namespace

TMemoryMap MeasureEmulatedMemory(const std::string& windowsPath, const std::string& programName,
                                 const std::string& adapterName, const std::string& engineDir) {
  TMemoryMap map;
  map.Source = TMemoryMap::TSource::EmulatorSmaps;
  const std::string dir = FindEmulatedProcess(windowsPath);
  if (dir.empty()) return map;
  const std::string smaps = ReadProcFile(dir + "\\smaps", 64u << 20);
  // The guest's addresses are the emulator's own below its reserved size (qemu maps the guest
  // at base 0 when the host has room, which a 64-bit host has).
  uint64_t guestEnd = 0xbf000000;
  if (const char* va = getenv("QEMU_RESERVED_VA")) guestEnd = strtoull(va, nullptr, 0);

  struct TArea {
    uint64_t Start, End;
    std::string Path;  // empty for anonymous memory
    uint64_t Rss = 0;
  };
  std::vector<TArea> areas;
  size_t at = 0;
  while (at < smaps.size()) {
    size_t end = smaps.find('\n', at);
    if (end == std::string::npos) end = smaps.size();
    const std::string line = smaps.substr(at, end - at);
    at = end + 1;
    const size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(dash),
                    [](unsigned char c) { return std::isxdigit(c) != 0; })) {
      TArea a{};
      a.Start = strtoull(line.c_str(), nullptr, 16);
      a.End = strtoull(line.c_str() + dash + 1, nullptr, 16);
      // range perms offset dev inode [path]: the path is what follows the fifth field.
      size_t field = 0, pos = 0;
      while (field < 5 && pos < line.size()) {
        pos = line.find(' ', pos);
        if (pos == std::string::npos) break;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        ++field;
      }
      if (field == 5 && pos < line.size() && line[pos] != '[') a.Path = line.substr(pos);
      areas.push_back(a);
    } else if (line.rfind("Rss:", 0) == 0 && !areas.empty()) {
      areas.back().Rss = strtoull(line.c_str() + 4, nullptr, 10) * 1024;
    }
  }
  // The file each area belongs to: its own, or for an anonymous area the image it lies within
  // (the same image's file both before and after it: sections copied, not mapped).
  std::vector<std::string> owner(areas.size());
  for (size_t i = 0; i < areas.size(); ++i) {
    if (!areas[i].Path.empty()) {
      owner[i] = areas[i].Path;
      continue;
    }
    if (areas[i].Start >= guestEnd) continue;
    size_t before = i, after = i;
    while (before > 0 && areas[before - 1].Path.empty()) --before;
    while (after + 1 < areas.size() && areas[after + 1].Path.empty()) ++after;
    if (before > 0 && after + 1 < areas.size() && areas[before - 1].Path == areas[after + 1].Path &&
        IsImageName(Lower(areas[before - 1].Path)))
      owner[i] = areas[before - 1].Path;
  }
  const std::string engine = Lower(engineDir);
  for (size_t i = 0; i < areas.size(); ++i) {
    const TArea& a = areas[i];
    std::string group;
    if (a.Start >= guestEnd) {
      group = "emulator";
    } else if (owner[i].empty()) {
      group = "heaps and private";
    } else {
      const std::string path = Lower(owner[i]);
      const std::string name = LowerFileName(path.c_str());
      if (!IsImageName(name)) {
        group = "mapped files";
      } else {
        map.Modules[name] += a.Rss;
        group = name == programName                                         ? "program"
                : name == adapterName                                       ? "adapter"
                : !engine.empty() && path.find(engine) != std::string::npos ? "engine"
                                                                            : "system DLLs";
      }
    }
    map.Groups[group] += a.Rss;
    map.Total += a.Rss;
  }
  const std::string status = ReadProcFile(dir + "\\status", 65536);
  const size_t rss = status.find("VmRSS:");
  if (rss != std::string::npos) map.WorkingSet = strtoull(status.c_str() + rss + 6, nullptr, 10) * 1024;
  return map;
}

}  // namespace bench
