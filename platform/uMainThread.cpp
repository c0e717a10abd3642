// The main-thread hand-off window and the worker threads.
#include "uMainThread.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Asks the main thread to serve the queue of calls; the message number is private to the window.
constexpr UINT kServeCalls = WM_APP + 1;
// Carries a queued call (a heap std::function in lParam) that nobody waits for.
constexpr UINT kRunQueued = WM_APP + 2;

// A wake-up through a window message, or of a sleeping thread, costs a couple of hundred
// microseconds under Wine, more than a 1 MiB file read. Reading a dcef:// file is a stream of
// calls one after the other, so the two sides watch for each other for a short while before
// they pay for it: the main thread looks for the next call after serving one (a caller that
// finds it looking sends no message), and a caller watches for its call to finish before it
// sleeps. Without the watching, dcef:// reading fell from about 0.55x to about 0.25x of plain
// file reading in the throughput benchmark.
constexpr double kMainLooksSeconds = 200e-6;
constexpr double kCallerWatchesSeconds = 1e-3;
// The longest stretch of serving without a message; after it the main thread's message loop
// has this long to itself before a caller sends the next message (a sent message comes before
// input, painting and timers, so a caller that asked again at once would starve them).
constexpr double kMainServesSeconds = 16e-3;
constexpr double kMainRestsSeconds = 0.5e-3;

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

// One call in the queue, on the caller's stack; the caller waits until Done.
struct TCall {
  const std::function<void()>* Fn = nullptr;
  bool Ran = false;
  std::exception_ptr Error;
  TCall* Next = nullptr;
  std::atomic<bool> Done{false};  // set under GLock; after that the main thread never touches the call
};

// The queue, the window and the callers' wake-up. A slim lock and a condition variable wake a
// thread without a trip through Wine's server, which an event takes.
SRWLOCK GLock = SRWLOCK_INIT;
CONDITION_VARIABLE GCallsDone = CONDITION_VARIABLE_INIT;
std::atomic<HWND> GHandOffWindow{nullptr};  // changed under GLock
TCall* GFirst = nullptr;
TCall* GLast = nullptr;
std::atomic<int> GQueued{0};             // the length of the queue, for looking without the lock
std::atomic<bool> GMainLooks{false};     // the main thread is looking for calls: no message needed
std::atomic<double> GMainRestsUntil{0};  // callers send no message before this time
// Calls queued without a waiting caller whose message has not run yet: freed unrun at shutdown.
// Kept here, not looked for among the window's messages, because a peek at the queue would
// serve a waiting caller's notification first, and so run its call during the shutdown.
std::vector<std::function<void()>*> GPosted;  // under GLock

class TLocked {
 public:
  TLocked() { AcquireSRWLockExclusive(&GLock); }
  ~TLocked() { ReleaseSRWLockExclusive(&GLock); }
  TLocked(const TLocked&) = delete;
  TLocked& operator=(const TLocked&) = delete;
};

// Takes the first call out of the queue.
TCall* Pop() {
  TLocked lock;
  TCall* call = GFirst;
  if (call) {
    GFirst = call->Next;
    if (!GFirst) GLast = nullptr;
    call->Next = nullptr;
    GQueued.fetch_sub(1);
  }
  return call;
}

// Tells the caller its call is over. Callers all sleep on one condition variable and each
// looks at its own call when woken.
void Finish(TCall* call) {
  {
    TLocked lock;
    call->Done = true;  // from here on the caller may return, and the call is gone
  }
  WakeAllConditionVariable(&GCallsDone);
}

void RunCall(TCall& call) {
  try {
    (*call.Fn)();
    call.Ran = true;
  } catch (...) {
    call.Error = std::current_exception();
  }
}

// Serves the calls queued by now, one at a time in their order. A call queued while these run
// comes with a message of its own, so the message loop gets its turn in between. A call that
// runs a message loop of its own may serve later calls inside it; they are taken from the
// queue in order all the same.
void ServeCalls() {
  // Serving that starts again soon after the last ended continues the same stretch: a caller
  // that missed the look sends its message at once, and fresh stretches one after the other
  // would never leave the loop a moment without a message waiting.
  static double stretchStart = 0, lastEnd = -1;
  if (Now() - lastEnd > kMainRestsSeconds) stretchStart = Now();
  struct TEnd {
    ~TEnd() { lastEnd = Now(); }
  } end;
  const double start = stretchStart;
  for (;;) {
    int served = 0;
    for (int n = GQueued.load(); n > 0; --n) {
      TCall* call = Pop();
      if (!call) break;
      RunCall(*call);
      Finish(call);
      ++served;
    }
    // (A message whose call was served earlier finds nothing, and nothing is looked for.)
    if (served == 0) break;
    if (Now() - start > kMainServesSeconds) {
      GMainRestsUntil.store(Now() + kMainRestsSeconds);
      break;
    }
    GMainLooks.store(true);
    const double looking = Now();
    while (GQueued.load() == 0 && Now() - looking < kMainLooksSeconds) YieldProcessor();
    GMainLooks.store(false);
    // A caller that queued before the flag fell saw it up and sent no message: its call is
    // in the queue by now and is served here. One that queued later sends its own.
    if (GQueued.load() == 0) break;
  }
}

LRESULT CALLBACK HandOffWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kServeCalls) {
    ServeCalls();
    return 1;
  }
  if (msg == kRunQueued) {
    auto* posted = reinterpret_cast<std::function<void()>*>(lParam);
    {
      TLocked lock;
      const auto it = std::find(GPosted.begin(), GPosted.end(), posted);
      if (it == GPosted.end()) return 0;  // freed by a shutdown already
      GPosted.erase(it);
    }
    std::unique_ptr<std::function<void()>> fn(posted);
    try {
      (*fn)();
    } catch (...) {
      // Nobody waits for this call; what it wanted reported it reported itself.
    }
    return 0;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

// Takes the call out of the queue if the main thread has not taken it yet.
bool Withdraw(TCall* call) {
  TLocked lock;
  TCall* previous = nullptr;
  for (TCall* c = GFirst; c; previous = c, c = c->Next) {
    if (c != call) continue;
    (previous ? previous->Next : GFirst) = c->Next;
    if (GLast == c) GLast = previous;
    GQueued.fetch_sub(1);
    return true;
  }
  return false;
}

}  // namespace

void TMainThread::Initialize() {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (GHandOffWindow.load()) return;
  HWND wnd = CreateHiddenWindow("VelmoraMainThread", &HandOffWndProc);
  TLocked lock;
  GHandOffWindow.store(wnd);
}

void TMainThread::Shutdown() {
  VELMORA_REQUIRE_MAIN_THREAD();
  // Once the window is gone from here no call is queued; the calls queued before end un-run,
  // their messages having died with the window.
  HWND wnd;
  {
    TLocked lock;
    wnd = GHandOffWindow.exchange(nullptr);
  }
  if (wnd) {
    DestroyWindow(wnd);
  }
  // Queued calls still waiting die with the window: their functors are freed unrun.
  std::vector<std::function<void()>*> posted;
  {
    TLocked lock;
    posted.swap(GPosted);
  }
  for (auto* fn : posted) delete fn;
  while (TCall* call = Pop()) Finish(call);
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
    HWND wnd;
    bool looking;
    {
      TLocked lock;
      wnd = GHandOffWindow.load();
      if (!wnd) return false;
      (GLast ? GLast->Next : GFirst) = &call;
      GLast = &call;
      GQueued.fetch_add(1);
      looking = GMainLooks.load();
    }
    // A sent message is served by every message loop, modal ones and the waits of
    // WaitServingSentMessages included; not waiting for its answer keeps a caller from
    // being held by whatever else the main thread serves first. Refused, the window is
    // gone: the call is taken back unless the main thread has it already.
    if (!looking) {
      while (Now() < GMainRestsUntil.load()) Sleep(0);
      if (!SendNotifyMessageA(wnd, kServeCalls, 0, 0) && Withdraw(&call)) return false;
    }
    const double watching = Now();
    while (!call.Done.load() && Now() - watching < kCallerWatchesSeconds) YieldProcessor();
    TLocked lock;
    while (!call.Done.load()) SleepConditionVariableSRW(&GCallsDone, &GLock, INFINITE, 0);
  }
  if (error) *error = call.Error;
  return call.Ran && !call.Error;
}

bool QueueOnMainThread(std::function<void()> fn) {
  auto heap = std::make_unique<std::function<void()>>(std::move(fn));
  TLocked lock;  // the window cannot go between the look and the post
  HWND wnd = GHandOffWindow.load();
  if (!wnd || !PostMessageA(wnd, kRunQueued, 0, reinterpret_cast<LPARAM>(heap.get()))) return false;
  GPosted.push_back(heap.get());
  heap.release();  // NOLINT(bugprone-unused-return-value): the message runs it, or the shutdown frees it
  return true;
}

namespace {
TModalLoopHook GModalLoopHook;  // main thread only
}  // namespace

void SetModalLoopHook(TModalLoopHook hook) {
  VELMORA_REQUIRE_MAIN_THREAD();
  GModalLoopHook = std::move(hook);
}

void RunModalLoop(const std::function<void()>& loop) {
  VELMORA_REQUIRE_MAIN_THREAD();
  // A copy: the hook may be replaced while the loop runs (the engine shut down inside it).
  TModalLoopHook hook = GModalLoopHook;
  if (hook)
    hook(loop);
  else
    loop();
}

int ModalMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  if (!IsMainThread()) {
    // A box on an engine or worker thread would hold that thread for as long as it is open.
    QueueOnMainThread([owner, text, caption, flags] {
      ModalMessageBox(IsWindow(owner) ? owner : nullptr, text, caption, flags);
    });
    return 0;
  }
  int answer = 0;
  RunModalLoop([&] { answer = MessageBoxA(owner, text.c_str(), caption.c_str(), flags); });
  return answer;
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

// ---- TWorkerStop -----------------------------------------------------------------------

TWorkerStop::TWorkerStop()
    : FEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      FFinished(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (!FEvent || !FFinished) RaiseLastError("CreateEvent");
}

void TWorkerStop::Request() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FRequested) return;
  FRequested = true;
  SetEvent(FEvent.Get());
  // Run under the lock: the worker taking its action back waits until it is over.
  if (FAction) {
    FActionRan = true;
    std::exchange(FAction, nullptr)();
  }
}

bool TWorkerStop::Requested() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequested;
}

bool TWorkerStop::Wait(DWORD ms) const {
  return WaitForSingleObject(FEvent.Get(), ms) == WAIT_OBJECT_0 || Requested();
}

bool TWorkerStop::WaitFinished(DWORD ms) const {
  return WaitServingSentMessages(FFinished.Get(), ms) == WAIT_OBJECT_0;
}

bool TWorkerStop::SetAction(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FRequested) return false;
  FAction = std::move(action);
  FActionRan = false;
  return true;
}

bool TWorkerStop::ClearAction() {
  std::lock_guard<std::mutex> lock(FLock);
  FAction = nullptr;
  return !std::exchange(FActionRan, false);
}

void TWorkerStop::MarkFinished() {
  FDone.store(true);
  SetEvent(FFinished.Get());
}

// ---- TWorkerThread ---------------------------------------------------------------------

TWorkerThread::TWorkerThread(std::shared_ptr<TWorkerStop> stop)
    : FStop(stop ? std::move(stop) : std::make_shared<TWorkerStop>()) {}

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
  FStop->Request();
}

bool TWorkerThread::WaitFor(DWORD ms) {
  return !FThread || WaitServingSentMessages(FThread.Get(), ms) == WAIT_OBJECT_0;
}

DWORD WINAPI TWorkerThread::ThreadProc(void* param) {
  auto* self = static_cast<TWorkerThread*>(param);
  // Kept here: the object may be gone before the end is marked.
  const std::shared_ptr<TWorkerStop> stop = self->FStop;
  // The thread's own boundary: nothing escapes into the system's thread start.
  try {
    self->Execute();
  } catch (...) {
    self->FFatalException = std::current_exception();
  }
  bool freeSelf = self->FreeOnTerminate;
  self->FFinished.store(true);
  if (freeSelf) delete self;
  stop->MarkFinished();
  return 0;
}

// ---- StartWorker -----------------------------------------------------------------------

namespace {

class TBodyThread : public TWorkerThread {
 public:
  explicit TBodyThread(std::function<void(const TWorkerStop&)> body) : FBody(std::move(body)) {
    FreeOnTerminate = true;
  }

 protected:
  void Execute() override { FBody(*Stop()); }

 private:
  std::function<void(const TWorkerStop&)> FBody;
};

}  // namespace

std::shared_ptr<TWorkerStop> StartWorker(std::function<void(const TWorkerStop&)> body) {
  auto thread = std::make_unique<TBodyThread>(std::move(body));
  std::shared_ptr<TWorkerStop> stop = thread->Stop();
  thread->Start();
  thread.release();  // NOLINT(bugprone-unused-return-value): the thread owns it now
  return stop;
}

}  // namespace velmora
