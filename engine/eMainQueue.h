// Work for the program's main thread: engine threads post here, and the queue runs only
// when the program pumps the engine (cef_do_message_loop_work or cef_run_message_loop).
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// Queues work for the engine's main thread. Any thread. Runs inside cef_do_message_loop_work
// (or cef_run_message_loop), in the order posted; a program that does not pump sees nothing.
void PostToMainThread(std::function<void()> work);

// True on the thread that called cef_initialize.
bool OnEngineMainThread();

// Which engine thread the caller is on, for journal lines and thread checks.
enum class TEngineThread { Main, Io, Net, Other };
TEngineThread CurrentEngineThread();

// True while the main thread runs the engine's own work: a task of the queue, or a call into
// the program that an entry point makes before it returns (browser creation, shut-down).
// Every UI-thread callback of the program runs inside one. The real engine runs none of its
// work in a pump nested there: cef_do_message_loop_work, called inside a callback (from a
// loop, or from a timer inside a message box), does nothing for as long as the callback lasts.
bool InEngineCallback();
class TEngineCallbackScope {
 public:
  TEngineCallbackScope();
  ~TEngineCallbackScope();
  TEngineCallbackScope(const TEngineCallbackScope&) = delete;
  TEngineCallbackScope& operator=(const TEngineCallbackScope&) = delete;
};

// --- used by the core only ---
// Marks the calling thread as the main thread (cef_initialize).
void SetEngineMainThread();
// Marks the calling thread as the engine's I/O thread (the I/O thread itself, at start).
void SetEngineIoThread();
// Marks the calling thread as a network thread: the sockets under an http load, which hand
// everything they read to the I/O thread (journal tag "net").
void SetEngineNetThread();
void ClearEngineThreads();
// Runs what is queued now (work posted while running waits for the next call). Main thread.
// Returns how many items ran.
std::size_t RunMainThreadWork();
// Drops queued work without running it (cef_shutdown, after the last pump).
void DiscardMainThreadWork();
// cef_run_message_loop / cef_quit_message_loop: a message loop that also runs queued work.
void RunEngineMessageLoop();
void QuitEngineMessageLoop();

}  // namespace velmora
