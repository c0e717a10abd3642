// The main-thread hand-off window and the worker thread base class.
#include "uMainThread.h"

namespace velmora {

namespace {

// Asks the main thread to serve the queue of calls; the message number is private to the window.
constexpr UINT kServeCalls = WM_APP + 1;

// How long the main thread keeps looking for the next call after serving one, and how long it
// may keep serving in a row before its message loop has its turn again. A caller that finds
// the main thread looking hands its call over without a window message at all.
constexpr double kMainLooksSeconds = 200e-6;
constexpr double kMainServesSeconds = 16e-3;
// After serving for that long the main thread leaves its loop this much time with no call
// to serve: sent messages come before everything else in a message loop, so a caller that
// asked again at once would keep input, painting and timers waiting.
constexpr double kMainRestsSeconds = 0.5e-3;
// How long a caller watches for its call to finish before it sleeps until woken.
constexpr double kCallerWatchesSeconds = 1e-3;

// One call in the queue, on the caller's stack; the caller waits until Done.
struct TCall {
  const std::function<void()>* Fn = nullptr;
  bool Ran = false;
  std::exception_ptr Error;
  TCall* Next = nullptr;
  // Waiting, then Done; Sleeping in between once the caller sleeps on GSleepers. Whoever
  // changes it last tells the other: the main thread never touches the call after marking it
  // Done.
  enum : int { Waiting, Sleeping, Done };
  std::atomic<int> State{Waiting};
};

std::atomic<HWND> GHandOffWindow{nullptr};

// The calls waiting for the main thread, first in first out.
SRWLOCK GQueueLock = SRWLOCK_INIT;
TCall* GFirst = nullptr;
TCall* GLast = nullptr;
// The number of calls in the queue, for looking without taking the lock.
std::atomic<int> GQueued{0};
// True while the main thread is looking for the next call between two calls it serves.
std::atomic<bool> GMainLooks{false};
// Until when (Now()) callers leave the main thread's loop to itself; see kMainRestsSeconds.
std::atomic<double> GMainRestsUntil{0};

void Push(TCall* call) {
  AcquireSRWLockExclusive(&GQueueLock);
  call->Next = nullptr;
  if (GLast)
    GLast->Next = call;
  else
    GFirst = call;
  GLast = call;
  GQueued.fetch_add(1);
  ReleaseSRWLockExclusive(&GQueueLock);
}

TCall* Pop() {
  AcquireSRWLockExclusive(&GQueueLock);
  TCall* call = GFirst;
  if (call) {
    GFirst = call->Next;
    if (!GFirst) GLast = nullptr;
    GQueued.fetch_sub(1);
  }
  ReleaseSRWLockExclusive(&GQueueLock);
  return call;
}

// Takes the call out of the queue if the main thread has not taken it yet.
bool Withdraw(TCall* call) {
  AcquireSRWLockExclusive(&GQueueLock);
  bool found = false;
  TCall* previous = nullptr;
  for (TCall* c = GFirst; c; previous = c, c = c->Next) {
    if (c != call) continue;
    (previous ? previous->Next : GFirst) = c->Next;
    if (GLast == c) GLast = previous;
    GQueued.fetch_sub(1);
    found = true;
    break;
  }
  ReleaseSRWLockExclusive(&GQueueLock);
  return found;
}

bool QueueEmpty() {
  return GQueued.load() == 0;
}

double Now() {
  static const double tick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1.0 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * tick;
}

// Callers that stop watching sleep on this condition variable, each for its own call. A slim
// lock and a condition variable wake a thread without a trip through Wine's server, which an
// event takes, and the wake-up is on the path of every call longer than the watch.
SRWLOCK GSleepLock = SRWLOCK_INIT;
CONDITION_VARIABLE GSleepers = CONDITION_VARIABLE_INIT;

// Tells the caller its call is over.
void Finish(TCall& call) {
  // After Done the caller may return and its stack frame, the call with it, is gone.
  if (call.State.exchange(TCall::Done) != TCall::Sleeping) return;
  // The caller marked itself Sleeping holding the lock and lets go of it only by sleeping:
  // once we have had the lock, it is asleep or will see Done before it sleeps.
  AcquireSRWLockExclusive(&GSleepLock);
  ReleaseSRWLockExclusive(&GSleepLock);
  WakeAllConditionVariable(&GSleepers);
}

void RunCall(TCall& call) {
  try {
    (*call.Fn)();
    call.Ran = true;
  } catch (...) {
    call.Error = std::current_exception();
  }
  Finish(call);
}

// The main thread serves the queue: every call in it, then whatever arrives while it looks
// for a short while after each. A stretch of serving (serving that resumes soon after it
// stopped counts as the same stretch) ends after a few milliseconds with a rest for the
// message loop. It never leaves a call behind that arrived while it was looking: such a
// caller relies on being served without a message.
void ServeCalls() {
  // Serving that starts again soon after the last ended continues the same stretch.
  static double stretchStart = 0, lastEnd = -1;
  if (Now() - lastEnd > kMainRestsSeconds) stretchStart = Now();
  struct TEnd {
    ~TEnd() { lastEnd = Now(); }
  } end;
  for (;;) {
    while (TCall* call = Pop()) RunCall(*call);
    if (Now() - stretchStart > kMainServesSeconds) {
      GMainRestsUntil.store(Now() + kMainRestsSeconds);
      break;
    }
    GMainLooks.store(true);
    const double looking = Now();
    while (QueueEmpty() && Now() - looking < kMainLooksSeconds) YieldProcessor();
    GMainLooks.store(false);
    if (QueueEmpty()) break;
  }
  // A call queued after the last look sees GMainLooks false and sends its own message.
}

LRESULT CALLBACK HandOffWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kServeCalls) {
    ServeCalls();
    return 1;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

void WaitDone(TCall& call) {
  const double watching = Now();
  while (call.State.load() == TCall::Waiting && Now() - watching < kCallerWatchesSeconds) YieldProcessor();
  AcquireSRWLockExclusive(&GSleepLock);
  int waiting = TCall::Waiting;
  if (call.State.compare_exchange_strong(waiting, TCall::Sleeping)) {
    while (call.State.load() != TCall::Done) SleepConditionVariableSRW(&GSleepers, &GSleepLock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&GSleepLock);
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
  // Callers see the window gone before it is destroyed; a caller whose message the system
  // refuses takes its call back out of the queue un-run.
  HWND wnd = GHandOffWindow.exchange(nullptr);
  if (wnd) DestroyWindow(wnd);
  // Calls whose message died with the window end un-run; their callers stop waiting.
  while (TCall* call = Pop()) Finish(*call);
}

bool TMainThread::Available() {
  return GHandOffWindow.load() != nullptr;
}

int TMainThread::Waiting() {
  return GQueued.load();
}

bool RunOnMainThread(const std::function<void()>& fn, std::exception_ptr* error) {
  TCall call;
  call.Fn = &fn;
  if (IsMainThread()) {
    RunCall(call);
  } else {
    HWND wnd = GHandOffWindow.load();
    if (!wnd) return false;
    Push(&call);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the queue before the look below
    // Either the main thread is looking and takes the call, or the message makes it serve the
    // queue inside whatever message loop it is in, modal ones included. The message is sent
    // without waiting for its answer: we watch for our call ourselves, awake, which lets us
    // make the next call while the main thread still looks for one. Refused, the window is
    // gone: the call is taken back unless the main thread already has it.
    if (!GMainLooks.load()) {
      while (Now() < GMainRestsUntil.load()) Sleep(0);
      if (!SendNotifyMessageA(wnd, kServeCalls, 0, 0) && Withdraw(&call)) return false;
    }
    WaitDone(call);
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
