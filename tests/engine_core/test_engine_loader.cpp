// The engine's loader and main-thread queue, linked in: registered-scheme loads through a
// handler written as the program writes one, http loads against a loopback server, cancel,
// the pump, and the shut-down report.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "eExports.h"
#include "eLoader.h"
#include "eMainQueue.h"
#include "eRef.h"
#include "uEngineTest.h"
#include "uLoopbackServer.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// What a load reported to the main thread.
struct TResult {
  int responses = 0;
  TLoadResponse response;
  std::vector<std::string> chunks;
  int dones = 0;
  bool complete = false;
  bool allOnMain = true;
  std::string Body() const {
    std::string b;
    for (const auto& c : chunks) b += c;
    return b;
  }
};

TLoadCallbacks Collect(TResult& r) {
  return TLoadCallbacks{[&r](const TLoadResponse& resp) {
                          r.allOnMain &= OnEngineMainThread();
                          ++r.responses;
                          r.response = resp;
                        },
                        [&r](const std::string& chunk) {
                          r.allOnMain &= OnEngineMainThread();
                          r.chunks.push_back(chunk);
                        },
                        [&r](bool complete) {
                          r.allOnMain &= OnEngineMainThread();
                          ++r.dones;
                          r.complete = complete;
                        },
                        {}};
}

// How a test handler answers.
struct TBehaviour {
  std::string body = "hello";
  std::string mime = "text/plain";
  int status = 200;
  bool announceLength = true;
  int maxPerRead = 1 << 20;
  bool refuse = false;                // process_request answers 0
  bool neverHeaders = false;          // headers_available is never called
  bool pendingFirstRead = false;      // first read: nothing yet, bytes_available from another thread
  int endAfter = -1;                  // read_response answers 0 once this many bytes are out
  bool keepCallback = false;          // holds on to the callback object (a leak the report must show)
  bool releaseRequestTwice = false;   // a program that still believes arguments are only lent
  bool releaseCallbackTwice = false;  // the same, with the callback of process_request
  size_t recordSize = 0;              // base.size of the handler record, when shorter than the record
  HANDLE blockUntil = nullptr;        // process_request waits for this event (a program that blocks)
  bool signalFromThread = false;      // headers and bytes are signalled from a thread of the handler's
};

struct THandler : TTestObject<cef_scheme_handler_t> {
  TBehaviour how;
  std::string url;
  size_t pos = 0;
  std::vector<DWORD> threads;  // every call's thread
  std::vector<int> wants;      // bytes_to_read of every read_response
  std::atomic<int> processed{0}, cancels{0};
  DWORD cancelThread = 0;
  int readsAtCancel = -1;  // read_response calls made before the first cancel
  int lastGot = -1;        // bytes the last read delivered
  bool pendingDone = false;
  // Calls that came while process_request was still running (on its thread, nested in it).
  std::atomic<bool> inProcess{false};
  int headersInside = 0, readsInside = 0, cancelsInside = 0;
  std::thread later;
  cef_scheme_handler_callback_t* kept = nullptr;

  static THandler* Me(cef_scheme_handler_t* s) { return static_cast<THandler*>(Of(s)); }
  explicit THandler(const TBehaviour& b) : how(b) {
    if (b.recordSize) s.base.size = b.recordSize;
    s.process_request = [](cef_scheme_handler_t* self, cef_request_t* req, cef_scheme_handler_callback_t* cb)
                            CEF_CALLBACK {
                              THandler* me = Me(self);
                              me->threads.push_back(GetCurrentThreadId());
                              cef_string_userfree_t u = req->get_url(req);
                              me->url = std::string(u->str, u->str + u->length);
                              cef_string_userfree_utf16_free(u);
                              req->base.release(&req->base);  // each argument comes with a reference
                              if (me->how.releaseRequestTwice) req->base.release(&req->base);
                              ++me->processed;
                              if (me->how.blockUntil) WaitForSingleObject(me->how.blockUntil, 30000);
                              me->inProcess = true;
                              int taken = 1;
                              if (me->how.refuse) {
                                taken = 0;
                              } else if (me->how.signalFromThread) {
                                // The thread takes over the reference that came with the call.
                                me->later = std::thread([cb] {
                                  cb->headers_available(cb);
                                  cb->bytes_available(cb);
                                  cb->base.release(&cb->base);
                                });
                                me->inProcess = false;
                                return 1;
                              } else if (!me->how.neverHeaders) {
                                cb->headers_available(cb);
                                // A handler with no bytes yet promises them later, from its thread.
                                if (!me->how.pendingFirstRead) cb->bytes_available(cb);
                              }
                              if (me->how.keepCallback)
                                me->kept = cb;  // keeps the reference it was given
                              else
                                cb->base.release(&cb->base);
                              if (me->how.releaseCallbackTwice) cb->base.release(&cb->base);
                              me->inProcess = false;
                              return taken;
                            };
    s.get_response_headers = [](cef_scheme_handler_t* self, cef_response_t* resp, int64_t* length,
                                cef_string_t*) CEF_CALLBACK {
      THandler* me = Me(self);
      me->threads.push_back(GetCurrentThreadId());
      if (me->inProcess) ++me->headersInside;
      resp->set_status(resp, me->how.status);
      std::u16string mime(me->how.mime.begin(), me->how.mime.end()), text = u"OK";
      cef_string_t m = Ref(mime), t = Ref(text);
      resp->set_mime_type(resp, &m);
      resp->set_status_text(resp, &t);
      *length = me->how.announceLength ? static_cast<int64_t>(me->how.body.size()) : -1;
      resp->base.release(&resp->base);
    };
    s.read_response = [](cef_scheme_handler_t* self, void* out, int want, int* got,
                         cef_scheme_handler_callback_t* cb) CEF_CALLBACK {
      THandler* me = Me(self);
      me->threads.push_back(GetCurrentThreadId());
      me->wants.push_back(want);
      if (me->inProcess) ++me->readsInside;
      *got = 0;
      if (me->how.pendingFirstRead && !me->pendingDone) {
        me->pendingDone = true;
        // The thread takes over the reference that came with the call.
        me->later = std::thread([cb] {
          Sleep(50);
          cb->bytes_available(cb);
          cb->base.release(&cb->base);
        });
        return 1;
      }
      cb->base.release(&cb->base);
      size_t limit = me->how.endAfter >= 0 ? static_cast<size_t>(me->how.endAfter) : me->how.body.size();
      if (me->pos >= limit) return 0;
      size_t n =
          std::min({static_cast<size_t>(want), static_cast<size_t>(me->how.maxPerRead), limit - me->pos});
      memcpy(out, me->how.body.data() + me->pos, n);
      me->pos += n;
      *got = static_cast<int>(n);
      me->lastGot = *got;
      return 1;
    };
    s.cancel = [](cef_scheme_handler_t* self) CEF_CALLBACK {
      Me(self)->cancelThread = GetCurrentThreadId();
      if (Me(self)->inProcess) ++Me(self)->cancelsInside;
      if (Me(self)->cancels++ == 0) Me(self)->readsAtCancel = static_cast<int>(Me(self)->wants.size());
    };
  }
  ~THandler() {
    if (later.joinable()) later.join();
  }
};

struct TFactory : TTestObject<cef_scheme_handler_factory_t> {
  TBehaviour how;
  std::vector<std::unique_ptr<THandler>> made;
  std::mutex lock;
  DWORD createThread = 0;
  TFactory() {
    s.create = [](cef_scheme_handler_factory_t* self, cef_browser_t* browser, const cef_string_t* scheme,
                  cef_request_t* request) CEF_CALLBACK -> cef_scheme_handler_t* {
      if (browser) browser->base.release(&browser->base);
      if (request) request->base.release(&request->base);
      auto* me = static_cast<TFactory*>(Of(self));
      std::lock_guard<std::mutex> l(me->lock);
      me->createThread = GetCurrentThreadId();
      me->made.push_back(std::make_unique<THandler>(me->how));
      return me->made.back()->Ptr();  // its first reference goes to the engine
    };
  }
  THandler* Last() {
    std::lock_guard<std::mutex> l(lock);
    return made.empty() ? nullptr : made.back().get();
  }
};

struct TApp : TTestObject<cef_app_t> {
  TApp() {
    s.on_register_custom_schemes = [](cef_app_t*, cef_scheme_registrar_t* r) CEF_CALLBACK {
      std::u16string name = u"tst";
      cef_string_t n = Ref(name);
      r->add_custom_scheme(r, &n, 1, 0, 0);
      r->base.release(&r->base);
    };
  }
};

class EngineLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    cef_settings_t settings{};
    settings.size = sizeof settings;
    app.refs = 2;
    ASSERT_EQ(cef_initialize(&settings, app.Ptr()), 1);
    std::u16string scheme = u"tst", host;
    cef_string_t sn = Ref(scheme), hn = Ref(host);
    factory.refs = 2;
    ASSERT_EQ(cef_register_scheme_handler_factory(&sn, &hn, factory.Ptr()), 1);
  }
  void TearDown() override {
    if (shutDown) return;
    cef_shutdown();
    // Every test below lets go of what it was given: nothing may be left on either side.
    EXPECT_EQ(journal.Find("[ref] none held").size(), 1u) << journal.Text();
    EXPECT_EQ(app.refs.load(), 1);
    EXPECT_EQ(factory.refs.load(), 1);
  }
  bool Pump(TResult& r, DWORD ms = 10000) {
    return PumpUntil([] { cef_do_message_loop_work(); }, [&] { return r.dones > 0; }, ms);
  }
  void PumpFor(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      cef_do_message_loop_work();
      Sleep(5);
    }
  }

  TJournalFile journal;
  TApp app;
  TFactory factory;
  bool shutDown = false;
};

TEST_F(EngineLoader, QueuedWorkRunsOnlyInsideThePumpInOrder) {
  std::vector<int> ran;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) PostToMainThread([&ran, i] { ran.push_back(i); });
  }).join();
  Sleep(50);
  EXPECT_TRUE(ran.empty()) << "nothing runs while the program does not pump";
  std::thread([] { cef_do_message_loop_work(); }).join();
  EXPECT_TRUE(ran.empty()) << "a pump from another thread runs nothing";
  PostToMainThread([&] { PostToMainThread([&] { ran.push_back(99); }); });
  cef_do_message_loop_work();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2})) << "work posted while pumping waits for the next pump";
  cef_do_message_loop_work();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 99}));

  // The engine's own loop runs posted work until told to quit.
  std::thread poster([&] {
    Sleep(20);
    PostToMainThread([&] { ran.push_back(7); });
    PostToMainThread([] { cef_quit_message_loop(); });
  });
  cef_run_message_loop();
  poster.join();
  EXPECT_EQ(ran.back(), 7);

  TResult r;
  auto job = StartLoad(u"about:blank", nullptr, Collect(r));
  Sleep(100);
  EXPECT_EQ(r.responses + r.dones, 0) << "a load reports nothing until the pump runs";
  ASSERT_TRUE(Pump(r));
  EXPECT_EQ(r.response.status, 200);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.allOnMain);
}

TEST_F(EngineLoader, RegisteredSchemeServesThroughItsHandlerOnTheIoThread) {
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct {
    const char* label;
    TBehaviour how;
    bool complete;
    std::string body;  // expected; empty means how.body
    int minChunks;
  } cases[] = {
      {"small page", {}, true, "", 1},
      {"large body in many reads", {big, "application/pdf", 200, true, 1000}, true, "", 100},
      {"unknown length ends on false", {"abcdef", "text/plain", 200, false, 2}, true, "", 3},
      {"pending read waits for bytes_available",
       [] {
         TBehaviour b;
         b.pendingFirstRead = true;
         return b;
       }(),
       true, "", 1},
      {"not found page", {"<h1>x</h1>", "text/html", 404}, true, "", 1},
      {"handler ends short of its length",
       [] {
         TBehaviour b;
         b.body = "0123456789";
         b.endAfter = 4;
         return b;
       }(),
       false, "0123", 1},
      {"empty body", {"", "text/plain"}, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    factory.how = c.how;
    TResult r;
    auto job = StartLoad(u"tst://host/a%20b?x", nullptr, Collect(r));
    ASSERT_TRUE(Pump(r));
    THandler* h = factory.Last();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->url, "tst://host/a%20b?x");
    EXPECT_EQ(r.responses, 1);
    EXPECT_EQ(r.response.status, c.how.status);
    EXPECT_EQ(r.response.mimeType, c.how.mime);
    EXPECT_EQ(r.response.statusText, "OK");
    EXPECT_EQ(r.response.contentLength, c.how.announceLength ? static_cast<int64_t>(c.how.body.size()) : -1);
    EXPECT_EQ(r.Body(), c.body.empty()
                            ? c.how.body.substr(0, c.how.endAfter >= 0 ? c.how.endAfter : std::string::npos)
                            : c.body);
    EXPECT_GE(static_cast<int>(r.chunks.size()), c.minChunks);
    EXPECT_EQ(r.dones, 1);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_TRUE(r.allOnMain);
    // Every handler call ran on one engine thread, not the program's main thread.
    ASSERT_FALSE(h->threads.empty());
    for (DWORD t : h->threads) EXPECT_EQ(t, h->threads[0]);
    EXPECT_NE(h->threads[0], GetCurrentThreadId());
    EXPECT_EQ(factory.createThread, h->threads[0]);
    EXPECT_TRUE(PumpUntil([] {}, [&] { return h->refs.load() == 0; }, 2000))
        << "the engine releases the handler";
    // Every response ends with one cancel, a complete one too, on the engine's thread; with a
    // known length it follows the read that delivered the last byte, with no read after it.
    EXPECT_EQ(h->cancels.load(), 1);
    EXPECT_EQ(h->cancelThread, h->threads[0]);
    EXPECT_EQ(h->readsAtCancel, static_cast<int>(h->wants.size())) << "no read after the cancel";
    if (c.how.announceLength && c.complete && !c.how.body.empty()) {
      EXPECT_GT(h->lastGot, 0) << "the cancel follows the read that delivered the last byte";
    }
  }
  // The engine's last release of every handler is on the I/O thread.
  const auto releases = journal.Find("scheme release handler");
  EXPECT_EQ(releases.size(), std::size(cases));
  for (const auto& line : releases) EXPECT_EQ(TJournalFile::Thread(line), "io") << line;
  for (const char* line :
       {"scheme create tst url=tst://host/a%20b?x", "scheme process_request result=1",
        "scheme headers_available", "scheme get_response_headers status=200 mime=text/plain length=5",
        "scheme read_response bytes=5 result=1"}) {
    auto found = journal.Find(line);
    ASSERT_FALSE(found.empty()) << line << "\n" << journal.Text();
    EXPECT_EQ(TJournalFile::Thread(found[0]), "io") << found[0];
  }
  EXPECT_FALSE(journal.Find("scheme get_response_headers status=200 mime=text/plain length=-1").empty());
}

// As measured on the real engine: headers_available given inside process_request, on the I/O
// thread, has get_response_headers and the reads run inside that call; the cancel that ends the
// response waits until process_request has returned. Signals from another thread are posted
// to the I/O thread, where every handler call runs.
TEST_F(EngineLoader, SignalsInsideProcessRequestNestTheHandlersCallsOthersArePosted) {
  struct {
    const char* label;
    TBehaviour how;
    bool nested;
  } cases[] = {
      {"signalled inside process_request", {}, true},
      {"large body signalled inside process_request", {std::string(300000, 'z'), "text/plain"}, true},
      {"first read pending, bytes from another thread",
       [] {
         TBehaviour b;
         b.pendingFirstRead = true;
         return b;
       }(),
       true},
      {"signalled from the handler's own thread",
       [] {
         TBehaviour b;
         b.signalFromThread = true;
         return b;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    factory.how = c.how;
    const size_t linesBefore = journal.Lines().size();
    TResult r;
    auto job = StartLoad(u"tst://host/nest", nullptr, Collect(r));
    ASSERT_TRUE(Pump(r));
    THandler* h = factory.Last();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(r.Body(), c.how.body);
    EXPECT_TRUE(r.complete);
    ASSERT_TRUE(PumpUntil([] {}, [&] { return h->refs.load() == 0; }, 2000))
        << "the engine releases the handler";
    if (h->later.joinable()) h->later.join();  // its reference to the callback goes back
    EXPECT_EQ(h->headersInside, c.nested ? 1 : 0);
    EXPECT_EQ(h->readsInside > 0, c.nested);
    EXPECT_EQ(h->cancelsInside, 0) << "the cancel waits for process_request to return";
    EXPECT_EQ(h->cancels.load(), 1);
    for (DWORD t : h->threads) EXPECT_EQ(t, h->threads[0]) << "every handler call on the I/O thread";
    EXPECT_EQ(h->cancelThread, h->threads[0]);
    // The journal shows the nesting: the headers come before process_request's own line.
    const auto lines = journal.Lines();
    long headers = -1, processed = -1;
    for (size_t i = linesBefore; i < lines.size(); ++i) {
      if (headers < 0 && lines[i].find("scheme get_response_headers") != std::string::npos) headers = long(i);
      if (processed < 0 && lines[i].find("scheme process_request result=1") != std::string::npos)
        processed = long(i);
    }
    ASSERT_GE(headers, 0);
    ASSERT_GE(processed, 0);
    EXPECT_EQ(headers < processed, c.nested);
  }
}

TEST_F(EngineLoader, ReadSizesAndTheConsumerKeepsWhatItAsksFor) {
  // 3 MiB and a little. With the length announced, reads are 1 MiB (the last no larger than
  // what is left); without it they start at 32 KiB and double up to 1 MiB. A read stops where
  // the consumer stops keeping; the rest is read and dropped, and the load still completes.
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  // sizes, then the reads of `left` more bytes, `block` at a time (doubling up to 1 MiB when
  // `grow`); with a length the last asks no more than what is left.
  auto reads = [](std::vector<int> sizes, int64_t left, int block, bool grow) {
    while (left > 0) {
      // Without a length (grow) the engine asks for a whole block whatever is left.
      sizes.push_back(grow ? block : static_cast<int>(std::min<int64_t>(left, block)));
      left -= std::min<int64_t>(left, block);
      if (grow && block < (1 << 20)) block *= 2;
    }
    return sizes;
  };
  const int64_t size = static_cast<int64_t>(big.size());
  const int mib = 1 << 20;
  auto withEnd = [&](std::vector<int> sizes) {
    sizes.push_back(mib);
    return sizes;
  };
  struct {
    const char* label;
    bool announce;
    int64_t keep;  // -1: no keepData function
    size_t kept;
    std::vector<int> wants;
  } cases[] = {
      {"length, keeps a part", true, 100000, 100000, reads({100000}, size - 100000, mib, false)},
      {"length, keeps nothing", true, 0, 0, reads({}, size, mib, false)},
      {"length, keeps all", true, -1, big.size(), reads({}, size, mib, false)},
      // Without a length the body ends with an empty read, by then of 1 MiB. Keeping 100,000
      // bytes stops the third read at 1,696; the doubling goes on after it.
      {"no length, keeps all", false, -1, big.size(), withEnd(reads({}, size, 32768, true))},
      {"no length, keeps a part", false, 100000, 100000,
       withEnd(reads({32768, 65536, 1696}, size - 100000, 262144, true))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    factory.how = TBehaviour{big, "text/plain"};
    factory.how.announceLength = c.announce;
    TResult r;
    TLoadCallbacks callbacks = Collect(r);
    int64_t keepCalls = 0;
    bool keepOnIo = false;
    if (c.keep >= 0) {
      callbacks.keepData = [&, keep = c.keep](const TLoadResponse& resp) {
        ++keepCalls;
        keepOnIo = !OnEngineMainThread() && resp.status == 200;
        return keep;
      };
    }
    const std::string line =
        "load body kept=" + std::to_string(c.kept) + " dropped=" + std::to_string(big.size() - c.kept);
    const size_t linesBefore = journal.Find(line).size();
    auto job = StartLoad(u"tst://h/big", nullptr, std::move(callbacks));
    ASSERT_TRUE(Pump(r));
    THandler* h = factory.Last();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.Body(), big.substr(0, c.kept));
    if (c.keep >= 0) {
      EXPECT_EQ(keepCalls, 1);
      EXPECT_TRUE(keepOnIo) << "asked on the I/O thread once the response is known";
    }
    EXPECT_EQ(h->wants, c.wants);
    EXPECT_EQ(journal.Find(line).size() - linesBefore, c.kept < big.size() ? 1u : 0u) << journal.Text();
  }
}

// One rule for references, both ways: a release the engine never gave (one too many) frees
// the object under the engine and ends the process, and a method beyond the record's
// base.size is missing, as it is to the real engine.
TEST_F(EngineLoader, ReferencesNeverGivenAndMethodsBeyondTheRecordSize) {
  // The process that dies journals into a file of this process's choosing: the death test's
  // child runs this test again from the start, and finds the name in the environment it
  // inherited.
  wchar_t deathJournal[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VELMORA_TEST_DEATH_JOURNAL", deathJournal, MAX_PATH) == 0) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"edj", 0, deathJournal);
    SetEnvironmentVariableW(L"VELMORA_TEST_DEATH_JOURNAL", deathJournal);
  }
  struct TCase {
    const char* What;
    bool RequestTwice, CallbackTwice;
    const char* Kind;
  } cases[] = {{"the request released twice", true, false, "request"},
               {"the callback released twice", false, true, "scheme handler callback"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    HANDLE truncate = CreateFileW(deathJournal, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(truncate, INVALID_HANDLE_VALUE);
    CloseHandle(truncate);
    factory.how = TBehaviour{};
    factory.how.releaseRequestTwice = c.RequestTwice;
    factory.how.releaseCallbackTwice = c.CallbackTwice;
    EXPECT_EXIT(
        {
          // The journal this run's fixture made goes (when the engine lets go of it, at its
          // next line), as the dying process cannot remove it later.
          wchar_t own[MAX_PATH] = {};
          GetEnvironmentVariableW(L"VELMORA_ENGINE_JOURNAL", own, MAX_PATH);
          SetEnvironmentVariableW(L"VELMORA_ENGINE_JOURNAL", deathJournal);
          DeleteFileW(own);
          TResult r;
          auto job = StartLoad(u"tst://h/once", nullptr, Collect(r));
          Pump(r);
        },
        ::testing::ExitedWithCode(static_cast<int>(kUseAfterFreeExitCode)), "");
    std::string said;
    if (FILE* f = _wfopen(deathJournal, L"rb")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) said.append(buf, n);
      fclose(f);
    }
    EXPECT_NE(said.find(std::string("] [fatal] [ref] release never given: ") + c.Kind + "\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("] scheme create tst url="), std::string::npos) << "the dying process journals here";
  }
  DeleteFileW(deathJournal);
  SetEnvironmentVariableW(L"VELMORA_TEST_DEATH_JOURNAL", nullptr);
  {
    SCOPED_TRACE("read_response beyond base.size");
    factory.how = TBehaviour{};
    factory.how.recordSize = offsetof(cef_scheme_handler_t, read_response);
    TResult r;
    auto job = StartLoad(u"tst://h/short", nullptr, Collect(r));
    ASSERT_TRUE(Pump(r));
    THandler* h = factory.Last();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->processed.load(), 0) << "a handler that cannot read is never started";
    EXPECT_EQ(r.responses, 0);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(PumpUntil([] {}, [&] { return h->refs.load() == 0; }, 2000))
        << "the engine releases the handler";
  }
  factory.how = TBehaviour{};
}

TEST_F(EngineLoader, RefusedOrUnknownRequestsFailWithoutAResponse) {
  factory.how.refuse = true;
  TResult refused, unknown;
  auto a = StartLoad(u"tst://h/x", nullptr, Collect(refused));
  auto b = StartLoad(u"nosuch://h/x", nullptr, Collect(unknown));
  ASSERT_TRUE(Pump(refused));
  ASSERT_TRUE(Pump(unknown));
  EXPECT_EQ(refused.responses, 0);
  EXPECT_FALSE(refused.complete);
  EXPECT_EQ(unknown.responses, 0);
  EXPECT_FALSE(unknown.complete);
  EXPECT_FALSE(journal.Find("scheme process_request result=0").empty());
}

TEST_F(EngineLoader, CancelStopsCallbacksAndCancelsTheHandlerOnTheIoThread) {
  factory.how.neverHeaders = true;
  TResult r;
  auto job = StartLoad(u"tst://h/slow", nullptr, Collect(r));
  ASSERT_TRUE(PumpUntil([] { cef_do_message_loop_work(); },
                        [&] { return factory.Last() && factory.Last()->processed.load() == 1; }));
  THandler* h = factory.Last();
  job->Cancel();
  ASSERT_TRUE(PumpUntil([] { cef_do_message_loop_work(); }, [&] { return h->refs.load() == 0; }, 3000));
  PumpFor(100);
  EXPECT_EQ(r.responses + r.dones + static_cast<int>(r.chunks.size()), 0) << "no callback after Cancel";
  // A load given up mid-response (navigating away) cancels its handler twice.
  EXPECT_EQ(h->cancels.load(), 2);
  EXPECT_EQ(h->cancelThread, h->threads[0]) << "cancel runs on the engine's thread";
  auto lines = journal.Find("scheme cancel");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(TJournalFile::Thread(line), "io");
}

// ---- http ----

std::string Answer(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Serve(const std::string& request, SOCKET s) {
  std::string path = request.substr(4, request.find(' ', 4) - 4);
  if (path == "/page") {
    TLoopbackServer::Send(
        s, Answer("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", "<p>hi</p>"));
  } else if (path == "/chunked") {
    TLoopbackServer::Send(
        s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (const char* piece : {"5\r\nhello\r\n", "1;ext=1\r\n \r\n", "5\r\nworld\r\n", "0\r\n\r\n"}) {
      Sleep(30);
      TLoopbackServer::Send(s, piece);
    }
  } else if (path == "/badchunk") {
    TLoopbackServer::Send(s,
                          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\nzz\r\nxx\r\n0\r\n\r\n");
  } else if (path == "/download") {
    std::string body(200000, 'd');
    TLoopbackServer::Send(
        s,
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"a b.bin\"\r\nContent-Length: 200000\r\n\r\n");
    for (size_t i = 0; i < body.size(); i += 50000) {
      Sleep(20);
      TLoopbackServer::Send(s, body.substr(i, 50000));
    }
  } else if (path == "/short") {
    TLoopbackServer::Send(
        s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n0123456789");
  } else if (path == "/missing") {
    TLoopbackServer::Send(s, Answer("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n", "nope"));
  } else if (path == "/redirect") {
    TLoopbackServer::Send(s, Answer("HTTP/1.1 302 Found\r\nLocation: /page\r\n", ""));
  } else if (path == "/close") {
    TLoopbackServer::Send(s, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close");
  } else if (path == "/auth") {
    bool ok = request.find("Authorization: Basic dXNlcjpwQHNz\r\n") != std::string::npos;  // user:p@ss
    TLoopbackServer::Send(s,
                          ok ? Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "welcome")
                             : Answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                      "Content-Type: text/html\r\n",
                                      "denied"));
  } else if (path == "/stall") {
    TLoopbackServer::Send(s,
                          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nfirst");
    // Wait for the client to go away (or give up after five seconds).
    DWORD timeout = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char b[16];
    recv(s, b, sizeof b, 0);
  }
}

TEST_F(EngineLoader, HttpLoadsReportStatusTypeAndBodyAsItArrives) {
  TLoopbackServer server(&Serve);
  struct {
    const char* label;
    std::string url;
    int status;
    std::string mime, body, disposition;
    bool complete;
    int minChunks;
  } cases[] = {
      {"page", server.Url("/page"), 200, "text/html", "<p>hi</p>", "", true, 1},
      {"chunked coding", server.Url("/chunked"), 200, "text/plain", "hello world", "", true, 2},
      {"malformed chunk size", server.Url("/badchunk"), 200, "text/plain", "hello", "", false, 1},
      {"attachment", server.Url("/download"), 200, "application/octet-stream", std::string(200000, 'd'),
       "attachment; filename=\"a b.bin\"", true, 2},
      {"cut short", server.Url("/short"), 200, "text/plain", "0123456789", "", false, 1},
      {"not found", server.Url("/missing"), 404, "text/html", "nope", "", true, 1},
      {"redirect not followed", server.Url("/redirect"), 302, "", "", "", true, 0},
      {"body until close", server.Url("/close"), 200, "text/plain", "until close", "", true, 1},
      {"credentials from the url", "http://user:p%40ss@127.0.0.1:" + std::to_string(server.Port()) + "/auth",
       200, "text/plain", "welcome", "", true, 1},
      {"no credentials", server.Url("/auth"), 401, "text/html", "denied", "", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TResult r;
    auto job = StartLoad(std::u16string(c.url.begin(), c.url.end()), nullptr, Collect(r));
    ASSERT_TRUE(Pump(r));
    EXPECT_EQ(r.responses, 1);
    EXPECT_EQ(r.response.status, c.status);
    EXPECT_EQ(r.response.mimeType, c.mime);
    EXPECT_EQ(r.response.contentDisposition, c.disposition);
    EXPECT_EQ(r.Body(), c.body);
    EXPECT_GE(static_cast<int>(r.chunks.size()), c.minChunks);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_TRUE(r.allOnMain);
  }
  // The redirect was reported, not followed: one request for /redirect and none after it.
  int redirects = 0, pages = 0;
  for (const auto& req : server.Requests()) {
    redirects += req.rfind("GET /redirect ", 0) == 0;
    pages += req.rfind("GET /page ", 0) == 0;
  }
  EXPECT_EQ(redirects, 1);
  EXPECT_EQ(pages, 1);
}

TEST_F(EngineLoader, HttpFailuresAndCancel) {
  // A port nobody listens on: a closed listener's.
  int deadPort;
  {
    TLoopbackServer gone([](const std::string&, SOCKET) {});
    deadPort = gone.Port();
  }
  TResult refused;
  auto a =
      StartLoad(u"http://127.0.0.1:" +
                    std::u16string(std::to_wstring(deadPort).begin(), std::to_wstring(deadPort).end()) + u"/",
                nullptr, Collect(refused));
  ASSERT_TRUE(Pump(refused));
  EXPECT_EQ(refused.responses, 0);
  EXPECT_FALSE(refused.complete);

  TResult bad;
  auto b = StartLoad(u"http://bad host/", nullptr, Collect(bad));
  ASSERT_TRUE(Pump(bad));
  EXPECT_EQ(bad.responses, 0);
  EXPECT_FALSE(bad.complete);

  std::atomic<DWORD> serverDone{0};
  DWORD started = GetTickCount();
  {
    TLoopbackServer server([&](const std::string& req, SOCKET s) {
      Serve(req, s);
      serverDone = GetTickCount();
    });
    TResult r;
    std::string url = server.Url("/stall");
    auto job = StartLoad(std::u16string(url.begin(), url.end()), nullptr, Collect(r));
    ASSERT_TRUE(PumpUntil([] { cef_do_message_loop_work(); }, [&] { return !r.chunks.empty(); }));
    job->Cancel();
    PumpFor(300);
    EXPECT_EQ(r.dones, 0) << "no callback after Cancel";
    EXPECT_EQ(r.Body(), "first");
    ASSERT_TRUE(PumpUntil([] {}, [&] { return serverDone.load() != 0; }, 4000)) << "the engine hung up";
  }
  EXPECT_LT(serverDone.load() - started, 4000u);
}

TEST_F(EngineLoader, ShutdownStopsRunningLoadsAndReportsHeldReferences) {
  factory.how.neverHeaders = true;
  factory.how.keepCallback = true;  // the handler holds on to its callback object
  TResult r;
  auto job = StartLoad(u"tst://h/forever", nullptr, Collect(r));
  ASSERT_TRUE(PumpUntil([] { cef_do_message_loop_work(); },
                        [&] { return factory.Last() && factory.Last()->processed.load() == 1; }));
  THandler* h = factory.Last();
  cef_shutdown();
  shutDown = true;
  EXPECT_EQ(h->cancels.load(), 2) << "shut-down cancels the running request, twice";
  EXPECT_EQ(h->refs.load(), 0) << "and lets go of its handler";
  EXPECT_EQ(factory.refs.load(), 1) << "and of the registered factory";
  EXPECT_EQ(app.refs.load(), 1) << "and of the application object";
  EXPECT_EQ(r.dones, 0);
  std::string text = journal.Text();
  EXPECT_NE(text.find("] cef_shutdown"), std::string::npos);
  EXPECT_NE(text.find("[ref] still held: scheme handler callback x 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("program object"), std::string::npos)
      << "the engine holds nothing of the program's: " << text;
  h->kept->base.release(&h->kept->base);
}

}  // namespace

TEST_F(EngineLoader, OneIoThreadRunsEveryLoadSoAHandlerThatBlocksHoldsUpTheRest) {
  // As with the real engine, loads do not get a thread each: a program's scheme handler that
  // blocks holds up every other load, and they go on once it returns.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  factory.how = TBehaviour();
  factory.how.blockUntil = release;
  TResult blocked, other;
  auto a = StartLoad(u"tst://h/blocked", nullptr, Collect(blocked));
  ASSERT_TRUE(PumpUntil([] { cef_do_message_loop_work(); },
                        [&] { return factory.Last() && factory.Last()->processed.load() == 1; }, 10000));
  auto b = StartLoad(u"about:blank", nullptr, Collect(other));
  PumpFor(300);
  EXPECT_EQ(other.dones, 0) << "a load went on while the I/O thread was inside the handler";
  SetEvent(release);
  ASSERT_TRUE(Pump(other));
  ASSERT_TRUE(Pump(blocked));
  EXPECT_TRUE(other.complete);
  EXPECT_TRUE(blocked.complete);
  EXPECT_EQ(blocked.Body(), "hello");
  // Both loads began on the one I/O thread that called the handler.
  auto begins = journal.Find("load begin url=");
  ASSERT_GE(begins.size(), 2u);
  for (const auto& line : begins) EXPECT_EQ(TJournalFile::Thread(line), "io") << line;
  const DWORD handlerThread = factory.Last()->threads.front();
  for (DWORD t : factory.Last()->threads) EXPECT_EQ(t, handlerThread);
  CloseHandle(release);
}
