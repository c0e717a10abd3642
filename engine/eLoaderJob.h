// Inside the loader: the state one load shares between its I/O thread and the main thread.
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
  TLoadCallbacks cb;                   // main thread only
  bool cancelledMain = false;          // main thread only: Cancel was called
  bool doneMain = false;               // main thread only: onDone has run
  std::atomic<bool> cancelled{false};  // Cancel or shut-down, seen by the I/O thread
  HANDLE wake = nullptr;               // manual-reset: set on cancel and on every handler signal
  HANDLE finished = nullptr;           // manual-reset: the I/O thread is done with the job
  std::function<int64_t(const TLoadResponse&)> keepData;  // set before the I/O thread starts
  int64_t keep = -1;                                      // I/O thread: body bytes to post (-1: all)
  int64_t posted = 0, dropped = 0;                        // I/O thread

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

 private:
  size_t TakeForConsumer(size_t size);  // how much of the next size bytes to post
  void PostChunk(std::string chunk);
};

// The registered factory for scheme and host (or for the scheme and every host), with a
// reference of the caller's own; empty when there is none. Any thread.
TRef<cef_scheme_handler_factory_t> FindSchemeFactory(const std::u16string& scheme,
                                                     const std::u16string& host);

// The I/O thread's part of each kind of load. Each ends with PostDone (or not at all when cancelled).
void LoadHttp(const std::shared_ptr<TJobState>& job);
void LoadScheme(const std::shared_ptr<TJobState>& job, const std::u16string& scheme);

}  // namespace velmora
