// Small Win32 helpers shared by the program: one move-only RAII class per kind of handle,
// and the one error type that carries an operation's context and the system's message.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

// The system's text for an error code (FormatMessage, ANSI, trailing line end removed).
std::string SystemErrorText(DWORD code);

// An error raised by a failed system call: what() is "<context>: <system text>"; Message()
// is the system text alone (what the user sees where the program shows the system's error).
class TWin32Error : public std::runtime_error {
 public:
  TWin32Error(const std::string& context, DWORD code);
  DWORD Code() const { return FCode; }
  const std::string& Message() const { return FMessage; }

 private:
  DWORD FCode;
  std::string FMessage;
};

// Raises TWin32Error with GetLastError().
[[noreturn]] void RaiseLastError(const std::string& context);

// Generic owner of a handle-like value with a release function. Move-only; move-assignment
// releases the handle it held before.
template <typename H, typename Traits>
class TUniqueHandle {
 public:
  TUniqueHandle() = default;
  explicit TUniqueHandle(H h) : FHandle(h) {}
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  TUniqueHandle(TUniqueHandle&& o) noexcept : FHandle(std::exchange(o.FHandle, Traits::Invalid())) {}
  TUniqueHandle& operator=(TUniqueHandle&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.FHandle, Traits::Invalid()));
    return *this;
  }
  ~TUniqueHandle() { Reset(); }

  H Get() const { return FHandle; }
  bool Valid() const { return FHandle != Traits::Invalid(); }
  explicit operator bool() const { return Valid(); }
  H Release() { return std::exchange(FHandle, Traits::Invalid()); }
  void Reset(H h = Traits::Invalid()) {
    if (Valid()) Traits::Close(FHandle);
    FHandle = h;
  }

 private:
  H FHandle = Traits::Invalid();
};

struct TKernelHandleTraits {  // events, threads, processes, mutexes
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
struct TFileHandleTraits {  // CreateFile results use INVALID_HANDLE_VALUE
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
struct TFindHandleTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { FindClose(h); }
};
struct TRegKeyTraits {
  static HKEY Invalid() { return nullptr; }
  static void Close(HKEY h) { RegCloseKey(h); }
};
struct TModuleTraits {
  static HMODULE Invalid() { return nullptr; }
  static void Close(HMODULE h) { FreeLibrary(h); }
};
struct TGdiTraits {
  static HGDIOBJ Invalid() { return nullptr; }
  static void Close(HGDIOBJ h) { DeleteObject(h); }
};

using THandle = TUniqueHandle<HANDLE, TKernelHandleTraits>;
using TFileHandle = TUniqueHandle<HANDLE, TFileHandleTraits>;
using TFindHandle = TUniqueHandle<HANDLE, TFindHandleTraits>;
using TRegKey = TUniqueHandle<HKEY, TRegKeyTraits>;
using TModule = TUniqueHandle<HMODULE, TModuleTraits>;
using TGdiObject = TUniqueHandle<HGDIOBJ, TGdiTraits>;

// Creates a hidden window of one of the program's own window classes, registering the class
// (with proc as its window procedure, and nothing else) the first time it is needed. With the
// default parent the window is message-only: it gets the messages sent or posted to it and is
// never seen. Main thread; raises TWin32Error when the system refuses.
HWND CreateHiddenWindow(const char* className, WNDPROC proc, HWND parent = HWND_MESSAGE, DWORD style = 0,
                        const char* text = "");

// The thread that runs the message loop; set once at start-up by the program entry (or a
// test's main) before any worker thread exists.
void SetMainThread();
bool IsMainThread();

}  // namespace velmora

// Debug builds check that main-thread-only functions run there.
#ifdef NDEBUG
#define VELMORA_REQUIRE_MAIN_THREAD() ((void)0)
#else
#define VELMORA_REQUIRE_MAIN_THREAD()                                              \
  do {                                                                             \
    if (!::velmora::IsMainThread()) ::velmora::RaiseMainThreadViolation(__func__); \
  } while (0)
namespace velmora {
[[noreturn]] void RaiseMainThreadViolation(const char* where);
}
#endif

#endif  // _WIN32
