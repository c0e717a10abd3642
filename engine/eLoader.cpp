// Starting and stopping loads on the engine's one I/O thread (http loads read their sockets on
// a network thread of their own, which hands every step to the I/O thread), the main-thread
// hand-offs, synchronous loads, and the scheme registries. A load's state is dropped on the
// main thread.
#include "eLoader.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "eCore.h"
#include "eIoThread.h"
#include "eJournal.h"
#include "eLoaderJob.h"
#include "eMainQueue.h"
#include "eStrings.h"

namespace velmora {
namespace {

struct TRunning {
  std::shared_ptr<TJobState> job;
  std::thread thread;  // the network thread of an http load
};

std::mutex GLock;  // guards everything below; never held while calling out
std::list<TRunning> GRunning;
bool GStopping = false;
std::map<std::pair<std::u16string, std::u16string>, cef_scheme_handler_factory_t*> GFactories;
std::map<std::u16string, bool> GCustomSchemes;  // scheme -> standard

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

// Caller holds GLock. Finished loads move to `done`, to be joined and dropped after the lock
// is released (dropping a load's state may run the view's code).
void ReapFinishedLocked(std::list<TRunning>& done) {
  for (auto it = GRunning.begin(); it != GRunning.end();) {
    auto next = std::next(it);
    if (WaitForSingleObject(it->job->finished, 0) == WAIT_OBJECT_0) done.splice(done.end(), GRunning, it);
    it = next;
  }
}

class TLoadJobImpl : public TLoadJob {
 public:
  explicit TLoadJobImpl(std::shared_ptr<TJobState> s) : FState(std::move(s)) {}
  void Cancel() override {
    if (FState->cancelledMain || FState->doneMain) return;
    FState->cancelledMain = true;
    FState->cancelled = true;
    SetEvent(FState->wake);
    // The I/O thread notices the cancel with its next task for the load (and cancels a
    // scheme handler there, where the real engine calls it).
    auto s = FState;
    PostToIoThread([s] {
      if (auto kick = s->ioKick) kick();
    });
    // Let go of the callbacks' captures on a later pump, never under a running callback.
    PostToMainThread([s] { s->cb = TLoadCallbacks(); });
  }

 private:
  std::shared_ptr<TJobState> FState;
};

// The network thread of an http load.
void RunHttp(std::shared_ptr<TJobState> job) {
  SetEngineNetThread();
  try {
    LoadHttp(job);
  } catch (const std::exception& e) {
    Journal(std::string("[error] load failed: ") + e.what());
    PostToIoThread([job] { job->PostDone(false); });
  }
  job->Finished();
}

// The program's say before a request goes out, asked on the I/O thread as the real engine
// asks it: a non-zero answer cancels the load. A stream or a redirect the program gives is
// noted and let go (this engine serves neither). False when the load is cancelled.
bool AskBeforeResourceLoad(const std::shared_ptr<TJobState>& job) {
  auto getRequestHandler = Method(job->client, &cef_client_t::get_request_handler);
  if (!getRequestHandler) return true;
  TRef<cef_request_handler_t> handler =
      TRef<cef_request_handler_t>::Adopt(getRequestHandler(job->client.Get()));
  auto before = Method(handler, &cef_request_handler_t::on_before_resource_load);
  if (!before) return true;
  TRef<cef_request_t> request = TRef<cef_request_t>::Adopt(NewRequest(job->url, u"GET"));
  TRef<cef_response_t> response = TRef<cef_response_t>::Adopt(NewResponse(TLoadResponse()));
  cef_string_t redirect{};
  cef_stream_reader_t* stream = nullptr;
  const int cancel = before(handler.Get(), job->browser.NewRef(), request.NewRef(), &redirect, &stream,
                            response.NewRef(), 0);
  Journal("event on_before_resource_load result=" + std::to_string(cancel) + (stream ? " stream=1" : "") +
          (redirect.length ? " redirect=1" : ""));
  if (redirect.dtor && redirect.str) redirect.dtor(redirect.str);
  Release(stream);
  return cancel == 0;
}

// The start of every load, on the I/O thread.
void BeginLoad(const std::shared_ptr<TJobState>& job) {
  const std::u16string& url = job->url;
  Journal(std::string(job->direct ? "sync " : "") + "load begin url=" + UrlForJournal(url));
  if (!AskBeforeResourceLoad(job)) {
    job->PostDone(false);
    job->Finished();
    return;
  }
  std::u16string scheme;
  size_t colon = url.find(u':');
  if (colon != std::u16string::npos) scheme = Lower(url.substr(0, colon));
  if (job->cancelled) {
    job->Finished();
    return;
  }
  if (scheme == u"http") {
    bool started = false;
    {
      std::lock_guard<std::mutex> lock(GLock);
      for (auto& r : GRunning) {
        if (r.job != job || GStopping) continue;
        r.thread = std::thread(RunHttp, job);
        started = true;
      }
    }
    if (!started) job->Finished();  // shut-down came first
    return;
  }
  try {
    if (Lower(url) == u"about:blank") {
      TLoadResponse r;
      r.status = 200;
      r.statusText = "OK";
      r.mimeType = "text/html";
      r.contentLength = 0;
      job->PostResponse(r);
      job->PostDone(true);
      job->Finished();
    } else if (!scheme.empty() && scheme != u"https") {
      LoadScheme(job, scheme);  // fails when no factory serves the scheme; finishes by itself
    } else {
      Journal("load failed: no way to load url=" + JStr(url));
      job->PostDone(false);
      job->Finished();
    }
  } catch (const std::exception& e) {
    Journal(std::string("[error] load failed: ") + e.what());
    job->PostDone(false);
    job->Finished();
  }
}

std::shared_ptr<TJobState> NewJob(const std::u16string& url, cef_browser_t* browser,
                                  TLoadCallbacks callbacks) {
  auto job = std::make_shared<TJobState>();
  job->url = url;
  job->browser = TRef<cef_browser_t>::Share(browser);
  job->client = TRef<cef_client_t>::Share(callbacks.client);
  callbacks.client = nullptr;
  job->keepData = std::move(callbacks.keepData);
  job->cb = std::move(callbacks);
  return job;
}

// Registers the job and queues its start; false when the engine is shutting down.
bool Launch(const std::shared_ptr<TJobState>& job) {
  std::list<TRunning> finished;
  {
    std::lock_guard<std::mutex> lock(GLock);
    if (GStopping) return false;
    ReapFinishedLocked(finished);
    GRunning.push_back(TRunning{job, std::thread()});
  }
  for (auto& r : finished)
    if (r.thread.joinable()) r.thread.join();
  finished.clear();
  PostToIoThread([job] { BeginLoad(job); });
  return true;
}

}  // namespace

// The URL for journal lines, without credentials.
std::string UrlForJournal(const std::u16string& url) {
  std::string u = U16ToUtf8(url);
  size_t start = u.find("://"), at = u.find('@'),
         slash = u.find('/', start == std::string::npos ? 0 : start + 3);
  if (start != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash))
    u.erase(start + 3, at + 1 - (start + 3));
  return u;
}

TJobState::TJobState() {
  wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TJobState::~TJobState() {
  CloseHandle(wake);
  CloseHandle(finished);
}

void TJobState::ToMain(std::function<void()> work) {
  if (direct)
    work();
  else
    PostToMainThread(std::move(work));
}

void TJobState::PostResponse(const TLoadResponse& r) {
  if (cancelled) return;
  if (keepData) keep = keepData(r);
  auto self = shared_from_this();
  ToMain([self, r] {
    if (self->cancelledMain || self->doneMain) return;
    auto f = self->cb.onResponse;  // a copy: the callback may cancel, which drops cb
    if (f) f(r);
  });
}

size_t TJobState::Keeps(size_t size) const {
  if (keep < 0 || posted + static_cast<int64_t>(size) <= keep) return size;
  return static_cast<size_t>(std::max<int64_t>(keep - posted, 0));
}

size_t TJobState::TakeForConsumer(size_t size) {
  const size_t take = Keeps(size);
  dropped += static_cast<int64_t>(size - take);
  posted += static_cast<int64_t>(take);
  return take;
}

void TJobState::PostData(const char* data, size_t size) {
  if (cancelled || size == 0) return;
  const size_t take = TakeForConsumer(size);
  if (take > 0) PostChunk(std::string(data, take));
}

void TJobState::PostData(std::string chunk) {
  if (cancelled || chunk.empty()) return;
  chunk.resize(TakeForConsumer(chunk.size()));
  if (!chunk.empty()) PostChunk(std::move(chunk));
}

void TJobState::PostChunk(std::string chunk) {
  auto self = shared_from_this();
  ToMain([self, chunk = std::move(chunk)]() mutable {
    if (self->cancelledMain || self->doneMain) return;
    auto f = self->cb.onData;
    if (f) f(std::move(chunk));
  });
}

void TJobState::PostDone(bool complete) {
  if (cancelled) return;
  Journal(std::string("load end complete=") + (complete ? "1" : "0") + " url=" + UrlForJournal(url));
  if (dropped > 0)
    Journal("load body kept=" + std::to_string(posted) + " dropped=" + std::to_string(dropped));
  auto self = shared_from_this();
  ToMain([self, complete] {
    if (self->cancelledMain || self->doneMain) return;
    self->doneMain = true;
    auto f = self->cb.onDone;
    self->cb = TLoadCallbacks();
    if (f) f(complete);
  });
}

bool TJobState::WaitWake(DWORD ms) {
  if (cancelled) return false;
  WaitForSingleObject(wake, ms);
  ResetEvent(wake);
  return !cancelled;
}

void TJobState::Finished() {
  // The browser and the client are the view's and the program's: their last references go on
  // the main thread.
  if (browser || client)
    PostToMainThread([b = std::move(browser), c = std::move(client)]() mutable {
      b.Reset();
      c.Reset();
    });
  SetEvent(finished);
}

std::shared_ptr<TLoadJob> StartLoad(const std::u16string& url, cef_browser_t* browser,
                                    TLoadCallbacks callbacks) {
  auto job = NewJob(url, browser, std::move(callbacks));
  if (!Launch(job)) {
    job->cancelled = true;
    job->browser.Reset();
    job->client.Reset();
    auto s = job;
    PostToMainThread([s] {
      if (s->cancelledMain) return;
      s->doneMain = true;
      auto f = s->cb.onDone;
      s->cb = TLoadCallbacks();
      if (f) f(false);
    });
  }
  return std::make_shared<TLoadJobImpl>(job);
}

TSyncLoadResult SyncLoad(const std::u16string& url, cef_browser_t* browser, cef_client_t* client, DWORD ms) {
  // Filled on the I/O thread while the main thread waits; the lock covers a wait that gives up.
  struct TShared {
    std::mutex Lock;
    bool Abandoned = false;
    TSyncLoadResult Result;
    HANDLE Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~TShared() { CloseHandle(Done); }
  };
  auto shared = std::make_shared<TShared>();
  TLoadCallbacks cb;
  cb.client = client;
  cb.onResponse = [shared](const TLoadResponse& r) {
    std::lock_guard<std::mutex> lock(shared->Lock);
    if (!shared->Abandoned) shared->Result.Response = r;
  };
  cb.onData = [shared](std::string chunk) {
    std::lock_guard<std::mutex> lock(shared->Lock);
    if (!shared->Abandoned && shared->Result.Body.size() < (1u << 20)) shared->Result.Body += chunk;
  };
  cb.onDone = [shared](bool complete) {
    std::lock_guard<std::mutex> lock(shared->Lock);
    shared->Result.Complete = complete;
    SetEvent(shared->Done);
  };
  auto job = NewJob(url, browser, std::move(cb));
  job->direct = true;
  // The job's view objects go back through the main-thread queue, which runs after this returns.
  if (!Launch(job)) return {};
  if (WaitForSingleObject(shared->Done, ms) != WAIT_OBJECT_0) {
    Journal("[error] main thread waited " + std::to_string(ms / 1000) +
            " s for the I/O thread (synchronous load url=" + JStr(url) +
            "): the real engine would wait for ever");
    job->cancelled = true;
    SetEvent(job->wake);
    PostToIoThread([job] {
      if (auto kick = job->ioKick) kick();
    });
    std::lock_guard<std::mutex> lock(shared->Lock);
    shared->Abandoned = true;
    TSyncLoadResult result;
    result.TimedOut = true;
    return result;
  }
  std::lock_guard<std::mutex> lock(shared->Lock);
  return shared->Result;
}

bool RegisterSchemeFactory(const std::u16string& scheme, const std::u16string& host,
                           cef_scheme_handler_factory_t* factory) {
  AdoptProgramRef(factory);
  if (scheme.empty() || !factory) {
    Release(factory);
    return false;
  }
  cef_scheme_handler_factory_t* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(GLock);
    auto& slot = GFactories[{Lower(scheme), Lower(host)}];
    old = slot;
    slot = factory;
  }
  Release(old);
  return true;
}

void ClearSchemeFactories() {
  std::map<std::pair<std::u16string, std::u16string>, cef_scheme_handler_factory_t*> old;
  {
    std::lock_guard<std::mutex> lock(GLock);
    old.swap(GFactories);
  }
  for (auto& [key, f] : old) Release(f);
}

TRef<cef_scheme_handler_factory_t> FindSchemeFactory(const std::u16string& scheme,
                                                     const std::u16string& host) {
  std::lock_guard<std::mutex> lock(GLock);
  auto it = GFactories.find({Lower(scheme), Lower(host)});
  if (it == GFactories.end()) it = GFactories.find({Lower(scheme), std::u16string()});
  if (it == GFactories.end()) return TRef<cef_scheme_handler_factory_t>();
  // add_ref only bumps a counter; the reference keeps the factory alive after a clear.
  return TRef<cef_scheme_handler_factory_t>::Share(it->second);
}

void AddCustomScheme(const std::u16string& scheme, bool standard, bool, bool) {
  std::lock_guard<std::mutex> lock(GLock);
  GCustomSchemes[Lower(scheme)] = standard;
}

bool IsCustomScheme(const std::u16string& scheme) {
  std::lock_guard<std::mutex> lock(GLock);
  return GCustomSchemes.count(Lower(scheme)) != 0;
}

void StartIoThread() {
  {
    std::lock_guard<std::mutex> lock(GLock);
    GStopping = false;
  }
  StartIoTaskThread();
}

void StopIoThread() {
  std::list<TRunning> running;
  {
    std::lock_guard<std::mutex> lock(GLock);
    GStopping = true;
    running.swap(GRunning);
    GCustomSchemes.clear();
  }
  for (auto& r : running) {
    r.job->cancelled = true;
    SetEvent(r.job->wake);
    auto job = r.job;
    PostToIoThread([job] {
      if (auto kick = job->ioKick) kick();
    });
  }
  // The I/O thread runs those cancels (a scheme handler gets its cancel there) and stops. A
  // load may be inside a program method that waits for this (main) thread: sent messages are
  // handled while waiting, and a load that does not stop in time is given up.
  StopIoTaskThread(5000);
  DWORD deadline = GetTickCount() + 5000;
  for (auto& r : running) {
    for (;;) {
      DWORD now = GetTickCount();
      DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
      DWORD w = MsgWaitForMultipleObjects(1, &r.job->finished, FALSE, left, QS_SENDMESSAGE);
      if (w == WAIT_OBJECT_0 + 1) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        continue;
      }
      break;
    }
    const bool stopped = WaitForSingleObject(r.job->finished, 0) == WAIT_OBJECT_0;
    if (!stopped) Journal("[error] a load did not stop: url=" + JStr(r.job->url));
    if (r.thread.joinable()) {
      if (stopped)
        r.thread.join();
      else
        r.thread.detach();
    }
  }
}

}  // namespace velmora
