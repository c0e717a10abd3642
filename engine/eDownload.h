// A download of the stand-in engine: a response the view does not show, streamed chunk by
// chunk to the download handler the program gives for it. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uCefCapi.h"
#include "eLoader.h"
#include "eRef.h"

namespace velmora {

class TDownload : public std::enable_shared_from_this<TDownload> {
 public:
  TDownload(std::shared_ptr<TLoadJob> job, const TLoadResponse& response);
  ~TDownload();

  // Asks the request handler for a download handler (the program may pump, and so deliver
  // data, while it decides). Without a handler the transfer is cancelled.
  void Ask(cef_browser_t* browser, cef_request_handler_t* handler, const std::u16string& fileName);
  // Bytes as they arrive: handed on at once, or kept only while the program is still deciding.
  void Data(const std::string& chunk);
  // End of the transfer: complete() only when every byte arrived and was taken.
  void Done(bool complete);
  // Breaks the transfer off and lets the handler go without complete() (shutdown).
  void Abort();

  // Downloads still running, so shutdown can break them off.
  static void AbortAll();
  // The real engine stops on a fatal check, ending the process, when a browser is closed or
  // the engine shut down while one of its downloads runs: from the handler's start until its
  // complete(). This plays it: the journal gets "[fatal] <what> during a download" and the
  // process ends with the breakpoint exception's code. `browser` null means any download.
  static void FatalIfRunning(cef_browser_t* browser, const std::string& what);

 private:
  void Deliver(const std::string& chunk);
  void Finish(bool complete);

  std::shared_ptr<TLoadJob> FJob;
  TLoadResponse FResponse;
  TRef<cef_download_handler_t> FHandler;
  // Stopping: the handler answered 0; one more chunk may still reach it, then complete().
  enum class TState { Asking, Streaming, Stopping, Finished } FState = TState::Asking;
  cef_browser_t* FBrowser = nullptr;  // which browser the download belongs to (not counted)
  bool FExtraSent = false;
  std::vector<std::string> FPending;  // chunks that came while the program was deciding
  bool FDonePending = false;
  bool FCompletePending = false;
  int64_t FBytes = 0;
};

}  // namespace velmora
