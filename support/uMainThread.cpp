// The main-thread hand-off window and the worker thread base class.
#include "uMainThread.h"

namespace velmora {

namespace {

// A message only our hand-off window answers; the message number is private to the window.
constexpr UINT kRunCall = WM_APP + 1;

struct TCall {
  const std::function<void()>* Fn;
  bool Ran = false;
  std::exception_ptr Error;
};

std::atomic<HWND> GHandOffWindow{nullptr};

void RunCall(TCall& call) {
  try {
    (*call.Fn)();
  } catch (...) {
    call.Error = std::current_exception();
  }
  call.Ran = true;
}

LRESULT CALLBACK HandOffWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRunCall) {
    RunCall(*reinterpret_cast<TCall*>(lParam));
    return 1;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

}  // namespace

void TMainThread::Initialize() {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (GHandOffWindow.load()) return;
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &HandOffWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VelmoraMainThread";
    if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      RaiseLastError("RegisterClassEx VelmoraMainThread");
    registered = true;
  }
  HWND wnd = CreateWindowExA(0, "VelmoraMainThread", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  if (!wnd) RaiseLastError("CreateWindowEx hand-off window");
  GHandOffWindow.store(wnd);
}

void TMainThread::Shutdown() {
  VELMORA_REQUIRE_MAIN_THREAD();
  // Callers see the window gone before it is destroyed; a call already sent is refused by
  // the system (the sender gets 0 and our call record stays un-run).
  HWND wnd = GHandOffWindow.exchange(nullptr);
  if (wnd) DestroyWindow(wnd);
}

bool TMainThread::Available() { return GHandOffWindow.load() != nullptr; }

bool RunOnMainThread(const std::function<void()>& fn, std::exception_ptr* error) {
  TCall call{&fn, false, nullptr};
  if (IsMainThread()) {
    RunCall(call);
  } else {
    HWND wnd = GHandOffWindow.load();
    if (!wnd) return false;
    SendMessageA(wnd, kRunCall, 0, reinterpret_cast<LPARAM>(&call));
  }
  if (error) *error = call.Error;
  return call.Ran && !call.Error;
}

DWORD WaitServingSentMessages(HANDLE handle, DWORD ms) {
  if (!IsMainThread()) return WaitForSingleObject(handle, ms);
  DWORD start = GetTickCount();
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    DWORD left = ms == INFINITE ? INFINITE : (elapsed >= ms ? 0 : ms - elapsed);
    DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return r;
    // Serves the messages sent from other threads without taking posted ones.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// ---- TWorkerThread ---------------------------------------------------------------------

TWorkerThread::TWorkerThread() : FTerminateEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (!FTerminateEvent) RaiseLastError("CreateEvent");
}

TWorkerThread::~TWorkerThread() {
  if (FThread && GetCurrentThreadId() != FThreadId) {
    Terminate();
    WaitFor();
  }
}

void TWorkerThread::Start() {
  if (FThread) return;
  HANDLE h = CreateThread(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &FThreadId);
  if (!h) RaiseLastError("CreateThread");
  FThread.Reset(h);
  ResumeThread(h);
}

void TWorkerThread::Terminate() {
  FTerminated.store(true);
  SetEvent(FTerminateEvent.Get());
}

void TWorkerThread::WaitFor() {
  if (FThread) WaitServingSentMessages(FThread.Get(), INFINITE);
}

bool TWorkerThread::WaitForTerminate(DWORD ms) {
  return WaitForSingleObject(FTerminateEvent.Get(), ms) == WAIT_OBJECT_0 || Terminated();
}

DWORD WINAPI TWorkerThread::ThreadProc(void* param) {
  auto* self = static_cast<TWorkerThread*>(param);
  // The thread's own boundary: nothing escapes into the system's thread start.
  try {
    self->Execute();
  } catch (...) {
    self->FFatalException = std::current_exception();
  }
  bool freeSelf = self->FreeOnTerminate;
  self->FFinished.store(true);
  if (freeSelf) delete self;
  return 0;
}

}  // namespace velmora
