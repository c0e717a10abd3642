// Helpers for the engine core's tests: program-side objects with counted references written
// the way the program writes them, a journal reader, and a pump loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "uCefCapi.h"

namespace velmora::test {

// A program object exposing S (which begins with cef_base_t). The test owns it on the stack or
// as a member and checks the count; it never deletes itself.
template <class S>
struct TTestObject {
  S s{};
  std::atomic<int> refs{1};

  TTestObject() {
    s.base.size = sizeof(S);
    s.base.add_ref = [](cef_base_t* b) CEF_CALLBACK { return ++Of(b)->refs; };
    s.base.release = [](cef_base_t* b) CEF_CALLBACK { return --Of(b)->refs; };
    s.base.get_refct = [](cef_base_t* b) CEF_CALLBACK { return Of(b)->refs.load(); };
  }
  static TTestObject* Of(cef_base_t* b) { return reinterpret_cast<TTestObject*>(b); }
  static TTestObject* Of(S* p) { return reinterpret_cast<TTestObject*>(p); }
  S* Ptr() { return &s; }
};

// A borrowed engine text over s, which must outlive it (hence no temporaries).
inline cef_string_t Ref(const std::u16string& s) {
  return cef_string_t{const_cast<char16_t*>(s.c_str()), s.size(), nullptr};
}
cef_string_t Ref(std::u16string&&) = delete;
inline cef_string_t Ref(const char16_t* literal) {
  return cef_string_t{const_cast<char16_t*>(literal), std::char_traits<char16_t>::length(literal), nullptr};
}

// A unique journal file in the temporary folder, named by VELMORA_ENGINE_JOURNAL while alive.
class TJournalFile {
 public:
  TJournalFile() {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"ejn", 0, name);
    FPath = name;
    SetEnvironmentVariableW(L"VELMORA_ENGINE_JOURNAL", FPath.c_str());
  }
  ~TJournalFile() {
    SetEnvironmentVariableW(L"VELMORA_ENGINE_JOURNAL", nullptr);
    DeleteFileW(FPath.c_str());
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::string all;
    if (FILE* f = _wfopen(FPath.c_str(), L"rb")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      fclose(f);
    }
    std::istringstream in(all);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // Lines whose text after the "[T<id> <thread>] " prefix starts with prefix.
  std::vector<std::string> Find(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      size_t p = l.find("] ");
      if (p != std::string::npos && l.compare(p + 2, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }
  // The thread tag ("main", "io", "other") of a journal line.
  static std::string Thread(const std::string& line) {
    size_t sp = line.find(' '), close = line.find(']');
    return sp == std::string::npos || close == std::string::npos ? "" : line.substr(sp + 1, close - sp - 1);
  }
  std::string Text() const {
    std::ostringstream s;
    for (const auto& l : Lines()) s << l << "\n";
    return s.str();
  }

 private:
  std::wstring FPath;
};

// Calls pump until done() or timeoutMs pass; true when done.
inline bool PumpUntil(const std::function<void()>& pump, const std::function<bool()>& done,
                      DWORD timeoutMs = 10000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    pump();
    Sleep(2);
  }
  return true;
}

}  // namespace velmora::test
