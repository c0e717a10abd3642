// Benchmark of the dcef:// directory listing: building the page of a directory of 100,000
// entries against a bare FindFirstFile/FindNextFile pass over the same directory (the 8-bit
// search, and the wide one that the listing itself uses), and the growth from 10,000 to
// 100,000 entries. Prints ratios measured in the same run.
// Runs under Wine: bench_listing.exe LARGE_DIR SMALL_DIR, two directories (paths ending in
// '\') prepared outside, since creating 100,000 files through Wine takes many minutes;
// bench/bench_listing.sh prepares them and runs this. Without arguments it makes directories
// of 10,000 and 1,000 entries itself (Wine creates files in a large directory slowly).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "uListingWin.h"
#include "uByteStream.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// Makes a directory of entries in the temp folder; mixed names and a few folders, so the sort
// has real work to do.
std::string MakeDir(const std::string& tag, int entries) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string dir = std::string(temp) + "velmora-bench-listing-" + tag + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  for (int i = 0; i < entries; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%s%07d_%c.dat", (i % 3) ? "file" : "Data", (i * 7919) % entries,
             'a' + i % 26);
    const std::string full = dir + name;
    if (i % 50 == 0) {
      CreateDirectoryA(full.c_str(), nullptr);
      continue;
    }
    HANDLE h = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return dir;
}

void RemoveDir(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryA((dir + name).c_str());
      else
        DeleteFileA((dir + name).c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// Best of several runs, in seconds.
double Best(int runs, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// The calling thread's processor time (user and kernel) that f takes, in seconds.
double ThreadSeconds(const std::function<void()>& f) {
  auto now = [] {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
      return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  };
  const double t0 = now();
  f();
  return now() - t0;
}

size_t BareSearch(const std::string& dir) {
  size_t n = 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*.*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do ++n;
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return n;
}

// The same pass with the wide search, which the listing uses: no code-page conversion of names.
size_t BareSearchW(const std::string& dir) {
  size_t n = 0;
  WIN32_FIND_DATAW fd;
  const std::wstring pattern(dir.begin(), dir.end());
  HANDLE h = FindFirstFileW((pattern + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do ++n;
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

size_t Listing(const std::string& dir, std::string_view page) {
  TMemoryStream stream;
  DWORD error = 0;
  if (WriteListing(AnsiToUtf16(dir), stream, error, page) != TListingStatus::Written) return 0;
  return static_cast<size_t>(stream.Size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    fprintf(stderr, "usage: bench_listing [LARGE_DIR\\ SMALL_DIR\\]\n");
    return 2;
  }
  const bool own = argc == 1;
  if (own) printf("(directories of 10,000 and 1,000 entries; bench/bench_listing.sh runs 100,000)\n");
  const std::string largeDir = own ? MakeDir("large", 10000) : argv[1];
  const std::string smallDir = own ? MakeDir("small", 1000) : argv[2];
  const std::string page(4096, ' ');  // a template of about the real one's size
  const int runs = 3;

  size_t entries = 0, smallEntries = 0, bytes = 0, smallBytes = 0;
  const double bare = Best(runs, [&] { entries = BareSearch(largeDir); });
  // The search's own growth from the small directory to the large one, for comparison with
  // the listing's: what the system's search costs per entry is not the listing's to change.
  const double bareSmall = Best(runs, [&] { smallEntries = BareSearch(smallDir); });
  size_t wideEntries = 0;
  const double bareWide = Best(runs, [&] { wideEntries = BareSearchW(largeDir); });
  const double listing = Best(runs, [&] { bytes = Listing(largeDir, page); });
  const double listingSmall = Best(runs, [&] { smallBytes = Listing(smallDir, page); });

  printf("entries: %zu and %zu; pages: %zu and %zu bytes\n", entries, smallEntries, bytes, smallBytes);
  printf("bare search, %zu entries:   %.3f s\n", entries, bare);
  printf("bare search, %zu entries:    %.3f s\n", smallEntries, bareSmall);
  printf("listing page, %zu entries:  %.3f s\n", entries, listing);
  printf("listing page, %zu entries:  %.3f s\n", smallEntries, listingSmall);
  printf("bare wide search, %zu entries: %.3f s\n", wideEntries, bareWide);
  printf("ratio listing / bare search (same directory): %.2f\n", listing / bare);
  printf("ratio listing / bare wide search (same directory): %.2f\n", listing / bareWide);
  printf("ratio listing %zu / listing %zu entries: %.2f\n", entries, smallEntries, listing / listingSmall);
  printf("ratio bare search %zu / bare search %zu entries: %.2f\n", entries, smallEntries, bare / bareSmall);

  // The same pair measured in the thread's own processor time, interleaved: on a machine busy
  // with other work the wall clock mostly measures the others.
  double cpuWide = 1e9, cpuListing = 1e9, cpuWideSmall = 1e9, cpuListingSmall = 1e9;
  for (int i = 0; i < 2 * runs; ++i) {
    cpuWide = std::min(cpuWide, ThreadSeconds([&] { BareSearchW(largeDir); }));
    cpuListing = std::min(cpuListing, ThreadSeconds([&] { Listing(largeDir, page); }));
    cpuWideSmall = std::min(cpuWideSmall, ThreadSeconds([&] { BareSearchW(smallDir); }));
    cpuListingSmall = std::min(cpuListingSmall, ThreadSeconds([&] { Listing(smallDir, page); }));
  }
  printf(
      "processor time, listing page / bare wide search, %zu entries: %.3f s / %.3f s = %.2f (goal: at most "
      "1.5)\n",
      entries, cpuListing, cpuWide, cpuListing / cpuWide);
  printf("processor time, growth %zu / %zu entries: listing %.2f, bare wide search %.2f\n", entries,
         smallEntries, cpuListing / cpuListingSmall, cpuWide / cpuWideSmall);

  // Where the listing's own time goes, step by step over the large directory, in processor time.
  // First the search as the listing asks for it (basic information, large fetches), with no
  // entries kept, against the plain wide search: what the system charges for each way.
  double cpuSearchEx = 1e9, cpuSearchW = 1e9;
  for (int i = 0; i < 2 * runs; ++i) {
    cpuSearchEx =
        std::min(cpuSearchEx, ThreadSeconds([&] {
                   WIN32_FIND_DATAW fd;
                   const std::wstring pattern = std::wstring(largeDir.begin(), largeDir.end()) + L"*";
                   HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                               nullptr, FIND_FIRST_EX_LARGE_FETCH);
                   if (h == INVALID_HANDLE_VALUE) return;
                   while (FindNextFileW(h, &fd)) {
                   }
                   FindClose(h);
                 }));
    cpuSearchW = std::min(cpuSearchW, ThreadSeconds([&] { BareSearchW(largeDir); }));
  }
  printf("processor time, %zu entries: the listing's search alone %.3f s, the plain wide search %.3f s\n",
         entries, cpuSearchEx, cpuSearchW);
  TListingEntries list;
  const double cpuCollect = ThreadSeconds([&] {
    WIN32_FIND_DATAW fd;
    const std::wstring pattern = std::wstring(largeDir.begin(), largeDir.end()) + L"*";
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      size_t length = 0;
      while (length < MAX_PATH && fd.cFileName[length] != L'\0') ++length;
      const int64_t size = (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      const uint64_t written =
          (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
      list.Add({reinterpret_cast<const char16_t*>(fd.cFileName), length}, size, written, fd.dwFileAttributes);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  });
  const double cpuSort = ThreadSeconds([&] { list.Sort(); });
  std::vector<AnsiString> sizes, dates;
  const AnsiString separator = LocaleDecimalSeparator();
  const double cpuSizes = ThreadSeconds([&] {
    for (size_t i = 0; i < list.Count(); ++i) sizes.push_back(FormatSizeText(list.Size(i), separator));
  });
  // The dates as the listing makes them, with the locale asked once per day and about twice per
  // minute.
  const double cpuDates = ThreadSeconds([&] {
    TFileDateTexts texts;
    for (size_t i = 0; i < list.Count(); ++i) {
      AnsiString date;
      texts.Append(date, list.LastWriteTime(i));
      dates.push_back(std::move(date));
    }
  });
  size_t rowBytes = 0;
  const double cpuRows = ThreadSeconds([&] {
    AnsiString row;
    for (size_t i = 0; i < list.Count(); ++i) {
      row.clear();
      AppendRowScript(row, list.Name(i), list.IsDir(i), sizes[i], dates[i]);
      rowBytes += row.size();
    }
  });
  printf(
      "processor time by step, %zu entries: search with entries %.3f s, sort %.3f s, sizes %.3f s, "
      "dates %.3f s, script lines %.3f s (%zu bytes)\n",
      list.Count(), cpuCollect, cpuSort, cpuSizes, cpuDates, cpuRows, rowBytes);
  if (own) {
    RemoveDir(largeDir);
    RemoveDir(smallDir);
  }
  return 0;
}
