// The journal file: reopened whenever VELMORA_ENGINE_JOURNAL changes, written line by line
// with WriteFile so that a reader sees each line as soon as it is complete.
#include "eJournal.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "eMainQueue.h"
#include "eStrings.h"

namespace velmora {
namespace {

std::mutex& JournalLock() {
  static std::mutex m;
  return m;
}
HANDLE GFile = INVALID_HANDLE_VALUE;
std::wstring GPath;

std::wstring EnvValue(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  if (n == 0 || n >= 1024) return std::wstring();
  return std::wstring(buf, n);
}

const char* ThreadTag() {
  switch (CurrentEngineThread()) {
    case TEngineThread::Main:
      return "main";
    case TEngineThread::Io:
      return "io";
    case TEngineThread::Net:
      return "net";
    default:
      return "other";
  }
}

// Caller holds the lock.
void WriteLocked(const std::wstring& path, const std::string& text) {
  if (path != GPath) {
    if (GFile != INVALID_HANDLE_VALUE) CloseHandle(GFile);
    GFile = INVALID_HANDLE_VALUE;
    GPath = path;
    if (!path.empty()) {
      // Append-only access keeps each write at the end even if a test truncates the file.
      GFile =
          CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  if (GFile == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(GFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// With VELMORA_ENGINE_JOURNAL_TIMES set, each tag also carries the time of the line in
// microseconds of the performance counter ("[T12 io t=345.6]"), for benchmarks that time
// what happens between two lines without watching the journal themselves.
std::string TimeTag() {
  if (GetEnvironmentVariableW(L"VELMORA_ENGINE_JOURNAL_TIMES", nullptr, 0) == 0) return std::string();
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  char buf[48];
  snprintf(buf, sizeof buf, " t=%.1f",
           static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(f.QuadPart));
  return buf;
}

std::string FormatLine(const std::string& line) {
  std::string text = "[T" + std::to_string(GetCurrentThreadId()) + " " + ThreadTag() + TimeTag() + "] ";
  // One event per line: embedded line breaks (page text, scripts) would split an entry.
  for (char c : line) text += (c == '\r' || c == '\n') ? ' ' : c;
  text += '\n';
  return text;
}

}  // namespace

void Journal(const std::string& line) {
  std::wstring path = EnvValue(L"VELMORA_ENGINE_JOURNAL");
  std::string text = FormatLine(line);
  std::lock_guard<std::mutex> lock(JournalLock());
  WriteLocked(path, text);
}

// From DllMain at process exit other threads are gone, perhaps holding the lock: never wait.
void JournalFromDetach(const std::string& line) {
  std::wstring path = EnvValue(L"VELMORA_ENGINE_JOURNAL");
  std::string text = FormatLine(line);
  if (!JournalLock().try_lock()) return;
  WriteLocked(path, text);
  if (GFile != INVALID_HANDLE_VALUE) CloseHandle(GFile);
  GFile = INVALID_HANDLE_VALUE;
  GPath.clear();
  JournalLock().unlock();
}

bool JournalEveryPump() {
  return EnvValue(L"VELMORA_ENGINE_JOURNAL_PUMP") == L"1";
}

std::string JStr(const cef_string_t* s) {
  if (!s || !s->str) return std::string();
  return U16ToUtf8(std::u16string(s->str, s->length));
}
std::string JStr(const std::u16string& s) {
  return U16ToUtf8(s);
}

}  // namespace velmora
