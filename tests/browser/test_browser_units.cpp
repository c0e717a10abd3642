// The engine boundary without an engine: reference counting of our objects, the client's
// handlers driven as the engine drives them (with small fake browser and frame objects), the
// events' Result convention, the callback boundary, the pump timer's life and the scheme
// handler's hand-off to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "../support/TestSupport.h"
#include "uCefLib.h"
#include "uCefSchemeHandler.h"
#include "uChromium.h"
#include "uForms.h"
#include "uMainThread.h"

using namespace velmora;
using velmora::test::PumpUntil;

namespace {

// ---- fakes of engine objects --------------------------------------------------------------

struct TFakeBrowser : TCefBaseOwn<cef_browser_t> {
  // The handle get_window_handle hands back. The tests only compare it with the handle each event
  // reports.
  HWND Wnd;
  // Only these two record slots are filled, because the client's handlers call only these on a
  // browser here.
  explicit TFakeBrowser(HWND wnd) : Wnd(wnd) {
    Struct()->get_window_handle = &GetWindowHandle;
    Struct()->is_popup = &IsPopup;
  }
  // FromStruct turns the record pointer the caller passes back into the owning fake, so each fake
  // answers from its own fields.
  static HWND CEF_CALLBACK GetWindowHandle(cef_browser_t* s) { return FromStruct<TFakeBrowser>(s)->Wnd; }
  static int CEF_CALLBACK IsPopup(cef_browser_t*) { return 0; }
};

struct TFakeFrame : TCefBaseOwn<cef_frame_t> {
  bool Main;
  explicit TFakeFrame(bool main) : Main(main) { Struct()->is_main = &IsMain; }
  // Turns the bool into the C record's 1 or 0.
  static int CEF_CALLBACK IsMain(cef_frame_t* s) { return FromStruct<TFakeFrame>(s)->Main ? 1 : 0; }
};

// Request and scheme callback need no methods here. They serve only as counted arguments whose
// reference counts are checked after each run.
struct TFakeRequest : TCefBaseOwn<cef_request_t> {};
struct TFakeResponse : TCefBaseOwn<cef_response_t> {
  int Status = 0;
  TFakeResponse() { Struct()->set_status = &SetStatus; }
  // Keeps the status a handler sets through ICefResponse, so a run can report it; the main-thread
  // run expects 200.
  static void CEF_CALLBACK SetStatus(cef_response_t* s, int status) {
    FromStruct<TFakeResponse>(s)->Status = status;
  }
};
struct TFakeSchemeCallback : TCefBaseOwn<cef_scheme_handler_callback_t> {};

// The engine's text setter, for the out-parameters our callbacks fill. An export and a text's
// destructor, so with the exports' calling convention, not the record methods'.
void CEF_EXPORT_CALL FreeText(cef_char16_t* s) {
  // delete[] matches the new[] in SetText.
  delete[] s;
}
// Stands in for the engine's UTF-16 setter. It frees any text already in the out-parameter with
// that text's own destructor, then copies len units into a new buffer that FreeText releases. The
// last argument is ignored, so the text is always copied.
int CEF_EXPORT_CALL SetText(const cef_char16_t* src, size_t len, cef_string_t* out, int) {
  // Freeing the old text first means a second write to the same out-parameter leaks nothing.
  if (out->dtor && out->str) out->dtor(out->str);
  out->str = new cef_char16_t[len + 1];
  std::copy(src, src + len, out->str);
  out->length = len;
  out->dtor = &FreeText;
  return 1;
}

// A control whose client the test drives as the engine would.
class TTestChromium : public TChromium {
 public:
  using TChromium::TChromium;
  // Exposes the raw client record, so a test can call its handler getters exactly as the engine
  // would.
  cef_client_t* Client() const { return ClientHandler()->Struct(); }
};

std::string Ascii(const UString& s) {
  return std::string(s.begin(), s.end());
}

template <class T>
TCefRef<T> Own(T* p) {
  // Share adds the first reference: own objects count from 0, so a fresh object ends at 1, the
  // count TearDown expects.
  return TCefRef<T>::Share(p);
}

class BrowserUnits : public testing::Test {
 protected:
  void SetUp() override {
    // Saves the entry table and installs SetText, so callbacks that fill out-strings work without
    // the library loaded. TearDown puts the saved table back.
    FSavedApi = CefApi;
    CefApi.cef_string_utf16_set = &SetText;
    FForm = TForm::New<TForm>();
    FCrm = new TTestChromium(FForm.get());
    // A fixed non-null handle. Every event must report this same value from the browser it was
    // given.
    FBrowser = Own(new TFakeBrowser(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234))));
    FMainFrame = Own(new TFakeFrame(true));
    FSubFrame = Own(new TFakeFrame(false));
  }
  void TearDown() override {
    // The form and its control go first, while the test's entry table is still installed. Their
    // references are released before the counts below are checked.
    FForm.reset();
    CefApi = FSavedApi;
    // Clears any handler a test installed, so the next test starts without one.
    SetCallbackExceptionHandler(nullptr);
    // Every reference the "engine" passed into a callback was dropped again.
    EXPECT_EQ(FBrowser->RefCount(), 1);
    EXPECT_EQ(FMainFrame->RefCount(), 1);
    EXPECT_EQ(FSubFrame->RefCount(), 1);
  }
  template <class H>
  TCefRef<H> Handler(H* (CEF_CALLBACK* cef_client_t::*getter)(cef_client_t*)) {
    cef_client_t* c = FCrm->Client();
    // Adopt takes over the reference the getter returns without adding another. That is why a
    // handler's count is 2 afterwards: one for the client, one for the test.
    return TCefRef<H>::Adopt((c->*getter)(c));
  }
  // A new reference, as the engine hands one into each callback.
  cef_browser_t* B() { return FBrowser->NewRef(); }
  // Like B, hands out a new reference to the main or the sub frame, as the engine does for each
  // callback.
  cef_frame_t* F(bool main) { return main ? FMainFrame->NewRef() : FSubFrame->NewRef(); }

  TCefEntryPoints FSavedApi;
  std::unique_ptr<TForm> FForm;
  // Owned by FForm, so it is never deleted on its own.
  TTestChromium* FCrm = nullptr;
  TCefRef<TFakeBrowser> FBrowser;
  TCefRef<TFakeFrame> FMainFrame, FSubFrame;
};

}  // namespace

TEST(BrowserRefs, OwnObjectsCountFromZeroAndDeleteThemselvesAtZero) {
  // A static flag, because the local struct's destructor cannot capture. It is reset on every run.
  static bool destroyed;
  destroyed = false;
  struct TProbe : TCefBaseOwn<cef_domvisitor_t> {
    ~TProbe() override { destroyed = true; }
  };
  auto* probe = new TProbe();
  // Own objects start at 0 until the first TCefRef shares them.
  EXPECT_EQ(probe->RefCount(), 0);
  cef_domvisitor_t* s = probe->Struct();
  EXPECT_EQ(s->base.size, sizeof(cef_domvisitor_t));
  EXPECT_EQ(TProbe::FromStruct<TProbe>(s), probe);
  {
    // Share brings the count to 1, the copy to 2, the engine's add_ref to 3 and its release back
    // to 2. Leaving the scope drops it to 0, and the object deletes itself.
    TCefRef<TProbe> a = TCefRef<TProbe>::Share(probe);
    TCefRef<TProbe> b = a;  // copy adds
    EXPECT_EQ(s->base.get_refct(&s->base), 2);
    EXPECT_EQ(s->base.add_ref(&s->base), 3);  // the engine's reference
    EXPECT_EQ(s->base.release(&s->base), 2);
  }
  EXPECT_TRUE(destroyed);
}

TEST_F(BrowserUnits, EventsCarryTheBrowserAndFrameTheEngineGave) {
  struct TSeen {
    std::string Kind;
    HWND Wnd;
    bool Main;
  };
  std::vector<TSeen> seen;
  FCrm->OnLoadStart = [&](TCustomChromium* sender, const ICefBrowser& b, const ICefFrame& f) {
    EXPECT_EQ(sender, FCrm);
    // A null frame is counted as the main frame, and a null ICefFrame tests false.
    seen.push_back({"start", b.GetWindowHandle(), !f || f.IsMain()});
  };
  FCrm->OnLoadEnd = [&](TCustomChromium*, const ICefBrowser& b, const ICefFrame& f, int status, bool&) {
    seen.push_back({"end" + std::to_string(status), b.GetWindowHandle(), !f || f.IsMain()});
  };
  FCrm->OnAddressChange = [&](TCustomChromium*, const ICefBrowser& b, const ICefFrame& f,
                              const UString& url) {
    seen.push_back({"address " + Ascii(url), b.GetWindowHandle(), !f || f.IsMain()});
  };
  auto load = Handler(&cef_client_t::get_load_handler);
  auto display = Handler(&cef_client_t::get_display_handler);
  // B() and F() each pass a fresh reference. TearDown's counts of 1 show the client released every
  // one.
  load->on_load_start(load.Get(), B(), F(true));
  load->on_load_start(load.Get(), B(), F(false));
  load->on_load_end(load.Get(), B(), F(false), 404);
  // The engine may pass no frame at all, as here.
  load->on_load_end(load.Get(), B(), nullptr, 200);
  UString url = u"http://x/";
  cef_string_t u = CefStringRef(url);
  display->on_address_change(display.Get(), B(), F(true), &u);

  HWND w = FBrowser->Wnd;
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].Kind, "start");
  EXPECT_TRUE(seen[0].Main);
  EXPECT_FALSE(seen[1].Main);
  EXPECT_EQ(seen[2].Kind, "end404");
  EXPECT_FALSE(seen[2].Main);
  EXPECT_EQ(seen[3].Kind, "end200");
  EXPECT_TRUE(seen[3].Main);  // no frame counts as the main frame
  EXPECT_EQ(seen[4].Kind, "address http://x/");
  for (auto& s : seen) EXPECT_EQ(s.Wnd, w) << s.Kind;
}

// Each row: how the event's handler is set, and what the engine must receive.
TEST_F(BrowserUnits, ResultStartsFalseAndReachesTheEngineAsOneOrZero) {
  enum class TSet { Unassigned, LeavesFalse, SetsTrue };
  struct TRow {
    const char* Name;
    TSet Set;
    int Expected;
  } rows[] = {
      {"unassigned", TSet::Unassigned, 0},
      {"assigned, Result left", TSet::LeavesFalse, 0},
      {"assigned, Result true", TSet::SetsTrue, 1},
  };
  auto menu = Handler(&cef_client_t::get_menu_handler);
  auto request = Handler(&cef_client_t::get_request_handler);
  auto life = Handler(&cef_client_t::get_life_span_handler);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    bool entered = false;
    // Starts true, so finding false on entry proves the control cleared Result before calling the
    // handler.
    bool resultOnEntry = true;
    auto mark = [&](bool& Result) {
      entered = true;
      resultOnEntry = Result;
      if (row.Set == TSet::SetsTrue) Result = true;
    };
    // The previous row assigned handlers, so they must be cleared for the unassigned case.
    if (row.Set == TSet::Unassigned) {
      FCrm->OnBeforeMenu = nullptr;
      FCrm->OnGetDownloadHandler = nullptr;
      FCrm->OnBeforePopup = nullptr;
    } else {
      FCrm->OnBeforeMenu = [&](TCustomChromium*, const ICefBrowser&, const cef_menu_info_t&, bool& R) {
        mark(R);
      };
      FCrm->OnGetDownloadHandler = [&](TCustomChromium*, const ICefBrowser&, const UString&, const UString&,
                                       int64_t, ICefDownloadHandler&, bool& R) { mark(R); };
      FCrm->OnBeforePopup = [&](TCustomChromium*, const ICefBrowser&, const UString&, bool& R) { mark(R); };
    }
    cef_menu_info_t info{};
    EXPECT_EQ(menu->on_before_menu(menu.Get(), B(), &info), row.Expected);
    // Preset to a non-null marker, so the check below sees that the callback wrote nullptr.
    cef_download_handler_t* given = reinterpret_cast<cef_download_handler_t*>(1);
    // True without a handler is no download: the engine gets 0 (cancel), never "download" with
    // nothing to download into.
    EXPECT_EQ(request->get_download_handler(request.Get(), B(), nullptr, nullptr, 10, &given), 0);
    EXPECT_EQ(given, nullptr);  // no handler was set
    // Same rule as the menu: unassigned or Result left false gives 0, and Result true gives 1.
    EXPECT_EQ(life->on_before_popup(life.Get(), B(), nullptr, nullptr, nullptr, nullptr, nullptr),
              row.Expected);
    EXPECT_EQ(entered, row.Set != TSet::Unassigned);
    if (entered) {
      EXPECT_FALSE(resultOnEntry);
    }
  }
}

TEST_F(BrowserUnits, CredentialsGoBackOnlyWhenResultIsTrue) {
  struct TRow {
    const char* Name;
    bool Result;
    int Expected;
    const char* User;
  } rows[] = {{"refused", false, 0, ""}, {"accepted", true, 1, "bob"}};
  auto request = Handler(&cef_client_t::get_request_handler);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Starts true, so the 0 passed as the proxy flag is actually seen as false.
    bool proxySeen = true;
    int portSeen = 0;
    FCrm->OnAuthCredentials = [&](TCustomChromium*, const ICefBrowser&, bool isProxy, int port,
                                  const UString& host, const UString& realm, const UString&, UString& user,
                                  UString& pass, bool& Result) {
      proxySeen = isProxy;
      portSeen = port;
      EXPECT_EQ(host, u"h.example");
      EXPECT_EQ(realm, u"r");
      user = u"bob";
      pass = u"pw";
      Result = row.Result;
    };
    UString host = u"h.example", realm = u"r", scheme = u"basic";
    cef_string_t h = CefStringRef(host), r = CefStringRef(realm), s = CefStringRef(scheme);
    // Zero-initialised, so SetText's freeing step finds no destructor on the first write.
    cef_string_t user{}, pass{};
    // The handler writes bob and pw in both rows, yet the refused row gets empty strings back: the
    // credentials are copied out only when Result is true.
    EXPECT_EQ(request->get_auth_credentials(request.Get(), B(), 0, &h, 8080, &r, &s, &user, &pass),
              row.Expected);
    EXPECT_FALSE(proxySeen);
    EXPECT_EQ(portSeen, 8080);
    EXPECT_EQ(CefString(&user), UString(row.User, row.User + std::char_traits<char>::length(row.User)));
    EXPECT_EQ(CefString(&pass), row.Result ? UString(u"pw") : UString());
    // Frees through the destructor SetText attached, which is FreeText.
    if (user.dtor) user.dtor(user.str);
    if (pass.dtor) pass.dtor(pass.str);
  }
}

TEST_F(BrowserUnits, AnExceptionInAnEventHandlerStopsAtTheCallbackBoundary) {
  std::vector<std::string> reported;
  SetCallbackExceptionHandler(
      [&](const std::exception* e) { reported.push_back(e ? e->what() : "(unknown)"); });
  FCrm->OnBeforeMenu = [](TCustomChromium*, const ICefBrowser&, const cef_menu_info_t&, bool& Result) {
    // Result is set before the throw, so the 0 below shows the half-set value is dropped.
    Result = true;
    throw std::runtime_error("menu handler failed");
  };
  FCrm->OnLoadStart = [](TCustomChromium*, const ICefBrowser&, const ICefFrame&) { throw 42; };
  auto menu = Handler(&cef_client_t::get_menu_handler);
  auto load = Handler(&cef_client_t::get_load_handler);
  cef_menu_info_t info{};
  // The engine gets the default answer, not the half-set Result, and no exception.
  EXPECT_EQ(menu->on_before_menu(menu.Get(), B(), &info), 0);
  load->on_load_start(load.Get(), B(), F(true));
  // Both failures are reported, in call order.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], "menu handler failed");
  EXPECT_EQ(reported[1], "(unknown)");
}

TEST_F(BrowserUnits, HandlersKeptByTheEngineReachNothingOnceTheControlIsGone) {
  int events = 0;
  FCrm->OnLoadStart = [&](TCustomChromium*, const ICefBrowser&, const ICefFrame&) { ++events; };
  FCrm->OnTitleChange = [&](TCustomChromium*, const ICefBrowser&, const UString&, bool&) { ++events; };
  // The engine holds the client and two of its handlers.
  TCefRef<cef_client_t> client = TCefRef<cef_client_t>::Share(FCrm->Client());
  auto load = Handler(&cef_client_t::get_load_handler);
  auto display = Handler(&cef_client_t::get_display_handler);
  load->on_load_start(load.Get(), B(), F(true));
  EXPECT_EQ(events, 1);

  // The client and both handlers survive through the references held here, but the control behind
  // them is gone.
  FForm.reset();  // destroys the control
  load->on_load_start(load.Get(), B(), F(true));
  UString title = u"late";
  cef_string_t t = CefStringRef(title);
  display->on_title_change(display.Get(), B(), &t);
  // Neither late call reached a handler, so the count is unchanged.
  EXPECT_EQ(events, 1);
  // The disconnected client hands out no handlers any more.
  EXPECT_EQ(client->get_load_handler(client.Get()), nullptr);
  EXPECT_EQ(client->get_menu_handler(client.Get()), nullptr);
}

TEST_F(BrowserUnits, CallbacksWithNothingToPassOnAnswerDefaultsAndDropTheirArguments) {
  auto focus = Handler(&cef_client_t::get_focus_handler);
  auto jsdialog = Handler(&cef_client_t::get_jsdialog_handler);
  auto render = Handler(&cef_client_t::get_render_handler);
  auto load = Handler(&cef_client_t::get_load_handler);
  auto display = Handler(&cef_client_t::get_display_handler);
  auto life = Handler(&cef_client_t::get_life_span_handler);
  ASSERT_TRUE(focus && jsdialog && render && load && display && life);
  // Reads the count through the C record, the way the engine would.
  auto countOf = [](auto& h) { return h->base.get_refct(&h->base); };
  // The client and this test each hold one reference to every handler.
  const int held = countOf(load);
  ASSERT_EQ(held, 2);

  // Each of these has no event behind it, so the engine gets 0 or nothing back. Each browser and
  // frame passed must still be released.
  EXPECT_EQ(focus->on_set_focus(focus.Get(), B(), FOCUS_SOURCE_SYSTEM), 0);
  EXPECT_EQ(jsdialog->on_jsalert(jsdialog.Get(), B(), F(true), nullptr), 0);
  cef_rect_t rect{};
  EXPECT_EQ(render->get_view_rect(render.Get(), B(), &rect), 0);
  load->on_load_error(load.Get(), B(), F(true), ERR_ABORTED, nullptr, nullptr);
  load->on_load_error(load.Get(), B(), F(false), ERR_ABORTED, nullptr, nullptr);
  EXPECT_EQ(display->on_console_message(display.Get(), B(), nullptr, nullptr, 0), 0);
  display->on_favicon_urlchange(display.Get(), B(), nullptr);
  EXPECT_EQ(life->do_close(life.Get(), B()), 0);

  // A call passes the handler itself without a reference: the default answer must leave its
  // count alone, or the engine's next call reaches a freed handler.
  EXPECT_EQ(countOf(focus), held);
  EXPECT_EQ(countOf(jsdialog), held);
  EXPECT_EQ(countOf(render), held);
  EXPECT_EQ(countOf(load), held);
  EXPECT_EQ(countOf(display), held);
  EXPECT_EQ(countOf(life), held);
  // (TearDown checks that each passed reference was released.)
}

// The timer runs while at least one TChromium's client object is alive, and stops when the last
// one goes.
TEST(BrowserPumpTimer, RunsWhileAClientObjectLives) {
  ASSERT_FALSE(BrowserEngineLoaded());
  EXPECT_FALSE(CefPumpTimerRunning());
  EXPECT_EQ(CefLiveClientCount(), 0);
  auto form = TForm::New<TForm>();
  auto* first = new TChromium(form.get());
  EXPECT_TRUE(CefPumpTimerRunning());
  EXPECT_EQ(CefLiveClientCount(), 1);
  auto* second = new TChromium(form.get());
  EXPECT_EQ(CefLiveClientCount(), 2);
  delete first;
  // One client is left, so the timer keeps running.
  EXPECT_TRUE(CefPumpTimerRunning());
  EXPECT_EQ(CefLiveClientCount(), 1);
  delete second;
  EXPECT_FALSE(CefPumpTimerRunning());
  EXPECT_EQ(CefLiveClientCount(), 0);
  // Without an engine, a tick has nothing to call and must not fail.
  test::PumpFor(50);
}

namespace {

// Records the thread each operation runs on, so a test can see whether the hand-off moved the
// call.
class TThreadRecordingHandler : public TCefSchemeHandlerOwn {
 public:
  using TCefSchemeHandlerOwn::TCefSchemeHandlerOwn;
  std::vector<DWORD> Threads;
  bool ProcessRequest(const ICefRequest&, const ICefSchemeHandlerCallback&) override {
    Threads.push_back(GetCurrentThreadId());
    return true;
  }
  // The length of 3 matches the three bytes ReadResponse writes.
  void GetResponseHeaders(const ICefResponse& response, int64_t& length, UString&) override {
    Threads.push_back(GetCurrentThreadId());
    response.SetStatus(200);
    length = 3;
  }
  // Ignores the buffer size and writes three bytes; the runner's buffer holds eight.
  bool ReadResponse(void* out, int32_t, int32_t& bytesRead, const ICefSchemeHandlerCallback&) override {
    Threads.push_back(GetCurrentThreadId());
    std::memcpy(out, "abc", 3);
    bytesRead = 3;
    return true;
  }
  void Cancel() override { Threads.push_back(GetCurrentThreadId()); }
};

struct TSchemeRun {
  // The -1 and -2 values mark an operation that never wrote its out-value. Without the hand-off
  // window, Length comes back 0, not -2, so the wrapper writes a default.
  int Process = -1, Read = -1, BytesRead = -1;
  int64_t Length = -2;
  int Status = 0;
};

// Drives one handler's operations from an "engine" thread while the main thread pumps.
TSchemeRun RunFromEngineThread(TThreadRecordingHandler* h) {
  // An extra reference keeps the handler alive for the whole run, whatever the operations release.
  TCefRef<TThreadRecordingHandler> keep = TCefRef<TThreadRecordingHandler>::Share(h);
  auto request = Own(new TFakeRequest());
  auto response = Own(new TFakeResponse());
  auto callback = Own(new TFakeSchemeCallback());
  TSchemeRun run;
  // Atomic, because the engine thread writes it while the main thread's pump loop reads it.
  std::atomic<bool> done{false};
  std::thread engine([&] {
    cef_scheme_handler_t* s = h->Struct();
    // Each object argument comes with a reference for the handler, as from the engine.
    run.Process = s->process_request(s, request->NewRef(), callback->NewRef());
    // There is no redirect out-string here, so null is passed.
    s->get_response_headers(s, response->NewRef(), &run.Length, nullptr);
    char buf[8];
    run.Read = s->read_response(s, buf, sizeof buf, &run.BytesRead, callback->NewRef());
    // Cancel comes last, after the three handed-off operations have returned.
    s->cancel(s);
    done = true;
  });
  // The main thread must keep pumping, or operations handed to it never run. The wait stops after
  // 5000 ms.
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 5000));
  // Joined before run is read, so every write from the engine thread is complete.
  engine.join();
  run.Status = response->Status;
  // The handler released every reference it was given, and kept none.
  EXPECT_EQ(request->RefCount(), 1);
  EXPECT_EQ(callback->RefCount(), 1);
  EXPECT_EQ(response->RefCount(), 1);
  return run;
}

}  // namespace

// The constructor argument true makes this a handler whose operations are handed to the main
// thread.
TEST(BrowserSchemeHandler, MainThreadHandlerRunsItsOperationsOnTheMainThreadAndCancelOnTheEngines) {
  auto* h = new TThreadRecordingHandler(true, u"vtest", ICefBrowser(), ICefRequest());
  TCefRef<TThreadRecordingHandler> keep = TCefRef<TThreadRecordingHandler>::Share(h);
  TSchemeRun run = RunFromEngineThread(h);
  EXPECT_EQ(run.Process, 1);
  EXPECT_EQ(run.Length, 3);
  EXPECT_EQ(run.Status, 200);
  EXPECT_EQ(run.Read, 1);
  EXPECT_EQ(run.BytesRead, 3);
  // Process, headers, read and cancel each record one thread.
  ASSERT_EQ(h->Threads.size(), 4u);
  DWORD main = GetCurrentThreadId();
  EXPECT_EQ(h->Threads[0], main);
  EXPECT_EQ(h->Threads[1], main);
  EXPECT_EQ(h->Threads[2], main);
  EXPECT_NE(h->Threads[3], main);  // cancel stays on the engine's thread
  EXPECT_TRUE(h->Cancelled());
}

TEST(BrowserSchemeHandler, WithoutTheHandOffWindowTheEngineGetsACleanError) {
  auto* h = new TThreadRecordingHandler(true, u"vtest", ICefBrowser(), ICefRequest());
  TCefRef<TThreadRecordingHandler> keep = TCefRef<TThreadRecordingHandler>::Share(h);
  // Without the hand-off window, the handed-off operations fail at once with zero answers.
  // Initialize restores the window for later tests and for main's final Shutdown.
  TMainThread::Shutdown();
  TSchemeRun run = RunFromEngineThread(h);
  TMainThread::Initialize();
  // Every handed-off operation answers 0 instead of running the handler.
  EXPECT_EQ(run.Process, 0);
  EXPECT_EQ(run.Length, 0);
  EXPECT_EQ(run.Read, 0);
  EXPECT_EQ(run.BytesRead, 0);
  ASSERT_EQ(h->Threads.size(), 1u);  // only cancel ran, on the engine's thread
  EXPECT_NE(h->Threads[0], GetCurrentThreadId());
}

TEST(BrowserSchemeHandler, EngineThreadHandlerRunsWhereItIsCalled) {
  // false: the operations run on whichever thread calls them.
  auto* h = new TThreadRecordingHandler(false, u"vtest", ICefBrowser(), ICefRequest());
  TCefRef<TThreadRecordingHandler> keep = TCefRef<TThreadRecordingHandler>::Share(h);
  TSchemeRun run = RunFromEngineThread(h);
  EXPECT_EQ(run.Process, 1);
  ASSERT_EQ(h->Threads.size(), 4u);
  // All four operations ran on the one engine thread.
  for (DWORD t : h->Threads) EXPECT_EQ(t, h->Threads[0]);
  EXPECT_NE(h->Threads[0], GetCurrentThreadId());
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The calling thread is recorded as the main thread first. The scheme tests compare handler
  // threads with it, and the Shutdown at the end pairs with TMainThread::Initialize.
  SetMainThread();
  Application.Initialize();
  TMainThread::Initialize();
  int result = RUN_ALL_TESTS();
  TMainThread::Shutdown();
  return result;
}
