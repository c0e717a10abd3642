// The one way other threads get work done on the main thread (a message-only window served
// by every message loop of the main thread), and the worker thread base class.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>

#include "uWin32.h"

namespace velmora {

// The hand-off window. Initialize() and Shutdown() run on the main thread: Initialize at
// start-up before any worker exists, Shutdown at tear-down; after Shutdown every hand-off
// fails at once.
class TMainThread {
 public:
  static void Initialize();
  static void Shutdown();
  static bool Available();  // the hand-off window exists
  static int Waiting();     // calls handed over and not yet taken by the main thread
};

// Runs fn on the main thread and returns once it has run.
// - On the main thread fn runs directly.
// - From another thread it is queued and the caller waits. A message sent to the hand-off
//   window (SendNotifyMessage: a sent message, not waited for) makes the main thread serve
//   the queue inside whatever message loop it is in, modal ones included. After serving, the
//   main thread looks for the next call for a fraction of a millisecond, so that a caller
//   making one call after another, such as the engine reading a file, is served without a
//   message each time; after 16 ms of that its message loop gets a turn. Calls run one at a
//   time, in the order they were queued.
//   fn is borrowed for the call: the caller's own object lives until the call returns.
// - When the hand-off window is gone (before Initialize, after Shutdown) fn does not run and
//   the result is false at once.
// Exceptions thrown by fn are caught on the main thread; the result is then false and, when
// `error` is given, the exception is handed back in it (to rethrow on the caller's thread).
// True means fn ran to its end.
bool RunOnMainThread(const std::function<void()>& fn, std::exception_ptr* error = nullptr);

// A worker thread: override Execute(). Create, optionally set FreeOnTerminate, then Start().
// - Terminate() asks the worker to stop; Execute polls Terminated() or waits with
//   WaitForTerminate(ms) / TerminateEvent() so that a stop request cuts its waits short.
// - Synchronize(fn) runs fn on the main thread while the worker waits (RunOnMainThread).
// - Without FreeOnTerminate the owner deletes the object; the destructor asks the thread to
//   stop and waits for it (serving hand-offs meanwhile when called on the main thread).
//   A derived class whose Execute uses its own members stops the thread in its own
//   destructor (Terminate(); WaitFor();), since those members are gone by the time ours runs.
// - With FreeOnTerminate the thread deletes its object itself when Execute has returned;
//   the owner must not touch it after Start().
// The thread handle is closed when the object is destroyed. An exception escaping Execute is
// kept (FatalException) and ends the thread quietly.
class TWorkerThread {
 public:
  TWorkerThread();
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  void Start();      // once
  void Terminate();  // any thread
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }
  // Waits until Execute has returned. On the main thread, hand-offs sent by the worker
  // are served while waiting, so a worker in Synchronize cannot dead-lock against it.
  void WaitFor();
  HANDLE TerminateEvent() const { return FTerminateEvent.Get(); }
  std::exception_ptr FatalException() const { return FFatalException; }
  bool FreeOnTerminate = false;

 protected:
  virtual void Execute() = 0;
  // Sleeps up to ms; returns true at once when a stop has been requested.
  bool WaitForTerminate(DWORD ms);
  bool Synchronize(const std::function<void()>& fn, std::exception_ptr* error = nullptr) {
    return RunOnMainThread(fn, error);
  }

 private:
  static DWORD WINAPI ThreadProc(void* self);
  THandle FThread;
  THandle FTerminateEvent;
  DWORD FThreadId = 0;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
};

// Waits for a handle; on the main thread sent messages (hand-offs) are served meanwhile.
// Returns the WaitForSingleObject-style result.
DWORD WaitServingSentMessages(HANDLE handle, DWORD ms);

}  // namespace velmora

#endif  // _WIN32
