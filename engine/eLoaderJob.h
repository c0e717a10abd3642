// Inside the loader: the state one load shares between the I/O thread, its network thread (for
// http) and the main thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "eLoader.h"
#include "eRef.h"

namespace velmora {

struct TJobState : std::enable_shared_from_this<TJobState> {
  std::u16string url;
  TRef<cef_browser_t> browser;
  TRef<cef_client_t> client;           // whose request handler the I/O thread asks (may be empty)
  TLoadCallbacks cb;                   // main thread only (a synchronous load: see direct)
  bool direct = false;                 // set before start: the callbacks run on the thread that
                                       // posts them, for the main thread waits meanwhile
  bool cancelledMain = false;          // main thread only: Cancel was called
  bool doneMain = false;               // main thread only: onDone has run
  std::atomic<bool> cancelled{false};  // Cancel or shut-down, seen by the I/O and network threads
  HANDLE wake = nullptr;               // manual-reset: set on cancel and on every hand-off taken
  HANDLE finished = nullptr;           // manual-reset: the I/O side is done with the job
  std::function<int64_t(const TLoadResponse&)> keepData;  // set before the I/O thread starts
  int64_t keep = -1;                                      // I/O thread: body bytes to post (-1: all)
  int64_t posted = 0, dropped = 0;                        // I/O thread
  std::atomic<int> inFlight{0};                           // network hand-offs to the I/O thread not yet taken
  std::function<void()> ioKick;                           // I/O thread only: moves the job on after a cancel

  TJobState();
  ~TJobState();
  TJobState(const TJobState&) = delete;
  TJobState& operator=(const TJobState&) = delete;

  // Hand-offs to the main thread; none runs after Cancel, none after onDone. I/O thread.
  void PostResponse(const TLoadResponse& r);
  // How many of the next size body bytes the consumer keeps.
  size_t Keeps(size_t size) const;
  // Posts the part of the chunk that the consumer keeps and counts the rest.
  void PostData(const char* data, size_t size);
  void PostData(std::string chunk);
  void PostDone(bool complete);
  // Waits until wake is set or ms pass; false when cancelled. Clears wake first.
  bool WaitWake(DWORD ms);
  // The I/O side is done: the view's objects go back to the main thread, finished is set.
  void Finished();

 private:
  size_t TakeForConsumer(size_t size);  // how much of the next size bytes to post
  void PostChunk(std::string chunk);
  void ToMain(std::function<void()> work);
};

// The registered factory for scheme and host (or for the scheme and every host), with a
// reference of the caller's own; empty when there is none. Any thread.
TRef<cef_scheme_handler_factory_t> FindSchemeFactory(const std::u16string& scheme,
                                                     const std::u16string& host);

// The I/O thread's part of each kind of load; each ends with PostDone (or not at all when
// cancelled) and Finished. LoadHttp runs on a network thread of its own and hands what it
// reads to the I/O thread; LoadScheme runs on the I/O thread, one handler call per task.
void LoadHttp(const std::shared_ptr<TJobState>& job);
void LoadScheme(const std::shared_ptr<TJobState>& job, const std::u16string& scheme);

// The URL for journal lines, without credentials.
std::string UrlForJournal(const std::u16string& url);

}  // namespace velmora
