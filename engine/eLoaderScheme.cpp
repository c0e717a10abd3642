// Loading a URL of a registered scheme through the program's handler, on the I/O thread as
// the real engine does it: create, process_request, wait for headers_available,
// get_response_headers, then read_response until the announced length. Each call is a task
// of its own on the I/O thread, so loads interleave; a wait for the handler's signal holds no
// thread, and a handler that blocks in a call blocks every load. Nothing here holds a lock
// while calling the handler.
//
// As on the real engine, a signal given on the I/O thread inside process_request is acted on
// inside that call: get_response_headers and the reads run nested in it, and the cancel that
// ends the response comes only after process_request has returned. A signal from any other
// thread is posted to the I/O thread; the handler is never called on the signalling thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "eCore.h"
#include "eIoThread.h"
#include "eJournal.h"
#include "eLoaderJob.h"
#include "eStrings.h"

namespace velmora {
namespace {

// How long a handler may leave us waiting for headers or bytes it promised. The real engine
// waits without limit; a handler that does its disk work elsewhere meanwhile (the listing of
// a large folder, under emulation on a busy machine) may take a good while.
constexpr DWORD SchemeWaitMs = 120000;
// A body of announced length is read 1 MiB at a time (less for the last read). Without a
// length, reads start at 32 KiB and double after each read the handler fills, up to 1 MiB: a
// small resource costs one small read, a large one few reads.
constexpr int FirstReadBlock = 32768;
constexpr int LargestReadBlock = 1 << 20;

// The buffer that bytes nobody keeps are read into, 1 MiB. A load's buffer goes back for the
// next load when it ends: the first touch of a fresh mebibyte costs the system more than
// reading a mebibyte of a cached file into it, so it is paid once per process rather than
// once per load. Only one spare is kept; another load running at the same time makes its own.
class TScratchBuffer {
 public:
  TScratchBuffer() = default;
  TScratchBuffer(const TScratchBuffer&) = delete;
  TScratchBuffer& operator=(const TScratchBuffer&) = delete;
  ~TScratchBuffer() {
    if (FData) delete[] GSpare.Data.exchange(FData);
  }
  char* Get() {
    if (!FData) FData = GSpare.Data.exchange(nullptr);
    if (!FData) FData = new char[LargestReadBlock];
    return FData;
  }

 private:
  struct TSpare {
    std::atomic<char*> Data{nullptr};
    ~TSpare() { delete[] Data.exchange(nullptr); }
  };
  static TSpare GSpare;
  char* FData = nullptr;
};
TScratchBuffer::TSpare TScratchBuffer::GSpare;

class TSchemeCallback : public TEngineObject<cef_scheme_handler_callback_t> {
 public:
  // kick: the load's next step, posted to the I/O thread. nest: runs the step at once when the
  // signal comes inside process_request on the I/O thread; false when it did not.
  TSchemeCallback(std::function<void()> kick, std::function<bool()> nest)
      : TEngineObject("scheme handler callback"), FKick(std::move(kick)), FNest(std::move(nest)) {
    Struct()->headers_available = &HeadersAvailable;
    Struct()->bytes_available = &BytesAvailable;
    Struct()->cancel = &CancelCb;
  }
  std::atomic<bool> FHeaders{false};
  std::atomic<unsigned> FBytesSignals{0};
  std::atomic<bool> FCancelled{false};

  // The handler may keep the callback after the load; it then signals nothing that matters.
  void Detach() {
    std::lock_guard<std::mutex> lock(FLock);
    FKick = nullptr;
    FNest = nullptr;
  }

 private:
  static TSchemeCallback* Me(cef_scheme_handler_callback_t* s) { return &Self<TSchemeCallback>(s); }
  // The handler may signal from any thread, inside one of its calls too: the load moves on in
  // a task of its own on the I/O thread.
  void Wake() {
    std::function<void()> kick;
    std::function<bool()> nest;
    {
      std::lock_guard<std::mutex> lock(FLock);
      kick = FKick;
      nest = FNest;
    }
    if (nest && OnIoThread() && nest()) return;
    if (kick) PostToIoThread(kick);
  }
  static void CEF_CALLBACK HeadersAvailable(cef_scheme_handler_callback_t* self) {
    Journal("scheme headers_available");
    Me(self)->FHeaders = true;
    Me(self)->Wake();
  }
  static void CEF_CALLBACK BytesAvailable(cef_scheme_handler_callback_t* self) {
    Journal("scheme bytes_available");
    ++Me(self)->FBytesSignals;
    Me(self)->Wake();
  }
  static void CEF_CALLBACK CancelCb(cef_scheme_handler_callback_t* self) {
    Journal("scheme callback cancel");
    Me(self)->FCancelled = true;
    Me(self)->Wake();
  }

  std::mutex FLock;
  std::function<void()> FKick;
  std::function<bool()> FNest;
};

std::u16string HostOf(const std::u16string& url) {
  size_t p = url.find(u"://");
  if (p == std::u16string::npos) return std::u16string();
  size_t start = p + 3, end = url.find_first_of(u"/?#", start);
  std::u16string host = url.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  size_t at = host.rfind(u'@');
  if (at != std::u16string::npos) host = host.substr(at + 1);
  size_t colon = host.find(u':');
  return colon == std::u16string::npos ? host : host.substr(0, colon);
}

// One scheme load's steps, each run as a task on the I/O thread. The job holds the load
// (through ioKick) until it ends.
class TSchemeLoad : public std::enable_shared_from_this<TSchemeLoad> {
 public:
  TSchemeLoad(std::shared_ptr<TJobState> job, TRef<cef_scheme_handler_t> handler, TRef<cef_request_t> request)
      : FJob(std::move(job)), FHandler(std::move(handler)), FRequest(std::move(request)) {}

  void Start() {
    std::weak_ptr<TSchemeLoad> weak = weak_from_this();
    auto kick = [weak] {
      if (auto load = weak.lock()) load->Step();
    };
    FJob->ioKick = [self = shared_from_this()] { self->Step(); };
    auto nest = [weak] {
      auto load = weak.lock();
      return load && load->Nest();
    };
    auto* callback = new TSchemeCallback(kick, nest);
    FCallbackRef = TRef<cef_scheme_handler_callback_t>::Adopt(callback->Struct());
    FCallback = callback;
    auto processRequest = Method(FHandler, &cef_scheme_handler_t::process_request);
    int ok = 0;
    if (processRequest && Method(FHandler, &cef_scheme_handler_t::get_response_headers) &&
        Method(FHandler, &cef_scheme_handler_t::read_response)) {
      FInProcessRequest = true;
      ok = processRequest(FHandler.Get(), FRequest.NewRef(), FCallbackRef.NewRef());
      FInProcessRequest = false;
    }
    Journal("scheme process_request result=" + std::to_string(ok));
    FTaken = ok != 0;
    if (!ok || FEndPending) {
      // Refused, or its response already read to the end (or given up) inside the call.
      FEndPending = false;
      End();
      return;
    }
    // A wait that began inside the call (for bytes) stands; otherwise the headers are awaited.
    if (FState != TState::WaitHeaders) return;
    Wait(TState::WaitHeaders);
    Step();
  }

  // I/O thread, a signal of the handler: inside process_request the step runs here and now
  // (true); elsewhere, or while a step is already running, it is posted (false).
  bool Nest() {
    if (!FInProcessRequest || FStepping) return false;
    FStepping = true;
    Step();
    FStepping = false;
    return true;
  }

  void Step() {
    if (FState == TState::Over || FEndPending) return;
    if (FJob->cancelled || FCallback->FCancelled) {
      End();
      return;
    }
    if (FState == TState::WaitHeaders && FCallback->FHeaders) {
      Headers();
    } else if (FState == TState::WaitBytes && FCallback->FBytesSignals.load() != FSignalsBefore) {
      FState = TState::Reading;
      Read();
    } else if (FState == TState::Reading) {
      Read();
    }
  }

 private:
  enum class TState { WaitHeaders, Reading, WaitBytes, Over };

  // Waits for the handler's signal, without holding the thread, up to SchemeWaitMs.
  void Wait(TState state) {
    FState = state;
    const unsigned id = ++FWaitId;
    std::weak_ptr<TSchemeLoad> weak = weak_from_this();
    PostToIoThreadAfter(SchemeWaitMs, [weak, id] {
      auto load = weak.lock();
      if (!load || load->FWaitId != id ||
          (load->FState != TState::WaitHeaders && load->FState != TState::WaitBytes))
        return;
      Journal("scheme wait timed out");
      load->End();
    });
  }

  void Headers() {
    auto getResponseHeaders = Method(FHandler, &cef_scheme_handler_t::get_response_headers);
    TRef<cef_response_t> response = TRef<cef_response_t>::Adopt(NewResponse(TLoadResponse()));
    int64_t length = -1;
    cef_string_t redirect{};
    getResponseHeaders(FHandler.Get(), response.NewRef(), &length, &redirect);
    TLoadResponse r = ReadResponse(response.Get());
    r.contentLength = length;
    std::u16string redirectUrl = ToU16(&redirect);
    if (redirect.dtor && redirect.str) redirect.dtor(redirect.str);
    Journal("scheme get_response_headers status=" + std::to_string(r.status) + " mime=" + r.mimeType +
            " length=" + std::to_string(length) +
            (redirectUrl.empty() ? "" : " redirect=" + JStr(redirectUrl)) + " url=" + JStr(FJob->url));
    if (!redirectUrl.empty()) {
      // A redirect reaches the view as a 3xx with its Location, as from the network.
      if (r.status < 300 || r.status > 399) r.status = 302;
      r.headers.emplace_back("Location", U16ToUtf8(redirectUrl));
    }
    FJob->PostResponse(r);
    FLength = length;
    FBlock = length >= 0 ? LargestReadBlock : FirstReadBlock;
    FState = TState::Reading;
    Read();
  }

  // read_response until the body is over or the handler asks to wait. A load's reads follow
  // one another within the task, as its journal lines do; other loads wait for the I/O thread
  // meanwhile, as they would behind any slow call.
  void Read() {
    for (;;) {
      if (FJob->cancelled || FCallback->FCancelled) {
        End();
        return;
      }
      if (FLength >= 0 && FTotal >= FLength) {
        FComplete = true;
        End();
        return;
      }
      int want = FBlock;
      if (FLength >= 0 && FLength - FTotal < want) want = static_cast<int>(FLength - FTotal);
      // Bytes the consumer keeps are read straight into the chunk it is handed, and a read
      // stops where keeping stops; everything after goes to the scratch buffer and is dropped.
      const int kept = static_cast<int>(FJob->Keeps(static_cast<size_t>(want)));
      std::string chunk;
      char* into;
      if (kept > 0) {
        want = kept;
        chunk.resize(static_cast<size_t>(kept));
        into = chunk.data();
      } else {
        into = FScratch.Get();
      }
      FSignalsBefore = FCallback->FBytesSignals;
      int got = 0;
      auto readResponse = Method(FHandler, &cef_scheme_handler_t::read_response);
      int more = readResponse(FHandler.Get(), into, want, &got, FCallbackRef.NewRef());
      // With the URL: loads interleave on the I/O thread while handlers work elsewhere.
      Journal("scheme read_response bytes=" + std::to_string(got) + " result=" + std::to_string(more) +
              " url=" + JStr(FJob->url));
      if (got < 0 || got > want) {
        Journal("[error] scheme read_response reported " + std::to_string(got) + " bytes of " +
                std::to_string(want));
        End();
        return;
      }
      if (got > 0) {
        FTotal += got;
        if (kept > 0) {
          chunk.resize(static_cast<size_t>(got));
          FJob->PostData(std::move(chunk));
        } else {
          FJob->PostData(into, static_cast<size_t>(got));  // counted, not posted
        }
        if (got == want && FBlock < LargestReadBlock) FBlock *= 2;
        continue;
      }
      if (!more) {
        // The handler says the body has ended: complete unless it announced more.
        FComplete = FLength < 0 || FTotal >= FLength;
        End();
        return;
      }
      // Nothing yet: the handler promised bytes_available. Given already, the next read
      // follows; otherwise the thread goes on with other work until it comes.
      if (FCallback->FBytesSignals.load() != FSignalsBefore) continue;
      Wait(TState::WaitBytes);
      return;
    }
  }

  void End() {
    if (FState == TState::Over) return;
    if (FInProcessRequest) {
      FEndPending = true;  // the cancel comes once process_request has returned
      return;
    }
    auto keep = shared_from_this();  // the job's hold goes below
    FState = TState::Over;
    // The engine cancels every request the handler took, a complete one too (after the read
    // that delivered the last byte), and one given up mid-response (navigating away, stop,
    // shut-down) twice. A handler must take either at any point and stop its work there.
    if (FTaken) {
      const int cancels = !FComplete && FJob->cancelled ? 2 : 1;
      for (int i = 0; i < cancels; ++i) {
        Journal("scheme cancel");
        if (auto cancel = Method(FHandler, &cef_scheme_handler_t::cancel)) cancel(FHandler.Get());
      }
    }
    if (FCallback) FCallback->Detach();
    FJob->PostDone(FComplete);  // nothing is posted after Cancel
    FJob->ioKick = nullptr;     // the job's hold on this load
    // The engine's last reference to the handler goes here, on the I/O thread.
    Journal("scheme release handler");
    FHandler.Reset();
    FCallbackRef.Reset();
    FCallback = nullptr;
    FJob->Finished();
  }

  std::shared_ptr<TJobState> FJob;
  TRef<cef_scheme_handler_t> FHandler;
  TRef<cef_request_t> FRequest;
  TRef<cef_scheme_handler_callback_t> FCallbackRef;
  TSchemeCallback* FCallback = nullptr;  // alive while FCallbackRef holds it
  TState FState = TState::WaitHeaders;
  unsigned FWaitId = 0;
  unsigned FSignalsBefore = 0;
  int64_t FLength = -1;
  int64_t FTotal = 0;
  int FBlock = FirstReadBlock;
  bool FComplete = false;
  bool FTaken = false;  // process_request took the request
  // I/O thread only: process_request is running, a step runs nested in it, the end waits for
  // process_request to return.
  bool FInProcessRequest = false;
  bool FStepping = false;
  bool FEndPending = false;
  TScratchBuffer FScratch;
};

}  // namespace

void LoadScheme(const std::shared_ptr<TJobState>& job, const std::u16string& scheme) {
  TRef<cef_scheme_handler_factory_t> factory = FindSchemeFactory(scheme, HostOf(job->url));
  auto create = Method(factory, &cef_scheme_handler_factory_t::create);
  if (!create) {
    Journal("load failed: no scheme handler factory url=" + JStr(job->url));
    job->PostDone(false);
    job->Finished();
    return;
  }
  TRef<cef_request_t> request = TRef<cef_request_t>::Adopt(NewRequest(job->url, u"GET"));
  cef_string_t schemeName{const_cast<char16_t*>(scheme.c_str()), scheme.size(), nullptr};
  Journal("scheme create " + JStr(scheme) + " url=" + JStr(job->url));
  // The browser and the request go with a reference each for the handler; the result is one
  // for us.
  TRef<cef_scheme_handler_t> handler = TRef<cef_scheme_handler_t>::Adopt(
      create(factory.Get(), job->browser.NewRef(), &schemeName, request.NewRef()));
  factory.Reset();
  if (!handler) {
    Journal("scheme create result=null");
    job->PostDone(false);
    job->Finished();
    return;
  }
  std::make_shared<TSchemeLoad>(job, std::move(handler), std::move(request))->Start();
}

}  // namespace velmora
