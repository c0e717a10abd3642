// The one way other threads get work done on the main thread (a message-only window served
// by every message loop of the main thread), and the one way the program runs a worker thread.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
// - From another thread it is queued and the caller waits. A message to the hand-off window
//   (sent, not waited for) makes the main thread serve the queue inside whatever message loop
//   it is in, modal ones included. Calls run one at a time, in the order they were queued.
//   fn is borrowed for the call: the caller's own object lives until the call returns.
// - When the hand-off window is gone (before Initialize, after Shutdown) fn does not run and
//   the result is false at once; a call still queued when the window goes ends un-run, false.
// Exceptions thrown by fn are caught on the main thread; the result is then false and, when
// `error` is given, the exception is handed back in it (to rethrow on the caller's thread).
// True means fn ran to its end.
bool RunOnMainThread(const std::function<void()>& fn, std::exception_ptr* error = nullptr);

// Queues fn for the main thread and returns at once (any thread). The main thread runs it
// from its message loop, modal ones included, after whatever it is doing now; a call queued
// on the main thread itself runs later too, never inside the caller. Without the hand-off
// window (before Initialize, after Shutdown) fn is dropped unrun and the result is false.
// Exceptions thrown by fn are swallowed: whoever wants them reported reports them inside fn.
bool QueueOnMainThread(std::function<void()> fn);

// Modal loops. Every modal loop the program runs (message boxes, dialogs, menus) goes
// through RunModalLoop, so that whoever drives a loop of its own inside the main thread's
// (the browser engine) can be told of it and keep working meanwhile. The hook, when set,
// gets the loop and must run it exactly once. Main thread.
using TModalLoopHook = std::function<void(const std::function<void()>& loop)>;
void SetModalLoopHook(TModalLoopHook hook);
void RunModalLoop(const std::function<void()>& loop);
// MessageBoxA through RunModalLoop. On a thread other than the main one no box is opened
// there: the box is queued for the main thread (QueueOnMainThread) and the answer is 0.
int ModalMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// The stop request and the end of one worker thread. Shared by the worker and whoever may
// want to stop it or wait for it, so it outlives either.
class TWorkerStop {
 public:
  TWorkerStop();
  TWorkerStop(const TWorkerStop&) = delete;
  TWorkerStop& operator=(const TWorkerStop&) = delete;

  // Any thread. Asks the worker to stop: Requested() turns true, waits on the stop event end,
  // and the worker's stop action (if one is set) runs here, at once.
  void Request();
  bool Requested() const;
  // Signalled once a stop has been requested; for a worker that waits on other handles too.
  HANDLE Event() const { return FEvent.Get(); }
  // Sleeps up to ms; true at once when a stop has been requested.
  bool Wait(DWORD ms) const;
  // Waits up to ms for the worker to have ended (its object deleted too, when it frees
  // itself); on the main thread hand-offs are served meanwhile. True when it has ended.
  bool WaitFinished(DWORD ms) const;
  bool Finished() const { return FDone.load(); }

  // Worker side: what a stop request has to do at once to cut a blocking call short (close
  // the handle the call is blocked on). SetAction is false, and keeps nothing, when a stop was
  // requested already. ClearAction takes the action back before the worker goes on without
  // it: false when a stop has run it meanwhile (whatever it released is then gone). Once
  // ClearAction has returned the action is not running and never will.
  bool SetAction(std::function<void()> action);
  bool ClearAction();

 private:
  friend class TWorkerThread;
  void MarkFinished();

  mutable std::mutex FLock;
  bool FRequested = false;
  bool FActionRan = false;
  std::function<void()> FAction;
  THandle FEvent;
  THandle FFinished;
  std::atomic<bool> FDone{false};
};

// A worker thread: override Execute(). Create, optionally set FreeOnTerminate, then Start().
// - Terminate() asks the worker to stop; Execute polls Terminated() or waits with
//   WaitForTerminate(ms) / TerminateEvent() so that a stop request cuts its waits short.
//   Stop() is the same request and the worker's end, shared, for an owner that must reach a
//   worker which frees itself.
// - Synchronize(fn) runs fn on the main thread while the worker waits (RunOnMainThread).
// - Without FreeOnTerminate the owner deletes the object; the destructor asks the thread to
//   stop and waits for it (serving hand-offs meanwhile when called on the main thread).
//   A derived class whose Execute uses its own members stops the thread in its own
//   destructor (Terminate(); WaitFor();), since those members are gone by the time ours runs.
// - With FreeOnTerminate the thread deletes its object itself when Execute has returned;
//   the owner must not touch it after Start() (it keeps Stop() instead).
// The thread handle is closed when the object is destroyed. An exception escaping Execute is
// kept (FatalException) and ends the thread quietly.
class TWorkerThread {
 public:
  // stop: a stop handle the owner made beforehand to keep; a new one when none is given.
  explicit TWorkerThread(std::shared_ptr<TWorkerStop> stop = nullptr);
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  void Start();      // once; raises TWin32Error when no thread can be made
  void Terminate();  // any thread
  bool Terminated() const { return FStop->Requested(); }
  bool Finished() const { return FFinished.load(); }
  // Waits until Execute has returned (up to ms; true when it has). On the main thread,
  // hand-offs sent by the worker are served while waiting, so a worker in Synchronize cannot
  // dead-lock against it.
  bool WaitFor(DWORD ms = INFINITE);
  HANDLE TerminateEvent() const { return FStop->Event(); }
  const std::shared_ptr<TWorkerStop>& Stop() const { return FStop; }
  std::exception_ptr FatalException() const { return FFatalException; }
  bool FreeOnTerminate = false;

 protected:
  virtual void Execute() = 0;
  // Sleeps up to ms; returns true at once when a stop has been requested.
  bool WaitForTerminate(DWORD ms) { return FStop->Wait(ms); }
  bool Synchronize(const std::function<void()>& fn, std::exception_ptr* error = nullptr) {
    return RunOnMainThread(fn, error);
  }

 private:
  static DWORD WINAPI ThreadProc(void* self);
  std::shared_ptr<TWorkerStop> FStop;
  THandle FThread;
  DWORD FThreadId = 0;
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
};

// Runs body on a worker thread of its own that frees itself when body returns; body gets the
// worker's stop handle to look at. The handle is returned for whoever wants to stop the worker
// or wait for it; nothing has to. Raises TWin32Error when no thread can be made (body is then
// destroyed un-run).
std::shared_ptr<TWorkerStop> StartWorker(std::function<void(const TWorkerStop&)> body);

// Waits for a handle; on the main thread sent messages (hand-offs) are served meanwhile.
// Returns the WaitForSingleObject-style result.
DWORD WaitServingSentMessages(HANDLE handle, DWORD ms);

}  // namespace velmora

#endif  // _WIN32
