// The main-thread queue and the engine's notion of which thread is which.
#include "eMainQueue.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "eJournal.h"

namespace velmora {
namespace {

std::mutex GQueueLock;
std::deque<std::function<void()>> GQueue;
std::atomic<DWORD> GMainThread{0};
thread_local bool TIsIoThread = false;
thread_local bool TIsNetThread = false;
std::atomic<bool> GQuit{false};
int GCallbackDepth = 0;  // main thread only

HANDLE WakeEvent() {
  static HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return h;
}

}  // namespace

void PostToMainThread(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(GQueueLock);
    GQueue.push_back(std::move(work));
  }
  SetEvent(WakeEvent());
}

bool OnEngineMainThread() {
  return GMainThread.load() != 0 && GMainThread.load() == GetCurrentThreadId();
}

TEngineThread CurrentEngineThread() {
  if (TIsIoThread) return TEngineThread::Io;
  if (TIsNetThread) return TEngineThread::Net;
  if (OnEngineMainThread()) return TEngineThread::Main;
  return TEngineThread::Other;
}

bool InEngineCallback() {
  return GCallbackDepth > 0;
}
TEngineCallbackScope::TEngineCallbackScope() {
  ++GCallbackDepth;
}
TEngineCallbackScope::~TEngineCallbackScope() {
  --GCallbackDepth;
}

void SetEngineMainThread() {
  GMainThread = GetCurrentThreadId();
}
void SetEngineIoThread() {
  TIsIoThread = true;
}
void SetEngineNetThread() {
  TIsNetThread = true;
}
void ClearEngineThreads() {
  GMainThread = 0;
}

std::size_t RunMainThreadWork() {
  std::size_t pending;
  {
    std::lock_guard<std::mutex> lock(GQueueLock);
    pending = GQueue.size();
  }
  // One item at a time from the shared queue: when a callback runs a modal loop that pumps
  // again, the inner pump carries on with the next items in order instead of overtaking them.
  std::size_t ran = 0;
  for (; ran < pending; ++ran) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(GQueueLock);
      if (GQueue.empty()) break;
      work = std::move(GQueue.front());
      GQueue.pop_front();
    }
    // An exception must not escape into the program's pump (it has no idea what we run).
    try {
      TEngineCallbackScope inside;
      work();
    } catch (const std::exception& e) {
      Journal(std::string("[error] main-thread work failed: ") + e.what());
    } catch (...) {
      Journal("[error] main-thread work failed");
    }
  }
  return ran;
}

void DiscardMainThreadWork() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(GQueueLock);
    batch.swap(GQueue);
  }
  // Destroyed outside the lock: a functor's captures may release objects that post again.
}

void RunEngineMessageLoop() {
  GQuit = false;
  HANDLE wake = WakeEvent();
  while (!GQuit) {
    RunMainThreadWork();
    if (GQuit) break;
    MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the program's own loop
        GQuit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void QuitEngineMessageLoop() {
  GQuit = true;
  SetEvent(WakeEvent());
}

}  // namespace velmora
