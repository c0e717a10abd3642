// The journal, in the stand-in engine's format, and the engine's thread names.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "aAdapter.h"

namespace velmora::adapter {
namespace {

// The ids of the threads named "main" and "io", each 0 until noted. They are read without the
// journal lock.
std::atomic<DWORD> GMainThread{0};
std::atomic<DWORD> GIoThread{0};

// A function-local static, so the lock exists before any global constructor in another file could
// write a line.
std::mutex& JournalLock() {
  static std::mutex m;
  return m;
}
// The open journal and the path it was opened for, both guarded by JournalLock.
HANDLE GFile = INVALID_HANDLE_VALUE;
std::wstring GPath;

std::wstring EnvValue(const wchar_t* name) {
  wchar_t buf[1024];
  // A result of 1024 or more means the value does not fit the buffer, and is treated as unset, so
  // an over-long journal path turns the journal off.
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  if (n == 0 || n >= 1024) return std::wstring();
  return std::wstring(buf, n);
}

const char* ThreadTag() {
  const DWORD me = GetCurrentThreadId();
  if (me == GMainThread.load()) return "main";
  if (me == GIoThread.load()) return "io";
  return "other";
}

std::string TimeTag() {
  // A null buffer of size 0 returns nonzero whenever the variable is set, so any value, even an
  // empty one, turns times on.
  if (GetEnvironmentVariableW(L"VELMORA_ENGINE_JOURNAL_TIMES", nullptr, 0) == 0) return std::string();
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  char buf[48];
  // Microseconds: a counter of 25,000,000 at a frequency of 10,000,000 gives " t=2500000.0".
  snprintf(buf, sizeof buf, " t=%.1f",
           static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(f.QuadPart));
  return buf;
}

}  // namespace

void NoteMainThread() {
  GMainThread = GetCurrentThreadId();
}

void NoteIoThread() {
  const DWORD me = GetCurrentThreadId();
  DWORD none = 0;
  // The exchange succeeds only while the slot is still 0, so the first qualifying thread keeps the
  // name for the rest of the run.
  if (me != GMainThread.load()) GIoThread.compare_exchange_strong(none, me);
}

bool OnMainThread() {
  return GetCurrentThreadId() == GMainThread.load();
}

void Journal(const std::string& line) {
  // The variable is read again on every line, so pointing it elsewhere mid-run moves the journal
  // to the new file.
  const std::wstring path = EnvValue(L"VELMORA_ENGINE_JOURNAL");
  std::string text = "[T" + std::to_string(GetCurrentThreadId()) + " " + ThreadTag() + TimeTag() + "] ";
  for (char c : line) text += (c == '\r' || c == '\n') ? ' ' : c;
  text += '\n';
  std::lock_guard<std::mutex> lock(JournalLock());
  // The file is reopened only when the path changes, and an empty path closes it. If opening
  // fails, lines are dropped until the path changes again.
  if (path != GPath) {
    if (GFile != INVALID_HANDLE_VALUE) CloseHandle(GFile);
    GFile = INVALID_HANDLE_VALUE;
    GPath = path;
    if (!path.empty())
      GFile =
          CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (GFile == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(GFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void JournalFromDetach(const std::string& line) {
  const std::wstring path = EnvValue(L"VELMORA_ENGINE_JOURNAL");
  // Never blocks: if the lock is held, or no journal is set, the line is dropped.
  if (path.empty() || !JournalLock().try_lock()) return;
  const std::string text =
      "[T" + std::to_string(GetCurrentThreadId()) + " " + ThreadTag() + "] " + line + "\n";
  HANDLE file = GFile != INVALID_HANDLE_VALUE && path == GPath
                    ? GFile
                    : CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  // The handle is closed above, so the cached one is forgotten and a later Journal opens the file
  // afresh.
  GFile = INVALID_HANDLE_VALUE;
  GPath.clear();
  JournalLock().unlock();
}

std::string JStr(const cef_string_t* s) {
  if (!s || !s->str || s->length == 0) return std::string();
  // Two passes: the first sizes the UTF-8 output, the second fills it. The 16-bit text is read as
  // wchar_t, which is 16 bits on Windows.
  const int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(s->str),
                                    static_cast<int>(s->length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(s->str), static_cast<int>(s->length),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::string FrameLabel(rl::cef_frame_t* frame) {
  if (!frame) return "none";
  return frame->is_main(frame) ? "main" : "sub";
}

std::string FrameUrl(rl::cef_frame_t* frame) {
  if (!frame) return std::string();
  // The URL is an engine-allocated string, freed through the engine's export after conversion.
  cef_string_userfree_t url = frame->get_url(frame);
  std::string out = JStr(url);
  if (url) Engine().cef_string_userfree_utf16_free(url);
  return out;
}

}  // namespace velmora::adapter
