// TFileScheme through the engine's C interface, played the way the engine plays it: a thread
// of its own (the "I/O thread") calls the handler, waits for headers_available, reads until
// the end, waiting for bytes_available whenever a read answers true with nothing, then calls
// cancel and lets go of the handler. The file work must happen on the scheme's own threads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ceffilescheme.h"
#include "fixture_dir.h"
#include "uFileWork.h"
#include "uMainThread.h"

using namespace velmora;

namespace {

int CEF_CALLBACK NoRef(cef_base_t*) {
  return 1;
}

struct TFakeRequest {
  cef_request_t s{};
  UString url;
  cef_string_utf16_t text{};
  explicit TFakeRequest(UString u) : url(std::move(u)) {
    s.base = {sizeof s, &NoRef, &NoRef, &NoRef};
    s.get_url = [](cef_request_t* self) CEF_CALLBACK -> cef_string_userfree_t {
      auto* me = reinterpret_cast<TFakeRequest*>(self);
      // No engine is loaded, so the wrapper does not free this text: it can live here.
      me->text = {reinterpret_cast<cef_char16_t*>(me->url.data()), me->url.size(), nullptr};
      return &me->text;
    };
  }
};

struct TFakeResponse {
  cef_response_t s{};
  int status = 0;
  UString statusText, mime;
  TFakeResponse() {
    s.base = {sizeof s, &NoRef, &NoRef, &NoRef};
    s.set_status = [](cef_response_t* self, int v)
                       CEF_CALLBACK { reinterpret_cast<TFakeResponse*>(self)->status = v; };
    s.set_status_text = [](cef_response_t* self, const cef_string_t* v) CEF_CALLBACK {
      reinterpret_cast<TFakeResponse*>(self)->statusText.assign(v->str, v->length);
    };
    s.set_mime_type = [](cef_response_t* self, const cef_string_t* v) CEF_CALLBACK {
      reinterpret_cast<TFakeResponse*>(self)->mime.assign(v->str, v->length);
    };
  }
};

// The engine's callback object: counts its references and every signal, with the thread.
struct TFakeCallback {
  cef_scheme_handler_callback_t s{};
  std::mutex lock;
  std::condition_variable signalled;
  int headers = 0, bytes = 0;
  std::vector<DWORD> signalThreads;
  std::atomic<int> refs{1};  // the engine's own
  std::atomic<DWORD> lastReleaseThread{0};
  std::atomic<bool> closed{false};  // set once the engine has cancelled: nothing may come after
  std::atomic<int> afterClose{0};

  static TFakeCallback* Me(void* p) { return reinterpret_cast<TFakeCallback*>(p); }
  TFakeCallback() {
    s.base.size = sizeof s;
    s.base.add_ref = [](cef_base_t* b) CEF_CALLBACK { return ++Me(b)->refs; };
    s.base.release = [](cef_base_t* b) CEF_CALLBACK {
      Me(b)->lastReleaseThread = GetCurrentThreadId();
      return --Me(b)->refs;
    };
    s.base.get_refct = [](cef_base_t* b) CEF_CALLBACK { return Me(b)->refs.load(); };
    s.headers_available = [](cef_scheme_handler_callback_t* self) CEF_CALLBACK { Me(self)->Signal(true); };
    s.bytes_available = [](cef_scheme_handler_callback_t* self) CEF_CALLBACK { Me(self)->Signal(false); };
  }
  void Signal(bool isHeaders) {
    if (closed) ++afterClose;
    std::lock_guard<std::mutex> g(lock);
    ++(isHeaders ? headers : bytes);
    signalThreads.push_back(GetCurrentThreadId());
    signalled.notify_all();
  }
  // Waits until pred holds (up to 20 s, the file work may queue behind others).
  template <class P>
  bool WaitFor(P pred) {
    std::unique_lock<std::mutex> g(lock);
    return signalled.wait_for(g, std::chrono::seconds(20), pred);
  }
  // A reference for the handler, as the engine adds one for each call's arguments.
  cef_scheme_handler_callback_t* Give() {
    ++refs;
    return &s;
  }
};

// Holds every file-work thread with a task that waits, so that the scheme's own work cannot
// start until Release (the drive that does not answer). The state is shared with the tasks,
// which may still be waking when the hold is gone.
class TFileWorkHold {
 public:
  TFileWorkHold() : FState(std::make_shared<TState>()) {
    for (int i = 0; i < FileWorkThreads; ++i) {
      PostFileWork([state = FState] {
        std::unique_lock<std::mutex> g(state->Lock);
        ++state->Held;
        state->Changed.notify_all();
        state->Changed.wait(g, [&] { return state->Released; });
      });
    }
    std::unique_lock<std::mutex> g(FState->Lock);
    FAllHeld = FState->Changed.wait_for(g, std::chrono::seconds(20),
                                        [&] { return FState->Held == FileWorkThreads; });
  }
  ~TFileWorkHold() { Release(); }
  TFileWorkHold(const TFileWorkHold&) = delete;
  TFileWorkHold& operator=(const TFileWorkHold&) = delete;
  bool AllHeld() const { return FAllHeld; }
  void Release() {
    std::lock_guard<std::mutex> g(FState->Lock);
    FState->Released = true;
    FState->Changed.notify_all();
  }

 private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    int Held = 0;
    bool Released = false;
  };
  std::shared_ptr<TState> FState;
  bool FAllHeld = false;
};

bool WaitWorkOver() {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(2))
    if (FileWorkBusy() == 0) return true;
  return false;
}

// One request as the engine's I/O thread runs it, a step at a time.
class TEngineRequest {
 public:
  explicit TEngineRequest(const UString& url)
      : FRequest(url),
        FHandler(new TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest())),
        FStruct(FHandler->NewRef()) {}
  ~TEngineRequest() {
    if (FStruct) Release();
  }
  TFileScheme& Handler() { return *FHandler; }
  TFakeCallback& Callback() { return FCallback; }

  int Process() { return FStruct->process_request(FStruct, &FRequest.s, FCallback.Give()); }
  bool WaitHeaders() {
    return FCallback.WaitFor([&] { return FCallback.headers > 0; });
  }
  void Headers() {
    cef_string_t redirect{};
    FStruct->get_response_headers(FStruct, &Response.s, &Length, &redirect);
    EXPECT_EQ(redirect.length, 0u);
  }
  // One read_response of up to want bytes: its answer; the bytes go to Body.
  int ReadOnce(int want, int& got) {
    std::string buf(static_cast<size_t>(want), '\0');
    {
      std::lock_guard<std::mutex> g(FCallback.lock);
      FBytesBefore = FCallback.bytes;
    }
    got = -1;
    const int more = FStruct->read_response(FStruct, buf.data(), want, &got, FCallback.Give());
    if (got > 0) Body.append(buf.data(), static_cast<size_t>(got));
    return more;
  }
  // Reads to the end as the engine does: waits for bytes_available after a true with nothing.
  // False when a promised signal never came.
  bool ReadToEnd(int want = 1 << 20) {
    for (int reads = 0; reads < 100000; ++reads) {
      int got = 0;
      const int more = ReadOnce(want, got);
      if (got < 0 || got > want) return false;
      if (!more) return got == 0;
      if (got == 0 && !FCallback.WaitFor([&] { return FCallback.bytes > FBytesBefore; })) return false;
      if (Length >= 0 && static_cast<int64_t>(Body.size()) >= Length) return true;
    }
    return false;
  }
  void Cancel() {
    FStruct->cancel(FStruct);
    FCallback.closed = true;
  }
  void Release() {
    FStruct->base.release(&FStruct->base);
    FStruct = nullptr;
  }

  TFakeResponse Response;
  int64_t Length = -2;
  std::string Body;

 private:
  TFakeRequest FRequest;
  TFakeCallback FCallback;
  TFileScheme* FHandler;  // alive while FStruct's reference is
  cef_scheme_handler_t* FStruct;
  int FBytesBefore = 0;
};

// Runs body on a thread of its own, the engine's I/O thread.
void OnEngineThread(const std::function<void()>& body) {
  std::thread(body).join();
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return s;
}

}  // namespace

// Every kind of answer, through the engine's calls: the work and every signal happen on a
// thread that is neither the engine's nor the main one, and the body arrives whole.
TEST(FileSchemeEngine, AnswersComeFromTheFileWorkThreadsWhole) {
  SetMainThread();
  TFixtureDir dir("engine-answers");
  const std::string large = Pattern(static_cast<size_t>(TFileScheme::ReadAheadBytes) * 2 + 12345);
  dir.File("five", "hello");
  dir.File("empty", "");
  dir.File("large.bin", large);
  CreateDirectoryA((dir.Path() + "sub").c_str(), nullptr);
  dir.File("sub\\inner.txt", "x");
  struct {
    const char* label;
    UString url;
    int status;
    std::string body;       // exact body, or
    std::string bodyHolds;  // a text the body holds
  } cases[] = {
      {"five-byte file", dir.Url() + u"five", 200, "hello", ""},
      {"empty file", dir.Url() + u"empty", 200, "", ""},
      {"file larger than the read-ahead", dir.Url() + u"large.bin", 200, large, ""},
      {"directory listing", dir.Url() + u"sub", 200, "", "inner.txt"},
      {"missing path", dir.Url() + u"missing", 404, "", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DWORD engineThread = 0;
    TEngineRequest r(c.url);
    bool headers = false, whole = false;
    int taken = -1;
    OnEngineThread([&] {
      engineThread = GetCurrentThreadId();
      taken = r.Process();
      headers = r.WaitHeaders();
      if (!headers) return;
      r.Headers();
      whole = r.ReadToEnd();
      r.Cancel();  // the engine cancels a complete response too
      r.Release();
    });
    EXPECT_EQ(taken, 1);
    ASSERT_TRUE(headers) << "headers_available never came";
    EXPECT_TRUE(whole) << "a promised bytes_available never came";
    EXPECT_EQ(r.Response.status, c.status);
    if (!c.bodyHolds.empty()) {
      EXPECT_NE(r.Body.find(c.bodyHolds), std::string::npos) << r.Body.substr(0, 300);
    } else {
      EXPECT_EQ(r.Body.size(), c.body.size());
      EXPECT_TRUE(r.Body == c.body) << "the body differs";
    }
    EXPECT_EQ(r.Length, static_cast<int64_t>(r.Body.size()));
    {
      std::lock_guard<std::mutex> g(r.Callback().lock);
      EXPECT_EQ(r.Callback().headers, 1);
      for (DWORD t : r.Callback().signalThreads) {
        EXPECT_NE(t, engineThread) << "signalled from inside the engine's call";
        EXPECT_NE(t, GetCurrentThreadId());
      }
    }
    EXPECT_EQ(r.Callback().afterClose.load(), 0);
    EXPECT_EQ(r.Callback().refs.load(), 1) << "every reference the handler was given went back";
    EXPECT_EQ(r.Callback().lastReleaseThread.load(), engineThread);
  }
  EXPECT_TRUE(WaitWorkOver());
}

// A drive that does not answer holds the file work, never the engine's thread: process_request
// and every read_response return at once, and once the drive answers the whole body comes.
TEST(FileSchemeEngine, HeldBackFileWorkNeverHoldsTheEngineThread) {
  SetMainThread();
  TFixtureDir dir("engine-held");
  const std::string body = Pattern(static_cast<size_t>(TFileScheme::ReadAheadBytes) + 3 * 1000 * 1000);
  dir.File("held.bin", body);
  TEngineRequest r(dir.Url() + u"held.bin");
  OnEngineThread([&] {
    {
      TFileWorkHold hold;
      ASSERT_TRUE(hold.AllHeld());
      EXPECT_EQ(r.Process(), 1) << "taken while the work cannot even start";
      std::lock_guard<std::mutex> g(r.Callback().lock);
      EXPECT_EQ(r.Callback().headers, 0) << "headers before the work could run";
    }
    ASSERT_TRUE(r.WaitHeaders());
    r.Headers();
    EXPECT_EQ(r.Length, static_cast<int64_t>(body.size()));
    ASSERT_TRUE(WaitWorkOver());
    const int64_t ahead = r.Handler().ReadAheadBuffered();
    EXPECT_GE(ahead, TFileScheme::ReadAheadBytes) << "read ahead from the headers on";
    EXPECT_LT(ahead, static_cast<int64_t>(body.size()));
    int bytesBefore = 0;
    {
      // While the threads are held, reads copy what was read ahead; once that is taken, the
      // engine is told to wait instead of being held.
      TFileWorkHold hold;
      ASSERT_TRUE(hold.AllHeld());
      int got = -1, more = 0;
      while ((more = r.ReadOnce(100000, got)) == 1 && got > 0) {
      }
      EXPECT_EQ(more, 1);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(static_cast<int64_t>(r.Body.size()), ahead);
      std::lock_guard<std::mutex> g(r.Callback().lock);
      bytesBefore = r.Callback().bytes;
    }
    ASSERT_TRUE(r.Callback().WaitFor([&] { return r.Callback().bytes > bytesBefore; }))
        << "bytes_available came once the drive answered";
    EXPECT_TRUE(r.ReadToEnd());
    r.Cancel();
  });
  EXPECT_TRUE(r.Body == body);
  EXPECT_EQ(r.Callback().afterClose.load(), 0);
}

// The engine reads nothing for a while: the file is read ahead only so far.
TEST(FileSchemeEngine, ReadAheadIsBounded) {
  SetMainThread();
  TFixtureDir dir("engine-bounded");
  const std::string body = Pattern(static_cast<size_t>(TFileScheme::ReadAheadBytes) * 4);
  dir.File("big.bin", body);
  TEngineRequest r(dir.Url() + u"big.bin");
  OnEngineThread([&] {
    ASSERT_EQ(r.Process(), 1);
    ASSERT_TRUE(r.WaitHeaders());
    r.Headers();
    int got = -1;
    ASSERT_EQ(r.ReadOnce(16, got), 1);
    ASSERT_TRUE(WaitWorkOver());
    const int64_t ahead = r.Handler().ReadAheadBuffered();
    EXPECT_GT(ahead, 0);
    // The ring is all a request holds: the block the first bytes came from (when the read
    // found any) still counts whole.
    EXPECT_LE(ahead, TFileScheme::ReadAheadBytes - static_cast<int64_t>(r.Body.size()));
    EXPECT_TRUE(r.ReadToEnd(100000));
    r.Cancel();
  });
  EXPECT_TRUE(r.Body == body);
}

// The engine reads in every shape while the ring is refilled under it: reads smaller than a
// block that leave one half taken, reads across blocks, reads larger than the ring. Whenever
// a read finds nothing, bytes_available comes, also when the bytes still to come are fewer
// than the engine is woken for; the body arrives whole and in order.
TEST(FileSchemeEngine, ReadsOfEveryShapeMeetTheRefills) {
  SetMainThread();
  TFixtureDir dir("engine-shapes");
  const int32_t block = TFileScheme::ReadBlockBytes;
  const int32_t ring = TFileScheme::ReadAheadBytes;
  // Three rings and a tail shorter than half a ring, so the last wake-up is for fewer bytes
  // than the engine is normally woken for.
  const std::string body = Pattern(static_cast<size_t>(ring) * 3 + static_cast<size_t>(block) / 3 + 7);
  dir.File("shapes.bin", body);
  struct {
    const char* label;
    std::vector<int> reads;  // the engine's read sizes, in turn
  } cases[] = {
      {"a block at a time", {block}},
      {"small reads", {100000}},
      {"a block less one byte, then two bytes", {block - 1, 2}},
      {"larger than a block", {block * 3 / 2 + 1}},
      {"larger than the ring", {ring + block + 5}},
      {"mixed", {7, block, 65536, ring * 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TEngineRequest r(dir.Url() + u"shapes.bin");
    bool whole = false;
    int waits = 0;
    OnEngineThread([&] {
      ASSERT_EQ(r.Process(), 1);
      ASSERT_TRUE(r.WaitHeaders());
      r.Headers();
      ASSERT_EQ(r.Length, static_cast<int64_t>(body.size()));
      for (size_t i = 0; static_cast<int64_t>(r.Body.size()) < r.Length && i < 100000; ++i) {
        int before;
        {
          std::lock_guard<std::mutex> g(r.Callback().lock);
          before = r.Callback().bytes;
        }
        int got = -1;
        const int more = r.ReadOnce(c.reads[i % c.reads.size()], got);
        ASSERT_EQ(more, 1) << "ended at " << r.Body.size();
        if (got == 0) {
          ++waits;
          ASSERT_TRUE(r.Callback().WaitFor([&] { return r.Callback().bytes > before; }))
              << "bytes_available never came at " << r.Body.size();
        }
      }
      // The end is told as the engine expects it: false with nothing.
      int got = -1;
      EXPECT_EQ(r.ReadOnce(block, got), 0);
      EXPECT_EQ(got, 0);
      whole = static_cast<int64_t>(r.Body.size()) == r.Length;
      r.Cancel();
      r.Release();
    });
    EXPECT_TRUE(whole);
    EXPECT_TRUE(r.Body == body) << "the bytes differ";
    EXPECT_EQ(r.Callback().afterClose.load(), 0);
    EXPECT_EQ(r.Callback().refs.load(), 1);
    ASSERT_TRUE(WaitWorkOver());
  }
}

// The engine has taken all that was read ahead and waits; what is left of the file is less
// than an engine is normally woken for. The refill that reads it still wakes the engine.
TEST(FileSchemeEngine, TheLastBytesWakeAWaitingEngine) {
  SetMainThread();
  TFixtureDir dir("engine-tail");
  const int32_t ring = TFileScheme::ReadAheadBytes;
  const struct {
    const char* label;
    int32_t tail;  // bytes after one full ring
  } cases[] = {
      {"one byte", 1},
      {"a third of a block", TFileScheme::ReadBlockBytes / 3},
      {"just under half the ring", ring / 2 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string body = Pattern(static_cast<size_t>(ring) + static_cast<size_t>(c.tail));
    dir.File("tail.bin", body);
    TEngineRequest r(dir.Url() + u"tail.bin");
    OnEngineThread([&] {
      ASSERT_EQ(r.Process(), 1);
      ASSERT_TRUE(r.WaitHeaders());
      r.Headers();
      ASSERT_TRUE(WaitWorkOver());
      ASSERT_EQ(r.Handler().ReadAheadBuffered(), ring);
      int before = 0;
      {
        // The refill that the first taken block starts waits for the drive, so the engine
        // takes the whole ring and then finds nothing.
        TFileWorkHold hold;
        ASSERT_TRUE(hold.AllHeld());
        int got = -1;
        while (r.ReadOnce(TFileScheme::ReadBlockBytes, got) == 1 && got > 0) {
        }
        ASSERT_EQ(got, 0);
        ASSERT_EQ(r.Body.size(), static_cast<size_t>(ring));
        std::lock_guard<std::mutex> g(r.Callback().lock);
        before = r.Callback().bytes;
      }
      ASSERT_TRUE(r.Callback().WaitFor([&] { return r.Callback().bytes > before; }))
          << "the last bytes were read and the engine never heard of them";
      EXPECT_TRUE(r.ReadToEnd());
      r.Cancel();
      r.Release();
    });
    EXPECT_TRUE(r.Body == body);
    ASSERT_TRUE(WaitWorkOver());
  }
}

// cancel while a refill waits for a thread or runs: the refill gives up without a signal, the
// blocks it holds go with it, and a request that comes next is served whole from the same
// threads (and the blocks the cancelled one gave back).
TEST(FileSchemeEngine, CancelDuringARefill) {
  SetMainThread();
  TFixtureDir dir("engine-refill-cancel");
  const std::string body = Pattern(static_cast<size_t>(TFileScheme::ReadAheadBytes) * 6 + 3);
  const std::string path = dir.File("refill.bin", body);
  enum class TWhen { RefillQueued, RefillRunning };
  const struct {
    const char* label;
    TWhen when;
  } cases[] = {
      {"refill queued behind a held drive", TWhen::RefillQueued},
      {"refill reading", TWhen::RefillRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TEngineRequest r(dir.Url() + u"refill.bin");
    OnEngineThread([&] {
      ASSERT_EQ(r.Process(), 1);
      ASSERT_TRUE(r.WaitHeaders());
      r.Headers();
      ASSERT_TRUE(WaitWorkOver());  // the ring is full and no refill runs
      ASSERT_EQ(r.Handler().ReadAheadBuffered(), TFileScheme::ReadAheadBytes);
      int got = -1;
      if (c.when == TWhen::RefillQueued) {
        TFileWorkHold hold;
        ASSERT_TRUE(hold.AllHeld());
        // Taking a block queues the refill, which cannot start while the drive is held.
        ASSERT_EQ(r.ReadOnce(TFileScheme::ReadBlockBytes, got), 1);
        ASSERT_EQ(got, TFileScheme::ReadBlockBytes);
        EXPECT_GE(FileWorkBusy(), FileWorkThreads + 1);
        r.Cancel();
        r.Cancel();
      } else {
        // Take everything read ahead, so the refill is reading while the engine waits, and
        // cancel before the wake-up comes.
        while (r.ReadOnce(TFileScheme::ReadBlockBytes, got) == 1 && got > 0) {
        }
        ASSERT_EQ(got, 0);
        r.Cancel();
        r.Cancel();
      }
      EXPECT_EQ(r.Callback().refs.load(), 1) << "let go of at the cancel";
      EXPECT_EQ(r.ReadOnce(1000, got), 0);
      EXPECT_EQ(got, 0);
    });
    ASSERT_TRUE(WaitWorkOver());
    EXPECT_EQ(r.Callback().afterClose.load(), 0) << "signalled after the cancel";
    EXPECT_EQ(r.Handler().ReadAheadBuffered(), 0);
    EXPECT_TRUE(
        TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)).Valid())
        << "the file is closed";
    OnEngineThread([&] { r.Release(); });

    TEngineRequest next(dir.Url() + u"refill.bin");
    bool whole = false;
    OnEngineThread([&] {
      ASSERT_EQ(next.Process(), 1);
      ASSERT_TRUE(next.WaitHeaders());
      next.Headers();
      whole = next.ReadToEnd();
      next.Cancel();
      next.Release();
    });
    EXPECT_TRUE(whole);
    EXPECT_TRUE(next.Body == body);
  }
}

// cancel may come at any point, and twice: nothing is signalled after it, the engine's
// callback goes back on the engine's thread, the file is closed and the work stops.
TEST(FileSchemeEngine, CancelAtAnyPointStopsTheWork) {
  SetMainThread();
  TFixtureDir dir("engine-cancel");
  const std::string body = Pattern(static_cast<size_t>(TFileScheme::ReadAheadBytes) * 3);
  const std::string path = dir.File("file.bin", body);
  enum class TWhen { BeforeTheWorkRuns, AfterHeaders, MidBody, AfterTheEnd };
  struct {
    const char* label;
    TWhen when;
    int cancels;
  } cases[] = {
      {"before the work runs", TWhen::BeforeTheWorkRuns, 1},
      {"after the headers", TWhen::AfterHeaders, 2},
      {"in the middle of the body", TWhen::MidBody, 2},
      {"after the whole body", TWhen::AfterTheEnd, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TEngineRequest r(dir.Url() + u"file.bin");
    DWORD engineThread = 0;
    OnEngineThread([&] {
      engineThread = GetCurrentThreadId();
      if (c.when == TWhen::BeforeTheWorkRuns) {
        TFileWorkHold hold;
        ASSERT_TRUE(hold.AllHeld());
        ASSERT_EQ(r.Process(), 1);
        for (int i = 0; i < c.cancels; ++i) r.Cancel();
      } else {
        ASSERT_EQ(r.Process(), 1);
        ASSERT_TRUE(r.WaitHeaders());
        r.Headers();
        if (c.when == TWhen::MidBody) {
          int got = 0;
          // The first read finds nothing yet; the second, after the signal, gets bytes.
          for (int i = 0; i < 100 && r.Body.empty(); ++i) {
            r.ReadOnce(1000, got);
            if (got == 0) r.Callback().WaitFor([&] { return r.Callback().bytes > i + 1; });
          }
          ASSERT_FALSE(r.Body.empty());
        } else if (c.when == TWhen::AfterTheEnd) {
          ASSERT_TRUE(r.ReadToEnd());
        }
        for (int i = 0; i < c.cancels; ++i) r.Cancel();
      }
      EXPECT_EQ(r.Callback().refs.load(), 1) << "let go of at the cancel";
      EXPECT_EQ(r.Callback().lastReleaseThread.load(), engineThread);
      // Nothing more is read after a cancel.
      int got = -1;
      EXPECT_EQ(r.ReadOnce(1000, got), 0);
      EXPECT_EQ(got, 0);
    });
    ASSERT_TRUE(WaitWorkOver());
    EXPECT_EQ(r.Callback().afterClose.load(), 0) << "signalled after the cancel";
    EXPECT_EQ(r.Handler().ReadAheadBuffered(), 0);
    // The file is closed although the engine still holds the handler.
    EXPECT_TRUE(
        TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)).Valid());
    if (c.when == TWhen::AfterTheEnd) {
      EXPECT_TRUE(r.Body == body);
    }
    OnEngineThread([&] { r.Release(); });
  }
}

// The handler registered to run on the main thread still works: the engine's calls are
// handed to the main thread, the file work still goes to the file-work threads.
TEST(FileSchemeEngine, HandedToTheMainThreadTheWorkStillLeavesIt) {
  SetMainThread();
  TMainThread::Initialize();
  TFixtureDir dir("engine-main");
  dir.File("five", "hello");
  TFakeRequest request(dir.Url() + u"five");
  TFakeCallback callback;
  TFakeResponse response;
  auto* handler = new TFileScheme(true, u"dcef", ICefBrowser(), ICefRequest());
  cef_scheme_handler_t* s = handler->NewRef();
  std::string bytes;
  std::atomic<bool> done{false};
  std::thread engine([&] {
    ASSERT_EQ(s->process_request(s, &request.s, callback.Give()), 1);
    ASSERT_TRUE(callback.WaitFor([&] { return callback.headers > 0; }));
    int64_t length = -1;
    cef_string_t redirect{};
    s->get_response_headers(s, &response.s, &length, &redirect);
    EXPECT_EQ(length, 5);
    for (int i = 0; i < 10 && bytes.size() < 5; ++i) {
      char buf[8];
      int got = 0;
      int before;
      {
        std::lock_guard<std::mutex> g(callback.lock);
        before = callback.bytes;
      }
      const int more = s->read_response(s, buf, sizeof buf, &got, callback.Give());
      bytes.append(buf, static_cast<size_t>(got));
      if (more && got == 0) callback.WaitFor([&] { return callback.bytes > before; });
    }
    s->cancel(s);
    s->base.release(&s->base);
    done = true;
  });
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  engine.join();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(bytes, "hello");
  for (DWORD t : callback.signalThreads) EXPECT_NE(t, GetCurrentThreadId());
  EXPECT_EQ(callback.refs.load(), 1);
  TMainThread::Shutdown();
  EXPECT_TRUE(WaitWorkOver());
}

// What another program does to the file after the headers went out and the first blocks
// were read ahead: the reads end the response where the file ends, and a file deleted or
// renamed while served is still served whole (it was opened with delete sharing). A read
// error ends the body the same way as the file's end; the reads go into the worker's own
// blocks, so no engine buffer can fail them.
TEST(FileSchemeEngine, ReadsEndTheResponseAtTheEndAndOnErrors) {
  SetMainThread();
  TFixtureDir dir("engine-meanwhile");
  // Larger than what is read ahead, so that the change meets the reads still to come.
  const std::string whole =
      Pattern(static_cast<size_t>(TFileScheme::ReadAheadBytes + 2 * TFileScheme::ReadBlockBytes + 10));
  const size_t shrunk = static_cast<size_t>(TFileScheme::ReadAheadBytes + TFileScheme::ReadBlockBytes + 3);
  enum class TMeanwhile { Nothing, Shrink, Delete, Rename };
  struct {
    const char* label;
    TMeanwhile meanwhile;
    size_t served;  // bytes the reads deliver before the response ends
  } cases[] = {
      {"whole body, then the end", TMeanwhile::Nothing, whole.size()},
      {"file shrinks: a short body", TMeanwhile::Shrink, shrunk},
      {"deleted while served", TMeanwhile::Delete, whole.size()},
      {"renamed while served", TMeanwhile::Rename, whole.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.File("served.bin", whole);
    TEngineRequest r(dir.Url() + u"served.bin");
    OnEngineThread([&] {
      ASSERT_EQ(r.Process(), 1);
      ASSERT_TRUE(r.WaitHeaders());
      r.Headers();
      ASSERT_EQ(r.Response.status, 200);
      ASSERT_EQ(r.Length, static_cast<int64_t>(whole.size()));
      ASSERT_TRUE(WaitWorkOver());
      ASSERT_LT(r.Handler().ReadAheadBuffered(), static_cast<int64_t>(shrunk));
      TFileHandle other(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(other.Valid());
      switch (c.meanwhile) {
        case TMeanwhile::Nothing:
          break;
        case TMeanwhile::Shrink: {
          LARGE_INTEGER size;
          size.QuadPart = static_cast<LONGLONG>(shrunk);
          ASSERT_TRUE(SetFilePointerEx(other.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(other.Get()));
          break;
        }
        case TMeanwhile::Delete:
          other.Reset();
          EXPECT_TRUE(DeleteFileA(path.c_str())) << GetLastError();
          break;
        case TMeanwhile::Rename:
          other.Reset();
          EXPECT_TRUE(MoveFileA(path.c_str(), (path + ".moved").c_str())) << GetLastError();
          break;
      }
      // The engine's reads: true with bytes, true with none and a signal later, false at the end.
      int got = -1, falses = 0;
      for (int reads = 0; reads < 1000; ++reads) {
        int before;
        {
          std::lock_guard<std::mutex> g(r.Callback().lock);
          before = r.Callback().bytes;
        }
        const int more = r.ReadOnce(1 << 20, got);
        if (!more) {
          ++falses;
          break;
        }
        if (got == 0) {
          ASSERT_TRUE(r.Callback().WaitFor([&] { return r.Callback().bytes > before; }));
        }
        if (static_cast<int64_t>(r.Body.size()) >= r.Length) break;
      }
      if (c.served < whole.size()) {
        // Cut short: the last read answers false with nothing, instead of a wait for ever.
        EXPECT_EQ(falses, 1);
        EXPECT_EQ(got, 0);
      }
      r.Cancel();
      r.Release();
    });
    EXPECT_EQ(r.Body.size(), c.served);
    EXPECT_TRUE(r.Body == whole.substr(0, c.served)) << "the bytes differ";
    ASSERT_TRUE(WaitWorkOver());
    DeleteFileA(path.c_str());
    DeleteFileA((path + ".moved").c_str());
  }
}
