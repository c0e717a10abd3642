// Error texts from the system, the error type, the program's hidden windows and the
// main-thread mark.
#include "uWin32.h"

namespace velmora {

// Trailing line breaks and spaces are stripped; when the system has no text for the code, the
// result is "System error <code>", e.g. "System error 12345".
std::string SystemErrorText(DWORD code) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text.assign(buffer, n);
  // ALLOCATE_BUFFER makes the system allocate the text, so it is freed here even when no
  // characters were returned.
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

// The system text is looked up twice: once for what() after "<context>: ", once alone for
// Message().
TWin32Error::TWin32Error(const std::string& context, DWORD code)
    : std::runtime_error(context + ": " + SystemErrorText(code)),
      FCode(code),
      FMessage(SystemErrorText(code)) {}

void RaiseLastError(const std::string& context) {
  throw TWin32Error(context, GetLastError());
}

HWND CreateHiddenWindow(const char* className, WNDPROC proc, HWND parent, DWORD style, const char* text) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  // A class that is already registered keeps its first window procedure; proc is then ignored.
  if (!GetClassInfoExA(instance, className, &wc)) {
    wc = WNDCLASSEXA{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      RaiseLastError(std::string("RegisterClassEx ") + className);
  }
  HWND wnd = CreateWindowExA(0, className, text, style, 0, 0, 0, 0, parent, nullptr, instance, nullptr);
  if (!wnd) RaiseLastError(std::string("CreateWindowEx ") + className);
  return wnd;
}

namespace {
DWORD GMainThreadId = 0;
}

void SetMainThread() {
  GMainThreadId = GetCurrentThreadId();
}
bool IsMainThread() {
  // Until SetMainThread has run, the id is 0 and every thread counts as the main one.
  return GMainThreadId == 0 || GMainThreadId == GetCurrentThreadId();
}

#ifndef NDEBUG
void RaiseMainThreadViolation(const char* where) {
  throw std::logic_error(std::string(where) + " must run on the main thread");
}
#endif

}  // namespace velmora
