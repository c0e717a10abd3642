// Starting and stopping loads: each running load has an I/O thread of its own (so a slow
// download never holds up a page; all of them count as the engine's I/O thread), the
// main-thread hand-offs, and the scheme registries. A load's state is dropped on the main thread.
#include "eLoader.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "eJournal.h"
#include "eLoaderJob.h"
#include "eMainQueue.h"
#include "eStrings.h"

namespace velmora {
namespace {

struct TRunning {
  std::shared_ptr<TJobState> job;
  std::thread thread;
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
    // Let go of the callbacks' captures on a later pump, never under a running callback.
    auto s = FState;
    PostToMainThread([s] { s->cb = TLoadCallbacks(); });
  }

 private:
  std::shared_ptr<TJobState> FState;
};

void RunJob(std::shared_ptr<TJobState> job) {
  SetEngineIoThread();
  const std::u16string& url = job->url;
  std::u16string scheme;
  size_t colon = url.find(u':');
  if (colon != std::u16string::npos) scheme = Lower(url.substr(0, colon));
  try {
    if (Lower(url) == u"about:blank") {
      TLoadResponse r;
      r.status = 200;
      r.statusText = "OK";
      r.mimeType = "text/html";
      r.contentLength = 0;
      job->PostResponse(r);
      job->PostDone(true);
    } else if (scheme == u"http") {
      LoadHttp(job);
    } else if (!scheme.empty() && scheme != u"https") {
      LoadScheme(job, scheme);  // fails when no factory serves the scheme
    } else {
      Journal("load failed: no way to load url=" + JStr(url));
      job->PostDone(false);
    }
  } catch (const std::exception& e) {
    Journal(std::string("[error] load failed: ") + e.what());
    job->PostDone(false);
  }
  // The browser is the view's object: its last reference must go on the main thread.
  if (job->browser) PostToMainThread([b = std::move(job->browser)]() mutable { b.Reset(); });
  SetEvent(job->finished);
}

}  // namespace

TJobState::TJobState() {
  wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TJobState::~TJobState() {
  CloseHandle(wake);
  CloseHandle(finished);
}

void TJobState::PostResponse(const TLoadResponse& r) {
  if (cancelled) return;
  if (keepData) keep = keepData(r);
  auto self = shared_from_this();
  PostToMainThread([self, r] {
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
  PostToMainThread([self, chunk = std::move(chunk)]() mutable {
    if (self->cancelledMain || self->doneMain) return;
    auto f = self->cb.onData;
    if (f) f(std::move(chunk));
  });
}

void TJobState::PostDone(bool complete) {
  if (cancelled) return;
  if (dropped > 0)
    Journal("load body kept=" + std::to_string(posted) + " dropped=" + std::to_string(dropped));
  auto self = shared_from_this();
  PostToMainThread([self, complete] {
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

std::shared_ptr<TLoadJob> StartLoad(const std::u16string& url, cef_browser_t* browser,
                                    TLoadCallbacks callbacks) {
  auto job = std::make_shared<TJobState>();
  job->url = url;
  job->browser = TRef<cef_browser_t>::Share(browser);
  job->keepData = std::move(callbacks.keepData);
  job->cb = std::move(callbacks);
  std::list<TRunning> finished;
  {
    std::lock_guard<std::mutex> lock(GLock);
    ReapFinishedLocked(finished);
    if (GStopping) {
      job->cancelled = true;
    } else {
      GRunning.push_back(TRunning{job, std::thread(RunJob, job)});
    }
  }
  for (auto& r : finished) r.thread.join();
  finished.clear();
  if (job->cancelled) {
    job->browser.Reset();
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
  std::lock_guard<std::mutex> lock(GLock);
  GStopping = false;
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
  }
  // A load may be inside a program handler that waits for this (main) thread: keep handling
  // sent messages while waiting, and give up on a load that does not stop in time.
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
    if (WaitForSingleObject(r.job->finished, 0) == WAIT_OBJECT_0) {
      r.thread.join();
    } else {
      Journal("[error] a load did not stop: url=" + JStr(r.job->url));
      r.thread.detach();
    }
  }
}

}  // namespace velmora
