// The browser control against the stand-in engine and a loopback HTTP server: engine start-up
// and its settings, the pump, events of the main frame, a sub-frame and a pop-up, the scheme
// handler's hand-off, destruction, and references at shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "../support/TestSupport.h"
#include "BrowserTestKit.h"
#include "BrowserTestWindow.h"
#include "uCefLib.h"
#include "uChromium.h"
#include "uForms.h"
#include "uMainThread.h"

using namespace velmora;
using namespace velmora::test;

namespace {

TSchemeRecord GMainRecord;           // scheme "vtest": handler runs on the main thread
TSchemeRecord GIoRecord;             // scheme "vtestio": handler runs on the engine's thread
std::vector<std::string> GReported;  // exceptions caught at the callback boundary

const char* const kSchemePage =
    "<html><head><title>Scheme Page</title></head><body><p>served by a handler</p></body></html>";

// Starts the engine once for the whole run, as the program's start-up does, and shuts it down
// at the end, checking that nothing of ours or the engine's is still held.
class TEngineEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    TJournal::Start("journal-engine.txt");
    SetCallbackExceptionHandler(
        [](const std::exception* e) { GReported.push_back(e ? e->what() : "(unknown)"); });
    CefCachePath = u"cache";
    OnRegisterCustomSchemes = [](const TCefSchemeRegistrar& registrar) {
      registrar.AddCustomScheme(u"vtest", true, false, false);
      registrar.AddCustomScheme(u"vtestio", true, false, false);
    };
    Registered = RegisterSchemeHandlerFactory(
        u"vtest", u"", true,
        [](bool onMain, const UString& scheme, const ICefBrowser& b, const ICefRequest& r) {
          return new TRecordingSchemeHandler(onMain, scheme, b, r, GMainRecord, kSchemePage, false);
        });
    RegisteredIo = RegisterSchemeHandlerFactory(
        u"vtestio", u"", false,
        [](bool onMain, const UString& scheme, const ICefBrowser& b, const ICefRequest& r) {
          return new TRecordingSchemeHandler(onMain, scheme, b, r, GIoRecord, kSchemePage, false);
        });
  }
  void TearDown() override {
    EXPECT_EQ(CefLiveClientCount(), 0);
    ShutdownBrowserEngine();
    EXPECT_FALSE(BrowserEngineLoaded());
    EXPECT_EQ(TJournal::Count("[ref] still held"), 0u) << "references left at shut-down";
    EXPECT_EQ(TJournal::Count("[ref] none held"), 1u);
    EXPECT_EQ(GMainRecord.Live.load(), 0);
    EXPECT_EQ(GIoRecord.Live.load(), 0);
    EXPECT_EQ(TCefBaseOwnCommon::LiveCount(), 0) << "objects of ours outlived the engine";
    ClearBrowserEngineVariables();
  }
  static inline bool Registered = false;
  static inline bool RegisteredIo = false;
};

}  // namespace

// ---- start-up -----------------------------------------------------------------------------

TEST(BrowserEngineStart, EngineReceivesTheSettingsAndTheCustomSchemesOnce) {
  EXPECT_TRUE(TEngineEnvironment::Registered);
  EXPECT_TRUE(TEngineEnvironment::RegisteredIo);
  ASSERT_TRUE(BrowserEngineLoaded());
  LoadBrowserEngine();  // a second load does nothing
  auto init = TJournal::Matching("cef_initialize ");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_NE(init[0].find("size=" + std::to_string(sizeof(cef_settings_t)) + " "), std::string::npos)
      << init[0];
#if defined(__i386__)
  EXPECT_NE(init[0].find("size=144 "), std::string::npos) << init[0];
#endif
  EXPECT_NE(init[0].find("cache_path=cache "), std::string::npos) << init[0];
  EXPECT_NE(init[0].find("log_severity=99"), std::string::npos) << init[0];
  // Custom schemes are registered inside cef_initialize, before the factories.
  long initAt = TJournal::Find("cef_initialize ");
  long schemeAt = TJournal::Find("add_custom_scheme vtest standard=1 local=0 display_isolated=0");
  long factoryAt = TJournal::Find("cef_register_scheme_handler_factory vtest host=");
  EXPECT_GE(schemeAt, 0);
  EXPECT_GT(factoryAt, schemeAt);
  EXPECT_GE(initAt, 0);
}

TEST(BrowserEngineStart, BrowserIsCreatedWithTheControlsWindowAndSettings) {
  TTestWindow w;
  w.Crm->Handle();
  ASSERT_TRUE(w.Crm->Browser());
  EXPECT_NE(w.Crm->BrowserWindowHandle(), CefNoBrowserWindow());
  EXPECT_EQ(GetParent(w.Crm->BrowserWindowHandle()), w.Crm->Handle());
  auto create = TJournal::Matching("cef_browser_create_sync ");
  ASSERT_FALSE(create.empty());
  const std::string& line = create.back();
  EXPECT_NE(line.find("settings_size=" + std::to_string(sizeof(cef_browser_settings_t)) + " "),
            std::string::npos);
#if defined(__i386__)
  EXPECT_NE(line.find("settings_size=168 "), std::string::npos) << line;
#endif
  // Every browser setting is left at the engine's default, so the neighbouring release, which
  // lacks one of them, reads the same record.
  EXPECT_NE(line.find(" settings_defaults=1 "), std::string::npos) << line;
  EXPECT_NE(line.find("style=0x56010000"), std::string::npos) << line;
  EXPECT_NE(line.find(" x=0 y=0 "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "url=") << "the browser starts with an empty address: " << line;

  // A resize moves the browser window to the new client area.
  w.Form->SetBounds(0, 0, 500, 300);
  RECT crmRect, browserRect;
  GetClientRect(w.Crm->Handle(), &crmRect);
  GetClientRect(w.Crm->BrowserWindowHandle(), &browserRect);
  EXPECT_EQ(browserRect.right, crmRect.right);
  EXPECT_EQ(browserRect.bottom, crmRect.bottom);
}

// Loaded makes the control's window, and so the browser, whether or not a default address is
// set, and loads only an address that is set: with none, the owner's first load is the
// browser's first.
TEST(BrowserControl, LoadedMakesTheBrowserAndLoadsOnlyADefaultAddress) {
  struct TCase {
    const char16_t* DefaultUrl;
    int Loads;
  } cases[] = {{u"", 0}, {u"about:blank", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Loads);
    TTestWindow w;
    const size_t before = TJournal::Matching("load_url main ").size();
    w.Crm->DefaultUrl = c.DefaultUrl;
    w.Crm->Loaded();
    ASSERT_TRUE(w.Crm->Browser()) << "no browser after Loaded";
    EXPECT_EQ(TJournal::Matching("load_url main ").size() - before, static_cast<size_t>(c.Loads));
  }
}

TEST(BrowserControl, ClaimsEverySpecialKeyButTheArrows) {
  TTestWindow w;
  struct TRow {
    WPARAM Key;
    bool Claimed;
  } rows[] = {{VK_LEFT, false}, {VK_UP, false},    {VK_RIGHT, false}, {VK_DOWN, false},
              {VK_TAB, true},   {VK_RETURN, true}, {VK_ESCAPE, true}, {VK_F5, true}};
  for (const TRow& row : rows) {
    MSG m{};
    m.hwnd = w.Crm->Handle();
    m.message = WM_KEYDOWN;
    m.wParam = row.Key;
    LRESULT code = SendMessageA(w.Crm->Handle(), WM_GETDLGCODE, row.Key, reinterpret_cast<LPARAM>(&m));
    EXPECT_TRUE(code & DLGC_WANTARROWS) << row.Key;
    EXPECT_EQ((code & DLGC_WANTMESSAGE) != 0, row.Claimed) << row.Key;
  }
}

// ---- pump ---------------------------------------------------------------------------------

TEST(BrowserPump, OneEngineCallPerTickOnlyWhileAClientLives) {
  ASSERT_EQ(CefLiveClientCount(), 0);
  EXPECT_FALSE(CefPumpTimerRunning());
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_PUMP", "1");
  size_t before = TJournal::Count("] cef_do_message_loop_work");
  PumpFor(200);
  EXPECT_EQ(TJournal::Count("] cef_do_message_loop_work"), before) << "pumped with no client alive";
  {
    TTestWindow w;
    EXPECT_TRUE(CefPumpTimerRunning());
    // Our own loop, counting the pump timer's ticks as they are dispatched.
    size_t start = TJournal::Count("] cef_do_message_loop_work");
    int ticks = 0;
    DWORD until = GetTickCount() + 500;
    while (GetTickCount() < until) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_TIMER && msg.hwnd == nullptr) ++ticks;
        DispatchMessageA(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    size_t calls = TJournal::Count("] cef_do_message_loop_work") - start;
    EXPECT_GT(ticks, 5);
    EXPECT_EQ(calls, static_cast<size_t>(ticks));
  }
  // The client goes when the engine, too, has let go of it; then the timer stops.
  EXPECT_TRUE(PumpUntil([] { return CefLiveClientCount() == 0; }, 5000));
  EXPECT_FALSE(CefPumpTimerRunning());
  before = TJournal::Count("] cef_do_message_loop_work");
  PumpFor(200);
  EXPECT_EQ(TJournal::Count("] cef_do_message_loop_work"), before);
  SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL_PUMP", nullptr);
}

TEST(BrowserPump, PagesKeepLoadingInsideAModalLoop) {
  TTestWindow w;
  w.Crm->Handle();
  bool inBox = false;
  std::atomic<bool> loadedInBox{false};
  w.Crm->OnLoadEnd = [&](TCustomChromium*, const ICefBrowser&, const ICefFrame& f, int, bool&) {
    if (f.IsMain() && inBox) loadedInBox = true;
  };
  // The box is closed as a user would: once the page has loaded, or after 10 s at the latest.
  TBoxWatcher watcher(0);
  std::atomic<bool> boxSeen{false};
  watcher.OnBox = [&](HWND) {
    boxSeen = true;
    for (int i = 0; i < 1000 && !loadedInBox; ++i) Sleep(10);
  };
  w.Crm->Load(Server().Url("/second"));
  inBox = true;
  MessageBoxA(w.Form->Handle(), "waiting", "Velmora", MB_OK);
  inBox = false;
  EXPECT_TRUE(boxSeen.load());
  EXPECT_TRUE(loadedInBox) << "the page did not load while the message box was open";
}

namespace {
// Stands in the entry-point table for the engine's pump call: counts the calls and how deep
// they nest, can run something inside one, and passes on to the engine.
cef_do_message_loop_work_fn GEngineWork = nullptr;
int GWorkCalls = 0, GWorkDepth = 0, GWorkDeepest = 0;
std::function<void()> GInsideWork;

void CEF_EXPORT_CALL CountingWork() {
  ++GWorkCalls;
  GWorkDeepest = std::max(GWorkDeepest, ++GWorkDepth);
  struct TLeave {
    ~TLeave() { --GWorkDepth; }
  } leave;
  if (GInsideWork) {
    std::function<void()> inside = std::move(GInsideWork);
    GInsideWork = nullptr;
    inside();
  }
  GEngineWork();
}
}  // namespace

TEST(BrowserPump, ACallersModalLoopIsPumpedUntilItEnds) {
  // No client lives, so the regular pump is off and every call here is the loop's own.
  ASSERT_TRUE(PumpUntil([] { return CefLiveClientCount() == 0; }, 5000));
  ASSERT_FALSE(CefPumpTimerRunning());
  GEngineWork = CefApi.cef_do_message_loop_work;
  CefApi.cef_do_message_loop_work = &CountingWork;
  struct TRestore {
    ~TRestore() { CefApi.cef_do_message_loop_work = GEngineWork; }
  } restore;
  GWorkCalls = GWorkDepth = GWorkDeepest = 0;

  PumpBrowserEngineDuring([] { EXPECT_TRUE(PumpUntil([] { return GWorkCalls >= 5; }, 10000)); });
  EXPECT_GE(GWorkCalls, 5);
  EXPECT_EQ(GWorkDeepest, 1);
  // The pump ends with the loop.
  const int after = GWorkCalls;
  PumpFor(200);
  EXPECT_EQ(GWorkCalls, after);

  // A loop opened inside a tick (a second dialog) is pumped by its own timer while the
  // outer tick waits for it: pumping nests one level per loop, never deeper.
  bool innerDone = false;
  GWorkDeepest = 0;
  GInsideWork = [&innerDone] {
    PumpBrowserEngineDuring([] {
      const int start = GWorkCalls;
      EXPECT_TRUE(PumpUntil([start] { return GWorkCalls >= start + 5; }, 10000));
    });
    innerDone = true;
  };
  PumpBrowserEngineDuring([&innerDone] {
    EXPECT_TRUE(PumpUntil([&innerDone] { return innerDone; }, 20000));
    const int start = GWorkCalls;
    EXPECT_TRUE(PumpUntil([start] { return GWorkCalls >= start + 2; }, 10000))
        << "the outer loop is pumped again";
  });
  EXPECT_TRUE(innerDone);
  EXPECT_EQ(GWorkDeepest, 2);

  // A failing tick is reported at the callback boundary and the ticks go on.
  GReported.clear();
  GInsideWork = [] { throw std::runtime_error("tick failed"); };
  PumpBrowserEngineDuring([] {
    EXPECT_TRUE(PumpUntil([] { return !GReported.empty(); }, 10000));
    const int start = GWorkCalls;
    EXPECT_TRUE(PumpUntil([start] { return GWorkCalls >= start + 2; }, 10000));
  });
  EXPECT_EQ(GReported, std::vector<std::string>{"tick failed"});
  GReported.clear();
  EXPECT_EQ(GWorkDepth, 0);
}

// Closes the box titled "Velmora modal test" from inside its own loop (a thread timer).
bool GBoxClosed = false;
void CALLBACK CloseTestBox(HWND, UINT, UINT_PTR, DWORD) {
  if (HWND box = FindWindowA("#32770", "Velmora modal test")) {
    GBoxClosed = true;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
}

TEST(BrowserPump, EveryModalLoopTellsTheEngineAndIsPumpedInside) {
  ASSERT_TRUE(PumpUntil([] { return CefLiveClientCount() == 0; }, 5000));
  GEngineWork = CefApi.cef_do_message_loop_work;
  CefApi.cef_do_message_loop_work = &CountingWork;
  struct TRestore {
    ~TRestore() { CefApi.cef_do_message_loop_work = GEngineWork; }
  } restore;
  GWorkCalls = 0;
  const size_t marked = TJournal::Count("cef_set_osmodal_loop 1 depth=1");
  const size_t unmarked = TJournal::Count("cef_set_osmodal_loop 0 depth=0");
  bool toldFirst = false;
  RunModalLoop([&] {
    toldFirst = TJournal::Count("cef_set_osmodal_loop 1 depth=1") == marked + 1;
    EXPECT_TRUE(PumpUntil([] { return GWorkCalls >= 3; }, 10000)) << "the engine is not pumped in the loop";
  });
  EXPECT_TRUE(toldFirst) << "the engine was not told before the loop";
  EXPECT_EQ(TJournal::Count("cef_set_osmodal_loop 0 depth=0"), unmarked + 1);

  // A box asked for on another thread is not opened there: it is shown on the main thread,
  // through the same loop.
  int answer = -1;
  std::thread worker(
      [&answer] { answer = ModalMessageBox(nullptr, "from a worker", "Velmora modal test", MB_OK); });
  worker.join();
  EXPECT_EQ(answer, 0);
  GBoxClosed = false;
  UINT_PTR timer = SetTimer(nullptr, 0, 50, &CloseTestBox);
  EXPECT_TRUE(PumpUntil([] { return GBoxClosed; }, 10000)) << "the box never came to the main thread";
  KillTimer(nullptr, timer);
  EXPECT_EQ(TJournal::Count("cef_set_osmodal_loop 1 depth=1"), marked + 2);
  EXPECT_TRUE(
      PumpUntil([&] { return TJournal::Count("cef_set_osmodal_loop 0 depth=0") == unmarked + 2; }, 5000));
}

// ---- events -------------------------------------------------------------------------------

TEST(BrowserEvents, MainFrameAndSubFrameLoadsReachTheControl) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/")));
  ASSERT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "end" && !e.MainFrame; }));
  ASSERT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "title"; }));
  std::string home = Utf8(Server().Url("/"));
  EXPECT_TRUE(w.Has([](const TEvent& e) { return e.Kind == "start" && e.OwnBrowser && e.MainFrame; }));
  EXPECT_TRUE(w.Has(
      [](const TEvent& e) { return e.Kind == "end" && e.OwnBrowser && e.MainFrame && e.Number == 200; }));
  EXPECT_TRUE(w.Has(
      [&](const TEvent& e) { return e.Kind == "address" && e.OwnBrowser && e.MainFrame && e.Text == home; }));
  EXPECT_TRUE(
      w.Has([](const TEvent& e) { return e.Kind == "title" && e.OwnBrowser && e.Text == "Home Page"; }));
  // The iframe: its own load events, same browser, not the main frame.
  EXPECT_TRUE(w.Has([](const TEvent& e) { return e.Kind == "start" && e.OwnBrowser && !e.MainFrame; }));
  EXPECT_TRUE(w.Has(
      [](const TEvent& e) { return e.Kind == "end" && e.OwnBrowser && !e.MainFrame && e.Number == 200; }));
  EXPECT_FALSE(w.Has([](const TEvent& e) { return !e.OwnBrowser; }));
}

TEST(BrowserEvents, MouseOverALinkAndRightClickReachTheControl) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/")));
  std::string second = Utf8(Server().Url("/second"));
  int x = 0, y = 0;
  ASSERT_TRUE(PumpUntil([&] { return FindLink(second, x, y); }, 5000)) << "no link in the layout";
  HWND view = w.Crm->BrowserWindowHandle();
  PostMessageA(view, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  ASSERT_TRUE(w.WaitFor([&](const TEvent& e) {
    return e.Kind == "status" && e.Number == STATUSTYPE_MOUSEOVER_URL && e.Text == second;
  }));
  EXPECT_TRUE(w.Has([](const TEvent& e) { return e.Kind == "status" && e.OwnBrowser; }));

  PostMessageA(view, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
  PostMessageA(view, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
  ASSERT_TRUE(w.WaitFor([&](const TEvent& e) { return e.Kind == "menu"; }));
  EXPECT_TRUE(w.Has([&](const TEvent& e) { return e.Kind == "menu" && e.OwnBrowser && e.Text == second; }));
  // Our Result went to the engine as 1: it showed no menu.
  EXPECT_TRUE(PumpUntil([] { return TJournal::Count("event on_before_menu result=1") > 0; }, 3000));
  EXPECT_EQ(TJournal::Count("menu shown"), 0u);
}

TEST(BrowserEvents, PopUpEventsReachTheSameControlAsAnotherBrowser) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/")));
  std::string popup = Utf8(Server().Url("/popup"));
  int x = 0, y = 0;
  ASSERT_TRUE(PumpUntil([&] { return FindLink(popup, x, y); }, 5000));
  HWND view = w.Crm->BrowserWindowHandle();
  PostMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageA(view, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  ASSERT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "end" && !e.OwnBrowser; }));
  ASSERT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "title" && !e.OwnBrowser; }));
  EXPECT_TRUE(
      w.Has([](const TEvent& e) { return e.Kind == "start" && !e.OwnBrowser && e.MainFrame && e.Popup; }));
  EXPECT_TRUE(
      w.Has([](const TEvent& e) { return e.Kind == "title" && !e.OwnBrowser && e.Text == "Popup Page"; }));
  // The pop-up did not change what the control's own browser reports.
  EXPECT_FALSE(
      w.Has([](const TEvent& e) { return e.Kind == "title" && e.OwnBrowser && e.Text == "Popup Page"; }));
  // The user closes the pop-up; it reports its close to the same control.
  ASSERT_TRUE(IsWindow(w.OtherWindow));
  EXPECT_EQ(GetParent(w.OtherWindow), nullptr);  // a top-level window of its own
  SendMessageA(w.OtherWindow, WM_CLOSE, 0, 0);
  EXPECT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "close" && !e.OwnBrowser; }));
}

TEST(BrowserEvents, CredentialsGoToTheServerOnlyWhenTheHandlerAgrees) {
  struct TRow {
    const char* Name;
    bool Give;
    const char* Title;
  } rows[] = {{"refused", false, "Denied"}, {"given", true, "Welcome"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTestWindow w;
    w.GiveCredentials = row.Give;
    ASSERT_TRUE(w.LoadAndWait(Server().Url("/auth")));
    ASSERT_TRUE(w.WaitFor([&](const TEvent& e) { return e.Kind == "title" && e.Text == row.Title; }));
    auto auth = w.Of("auth");
    ASSERT_FALSE(auth.empty());
    EXPECT_TRUE(auth[0].OwnBrowser);
    EXPECT_EQ(auth[0].Text, "vrealm");
  }
}

TEST(BrowserEvents, AnExceptionInAnEventHandlerIsCaughtAtTheCallbackBoundary) {
  TTestWindow w;
  GReported.clear();
  w.Crm->OnTitleChange = [](TCustomChromium*, const ICefBrowser&, const UString&, bool&) {
    throw std::runtime_error("title handler failed");
  };
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/second")));
  ASSERT_TRUE(PumpUntil([] { return !GReported.empty(); }, 5000));
  EXPECT_EQ(GReported[0], "title handler failed");
  // The engine carries on: the next load still reports.
  EXPECT_TRUE(w.LoadAndWait(Server().Url("/frame")));
}

// ---- scheme handlers ----------------------------------------------------------------------

TEST(BrowserScheme, MainThreadHandlerRunsOnTheMainThreadWhileTheEngineThreadWaits) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(u"vtest://page/"));
  ASSERT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "title" && e.Text == "Scheme Page"; }));
  auto calls = GMainRecord.Snapshot();
  ASSERT_GE(calls.size(), 3u);
  DWORD main = GetCurrentThreadId();
  for (auto& [op, thread] : calls)
    if (op.rfind("Cancel", 0) != 0) {
      EXPECT_EQ(thread, main) << op;
    }
  // Journal order: the engine's thread asks, the handler runs on the main thread, and only
  // then does the engine's thread report the answer.
  long create = TJournal::Find("scheme create vtest url=vtest://page/");
  ASSERT_GE(create, 0);
  auto lines = TJournal::Lines();
  DWORD io = TJournal::ThreadId(lines[create]);
  EXPECT_EQ(TJournal::ThreadTag(lines[create]), "io");
  EXPECT_NE(io, main);
  struct TStep {
    const char* Handler;
    const char* Engine;
  } steps[] = {{"handler ProcessRequest url=vtest://page/", "scheme process_request result=1"},
               {"handler GetResponseHeaders", "scheme get_response_headers status=200 mime=text/html"},
               {"handler ReadResponse", "scheme read_response bytes="}};
  long at = create;
  for (const TStep& s : steps) {
    long h = TJournal::Find(s.Handler, at);
    ASSERT_GT(h, at) << s.Handler;
    EXPECT_EQ(TJournal::ThreadId(lines[h]), main) << s.Handler;
    long e = TJournal::Find(s.Engine, h);
    ASSERT_GT(e, h) << s.Engine;
    EXPECT_EQ(TJournal::ThreadId(lines[e]), io) << s.Engine;
    at = e;
  }
}

TEST(BrowserScheme, EngineThreadHandlerRunsOnTheEnginesThread) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(u"vtestio://page/"));
  auto calls = GIoRecord.Snapshot();
  ASSERT_GE(calls.size(), 3u);
  for (auto& [op, thread] : calls) EXPECT_NE(thread, GetCurrentThreadId()) << op;
}

// ---- destruction --------------------------------------------------------------------------

TEST(BrowserDestruction, ParentWindowWillCloseComesFirstAndLaterCallbacksReachNothing) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/second")));
  int lateEvents = 0;
  w.Crm->OnBeforeClose = [&](TCustomChromium*, const ICefBrowser&) { ++lateEvents; };
  w.Crm->OnLoadEnd = [&](TCustomChromium*, const ICefBrowser&, const ICefFrame&, int, bool&) {
    ++lateEvents;
  };
  // A slow page is still on its way when the control goes.
  w.Crm->Load(Server().Url("/slow"));
  long mark = static_cast<long>(TJournal::Lines().size());
  delete w.Crm;  // the control goes while its window still exists
  w.Crm = nullptr;
  EXPECT_GE(TJournal::Find("parent_window_will_close", mark), 0);
  // When its window went, the engine found no handler to tell: the client had been
  // disconnected (compare the window-first case below, where the close is reported).
  EXPECT_EQ(TJournal::Find("event on_before_close", mark), -1);
  PumpFor(1500);  // past the slow page's answer
  EXPECT_EQ(lateEvents, 0);
  EXPECT_TRUE(PumpUntil([] { return CefLiveClientCount() == 0; }, 5000));
}

TEST(BrowserDestruction, WindowGoingFirstClosesTheBrowserWhileTheControlStillHears) {
  TTestWindow w;
  w.Crm->Handle();
  ASSERT_TRUE(w.Crm->Browser());
  long mark = static_cast<long>(TJournal::Lines().size());
  w.Form->DestroyHandle();  // the form's window goes before the objects
  EXPECT_FALSE(w.Crm->Browser());
  EXPECT_EQ(w.Crm->BrowserWindowHandle(), CefNoBrowserWindow());
  long pwwc = TJournal::Find("parent_window_will_close", mark);
  ASSERT_GE(pwwc, 0);
  EXPECT_GT(TJournal::Find("event on_before_close", mark), pwwc);
  EXPECT_EQ(w.Of("close").size(), 1u);  // the control object is still there to hear it
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  SetMainThread();
  Application.Initialize();
  TMainThread::Initialize();
  testing::AddGlobalTestEnvironment(new TEngineEnvironment());
  int result = RUN_ALL_TESTS();
  TMainThread::Shutdown();
  return result;
}
