// Downloads: the handler gets every chunk as soon as both it and the chunk exist. As with the
// real engine, complete() only says that the transfer ended: one cut short gets it too. A zero
// answer from received_data cancels the transfer, and as on the real engine one more
// received_data may still come after it, then complete(). "Download" without a handler reads
// the data and drops it. Closing the browser, or shutting down, while a download runs ends the
// process, as the real engine's fatal check does.
#include "eDownload.h"

#include <windows.h>

#include <algorithm>

#include "eJournal.h"
#include "eMainQueue.h"
#include "eStrings.h"
#include "eView.h"

namespace velmora {
namespace {
std::vector<std::weak_ptr<TDownload>>& Running() {
  static std::vector<std::weak_ptr<TDownload>> list;
  return list;
}
}  // namespace

TDownload::TDownload(std::shared_ptr<TLoadJob> job, const TLoadResponse& response)
    : FJob(std::move(job)), FResponse(response) {}

TDownload::~TDownload() = default;

void TDownload::Ask(cef_browser_t* browser, cef_request_handler_t* handler, const std::u16string& fileName) {
  auto self = shared_from_this();  // the program may pump, and a late Done must not free us
  auto& running = Running();
  running.erase(std::remove_if(running.begin(), running.end(), [](auto& w) { return w.expired(); }),
                running.end());
  running.push_back(self);
  FBrowser = browser;
  std::u16string mime = Utf8ToU16(FResponse.mimeType);
  cef_download_handler_t* given = nullptr;
  int result = 0;
  if (auto fn = Method(handler, &cef_request_handler_t::get_download_handler)) {
    AddRef(browser);  // the program's reference for the call
    result =
        fn(handler, browser, TCefStr(mime).Get(), TCefStr(fileName).Get(), FResponse.contentLength, &given);
  }
  Journal("event get_download_handler mime=" + FResponse.mimeType + " name=" + JStr(fileName) +
          " length=" + std::to_string(FResponse.contentLength) + " result=" + std::to_string(result) +
          " handler=" + (given ? "1" : "0"));
  if (result && given) {
    FHandler = TRef<cef_download_handler_t>::Adopt(given);
  } else if (result) {
    // Nothing promises what the engine does with 1 and no handler: the worst for the
    // program is that the transfer goes on and its data is lost.
    Journal("download without a handler: the data is read and dropped");
  } else {
    Release(given);
    Abort();
    return;
  }
  if (FState == TState::Finished) return;  // aborted while the program decided
  FState = TState::Streaming;
  std::vector<std::string> pending = std::move(FPending);
  for (const auto& chunk : pending) {
    Deliver(chunk);
    if (FState != TState::Streaming) return;
  }
  if (FDonePending) Finish(FCompletePending);
}

void TDownload::Data(const std::string& chunk) {
  if (FState == TState::Asking) {
    FPending.push_back(chunk);
  } else if (FState == TState::Streaming) {
    Deliver(chunk);
  } else if (FState == TState::Stopping && !FExtraSent && FHandler && !chunk.empty()) {
    // Data already on its way when the handler said stop still reaches it, once.
    FExtraSent = true;
    cef_download_handler_t* h = FHandler.Get();
    auto receivedData = Method(h, &cef_download_handler_t::received_data);
    int result =
        receivedData ? receivedData(h, const_cast<char*>(chunk.data()), static_cast<int>(chunk.size())) : 0;
    Journal("event received_data bytes=" + std::to_string(chunk.size()) +
            " result=" + std::to_string(result) + " (after a stop)");
  }
}

void TDownload::Deliver(const std::string& chunk) {
  if (chunk.empty()) return;
  if (!FHandler) {
    FBytes += static_cast<int64_t>(chunk.size());
    return;
  }
  cef_download_handler_t* h = FHandler.Get();
  auto receivedData = Method(h, &cef_download_handler_t::received_data);
  int result =
      receivedData ? receivedData(h, const_cast<char*>(chunk.data()), static_cast<int>(chunk.size())) : 0;
  FBytes += static_cast<int64_t>(chunk.size());
  Journal("event received_data bytes=" + std::to_string(chunk.size()) + " result=" + std::to_string(result));
  if (result == 0) {
    Journal("download stopped by handler after " + std::to_string(FBytes) + " bytes");
    FState = TState::Stopping;
    if (auto job = std::move(FJob)) job->Cancel();
    // complete() comes on a later pump, after whatever data was already under way.
    PostToMainThread([self = shared_from_this()] { self->Finish(false); });
  }
}

void TDownload::Done(bool complete) {
  if (FState == TState::Asking) {
    FDonePending = true;
    FCompletePending = complete;
    FJob.reset();
    return;
  }
  if (FState == TState::Streaming) Finish(complete);
  // Stopping: complete() is on its way already.
}

void TDownload::Finish(bool complete) {
  if (FState == TState::Finished) return;
  FState = TState::Finished;
  FJob.reset();
  // A transfer that ended short of the announced length is broken, whatever the loader says.
  if (complete && FResponse.contentLength >= 0 && FBytes != FResponse.contentLength) complete = false;
  const std::string how = complete ? ""
                                   : " cut short after " + std::to_string(FBytes) + " of " +
                                         std::to_string(FResponse.contentLength) + " bytes";
  if (!FHandler) {
    Journal("download without a handler ended, " + std::to_string(FBytes) + " bytes dropped" + how);
    FPending.clear();
    return;
  }
  // complete() carries no status: the handler hears of a cut-off transfer the same way.
  if (auto completeFn = Method(FHandler, &cef_download_handler_t::complete)) {
    // Journaled first: the program may open a box inside the call.
    Journal("event complete" + (complete ? std::string() : " (transfer" + how + ")"));
    completeFn(FHandler.Get());
  }
  FHandler.Reset();
  FPending.clear();
}

void TDownload::Abort() {
  if (FState == TState::Finished) return;
  FState = TState::Finished;
  if (auto job = std::move(FJob)) job->Cancel();
  FHandler.Reset();
  FPending.clear();
}

void TDownload::FatalIfRunning(cef_browser_t* browser, const std::string& what) {
  for (auto& weak : Running()) {
    auto d = weak.lock();
    if (!d || d->FState == TState::Finished || (browser && d->FBrowser != browser)) continue;
    Journal("[fatal] " + what + " during a download");
    // The real engine's check is a breakpoint on its I/O thread: the process ends there.
    TerminateProcess(GetCurrentProcess(), 0x80000003u);
  }
}

void TDownload::AbortAll() {
  auto list = std::move(Running());
  Running().clear();
  for (auto& weak : list)
    if (auto d = weak.lock()) d->Abort();
}

}  // namespace velmora
