// Loading a URL of a registered scheme through the program's handler, on the I/O thread:
// create, process_request, wait for headers_available, get_response_headers, then
// read_response until the announced length. The handler may hand each call to the program's
// main thread and wait there, so nothing here holds a lock while calling it.
#include <atomic>
#include <memory>
#include <string>

#include "eCore.h"
#include "eJournal.h"
#include "eLoaderJob.h"
#include "eStrings.h"

namespace velmora {
namespace {

// How long a handler may leave us waiting for headers or bytes it promised.
constexpr DWORD SchemeWaitMs = 30000;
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
  explicit TSchemeCallback(std::shared_ptr<TJobState> job)
      : TEngineObject("scheme handler callback"), FJob(job) {
    Struct()->headers_available = &HeadersAvailable;
    Struct()->bytes_available = &BytesAvailable;
    Struct()->cancel = &CancelCb;
  }
  std::atomic<bool> FHeaders{false};
  std::atomic<unsigned> FBytesSignals{0};
  std::atomic<bool> FCancelled{false};

  // The handler may keep the callback after the load; it then signals nothing that matters.
  void Detach() {
    std::shared_ptr<TJobState> none;
    std::atomic_store(&FJob, none);
  }

 private:
  static TSchemeCallback* Me(cef_scheme_handler_callback_t* s) { return &Self<TSchemeCallback>(s); }
  void Wake() {
    if (auto j = std::atomic_load(&FJob)) SetEvent(j->wake);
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

  std::shared_ptr<TJobState> FJob;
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

// Waits until ready() or the wait is over; false when cancelled (by us or the handler) or timed out.
template <class F>
bool WaitFor(TJobState& job, TSchemeCallback& cb, F ready) {
  DWORD start = GetTickCount();
  while (!ready()) {
    if (cb.FCancelled || job.cancelled) return false;
    DWORD waited = GetTickCount() - start;
    if (waited >= SchemeWaitMs) {
      Journal("scheme wait timed out");
      return false;
    }
    job.WaitWake(SchemeWaitMs - waited);
  }
  return !cb.FCancelled && !job.cancelled;
}

}  // namespace

void LoadScheme(const std::shared_ptr<TJobState>& job, const std::u16string& scheme) {
  TRef<cef_scheme_handler_factory_t> factory = FindSchemeFactory(scheme, HostOf(job->url));
  auto create = Method(factory, &cef_scheme_handler_factory_t::create);
  if (!create) {
    Journal("load failed: no scheme handler factory url=" + JStr(job->url));
    job->PostDone(false);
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
    return;
  }
  auto* callback = new TSchemeCallback(job);
  TRef<cef_scheme_handler_callback_t> callbackRef =
      TRef<cef_scheme_handler_callback_t>::Adopt(callback->Struct());
  TSchemeCallback& cb = *callback;  // alive while callbackRef holds it

  bool complete = false;
  bool abandoned = false;  // we stop waiting for a handler that promised more
  auto processRequest = Method(handler, &cef_scheme_handler_t::process_request);
  auto getResponseHeaders = Method(handler, &cef_scheme_handler_t::get_response_headers);
  auto readResponse = Method(handler, &cef_scheme_handler_t::read_response);
  auto cancel = Method(handler, &cef_scheme_handler_t::cancel);
  int ok = processRequest && getResponseHeaders && readResponse
               ? processRequest(handler.Get(), request.NewRef(), callbackRef.NewRef())
               : 0;
  Journal("scheme process_request result=" + std::to_string(ok));
  bool headers = ok && WaitFor(*job, cb, [&] { return cb.FHeaders.load(); });
  if (ok && !headers && !cb.FCancelled) abandoned = true;
  if (headers) {
    TRef<cef_response_t> response = TRef<cef_response_t>::Adopt(NewResponse(TLoadResponse()));
    int64_t length = -1;
    cef_string_t redirect{};
    getResponseHeaders(handler.Get(), response.NewRef(), &length, &redirect);
    TLoadResponse r = ReadResponse(response.Get());
    r.contentLength = length;
    std::u16string redirectUrl = ToU16(&redirect);
    if (redirect.dtor && redirect.str) redirect.dtor(redirect.str);
    Journal("scheme get_response_headers status=" + std::to_string(r.status) + " mime=" + r.mimeType +
            " length=" + std::to_string(length) +
            (redirectUrl.empty() ? "" : " redirect=" + JStr(redirectUrl)));
    if (!redirectUrl.empty()) {
      // A redirect reaches the view as a 3xx with its Location, as from the network.
      if (r.status < 300 || r.status > 399) r.status = 302;
      r.headers.emplace_back("Location", U16ToUtf8(redirectUrl));
    }
    job->PostResponse(r);

    int64_t total = 0;
    int block = length >= 0 ? LargestReadBlock : FirstReadBlock;
    TScratchBuffer scratch;
    while (!job->cancelled && !cb.FCancelled) {
      if (length >= 0 && total >= length) {
        complete = true;
        break;
      }
      int want = block;
      if (length >= 0 && length - total < want) want = static_cast<int>(length - total);
      // Bytes the consumer keeps are read straight into the chunk it is handed, and a read
      // stops where keeping stops; everything after goes to the scratch buffer and is dropped.
      const int kept = static_cast<int>(job->Keeps(static_cast<size_t>(want)));
      std::string chunk;
      char* into;
      if (kept > 0) {
        want = kept;
        chunk.resize(static_cast<size_t>(kept));
        into = chunk.data();
      } else {
        into = scratch.Get();
      }
      unsigned signalsBefore = cb.FBytesSignals;
      int got = 0;
      int more = readResponse(handler.Get(), into, want, &got, callbackRef.NewRef());
      Journal("scheme read_response bytes=" + std::to_string(got) + " result=" + std::to_string(more));
      if (got < 0 || got > want) {
        Journal("[error] scheme read_response reported " + std::to_string(got) + " bytes of " +
                std::to_string(want));
        break;
      }
      if (got > 0) {
        total += got;
        if (kept > 0) {
          chunk.resize(static_cast<size_t>(got));
          job->PostData(std::move(chunk));
        } else {
          job->PostData(into, static_cast<size_t>(got));  // counted, not posted
        }
        if (got == want && block < LargestReadBlock) block *= 2;
        continue;
      }
      if (!more) {
        // The handler says the body has ended: complete unless it announced more.
        complete = length < 0 || total >= length;
        break;
      }
      // Nothing yet: the handler promised bytes_available.
      if (!WaitFor(*job, cb, [&] { return cb.FBytesSignals.load() != signalsBefore; })) {
        abandoned = !cb.FCancelled;
        break;
      }
    }
  }
  if (!complete && (abandoned || job->cancelled)) {
    Journal("scheme cancel");
    if (cancel) cancel(handler.Get());
  }
  cb.Detach();
  job->PostDone(complete);  // nothing is posted after Cancel
}

}  // namespace velmora
