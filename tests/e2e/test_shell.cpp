// End to end: the application shell. Start-up and exit order against the engine, the caption
// and loading state, refused menus and credentials, link targets in the status text, resizing
// and a start without the engine library.
#include <gtest/gtest.h>

#include "uE2E.h"

using namespace e2e;

namespace {

const std::string kBase = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT);

// A page whose body arrives in two packets with the connection held in between, so that a
// test can act while it is still loading; release() lets the rest go.
struct TSlowPage {
  HANDLE Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~TSlowPage() {
    SetEvent(Release);
    CloseHandle(Release);
  }
  TRoute Route(const std::string& title) {
    HANDLE ev = Release;
    return [ev, title](const TRequest&) {
      std::string body = "<html><head><title>" + title + "</title></head><body><p>slow page</p>" +
                         std::string(2000, ' ') + "<p>end</p></body></html>";
      TAnswer a = TAnswer::Html(body);
      std::string all = a.Packets[0];
      a.Packets = {all.substr(0, all.size() - 100), all.substr(all.size() - 100)};
      a.BeforePacket = [ev](size_t) { WaitForSingleObject(ev, 30000); };
      return a;
    };
  }
};

}  // namespace

TEST(Shell, StartsTheEngineFirstLoadsTheHomePageAndShutsDownInOrder) {
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  auto j = s.App->Journal();
  int init = s.WaitJournal("cef_initialize ");
  int browser = s.WaitJournal("cef_browser_create_sync ");
  int home = s.WaitJournal("load_url main url=" + kBase + "/$");
  ASSERT_GE(init, 0);
  ASSERT_GE(browser, 0);
  ASSERT_GE(home, 0);
  EXPECT_NE(s.App->Journal()[init].find("cache_path=cache "), std::string::npos) << s.App->Journal()[init];
  EXPECT_LT(init, browser) << "the engine is initialised before the window's browser exists";
  EXPECT_EQ(s.CountJournal("cef_initialize "), 1);
  EXPECT_EQ(s.CountJournal("add_custom_scheme dcef standard=1 local=0 display_isolated=0"), 1);
  EXPECT_GE(s.WaitJournal("event on_load_end frame=main status=200", home), 0);
  EXPECT_EQ(s.Service.RequestsFor("/").size(), 1u) << "the home page is asked for once";
  EXPECT_EQ(WindowText(s.Main), "Home");

  ASSERT_EQ(s.Exit(), 0);
  int closing = s.FindJournal("parent_window_will_close");
  int shutdown = s.FindJournal("cef_shutdown");
  int unloaded = s.FindJournal("library unloaded");
  ASSERT_GE(closing, 0);
  ASSERT_GE(shutdown, 0);
  ASSERT_GE(unloaded, 0);
  EXPECT_LT(closing, shutdown);
  EXPECT_LT(shutdown, unloaded);
  EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0);
  EXPECT_EQ(s.FindJournal(R"(\[ref\] still held)"), -1);
  EXPECT_EQ(s.FindJournal(R"(\[error\])"), -1);
}

TEST(Shell, CaptionFollowsTheOwnPageTitleAndNotAPopups) {
  TSession s;
  TSlowPage popup;
  s.Service.Route("/popup", popup.Route("Popup Page"));
  s.Service.Route("/next", [](const TRequest&) {
    return TAnswer::Html("<html><head><title>首页 Next</title></head><body>next</body></html>");
  });
  ASSERT_TRUE(
      s.Launch(R"(<html><head><title>Home</title></head><body>)"
               R"(<a href="/popup" target="_blank">open popup</a> <a href="/next">next</a></body></html>)"));
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "Home"; }, 5000));
  HWND reload = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (reload = s.Button("R")) != nullptr; }, 5000));

  TLink link;
  ASSERT_TRUE(s.WaitLink("/popup", link));
  int at = s.JournalSize();
  s.Click(link);
  ASSERT_GE(s.WaitJournal("popup created", at), 0);
  ASSERT_GE(s.WaitJournal("event on_load_start frame=main url=" + kBase + "/popup", at), 0);
  // The pop-up's main frame is loading; the window's own page is not.
  Sleep(300);
  EXPECT_EQ(ControlText(reload), "R");
  SetEvent(popup.Release);
  ASSERT_GE(s.WaitJournal("event on_title_change title=Popup Page", at), 0);
  Sleep(200);
  EXPECT_EQ(WindowText(s.Main), "Home");
  EXPECT_EQ(ControlText(reload), "R");

  // The own page's title, converted to the ANSI code page.
  ASSERT_TRUE(s.WaitLink("/next", link));
  s.Click(link);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == Ansi("首页 Next"); }, 10000))
      << WindowText(s.Main);
}

// The window's loading state follows its page's main frame alone. The engine ends a page's
// load only once every frame of it has loaded, so a frame that loads quickly ends its own load
// while the page, with another frame held, still loads: the window stays loading until the
// held frame and then the page have ended.
TEST(Shell, SubFrameLoadLeavesTheLoadingStateAlone) {
  TSession s;
  TSlowPage frame;
  s.Service.Route("/frame", frame.Route("Frame"));
  s.Service.Route("/quick", [](const TRequest&) {
    return TAnswer::Html("<html><head><title>Quick</title></head><body>quick</body></html>");
  });
  s.Service.Route("/framed", [](const TRequest&) {
    return TAnswer::Html(R"(<html><head><title>Framed</title></head><body><p>outer</p>)"
                         R"(<iframe src="/quick"></iframe><iframe src="/frame"></iframe></body></html>)");
  });
  ASSERT_TRUE(s.Launch()) << s.Why;
  ASSERT_TRUE(WaitUntil([&] { return s.Button("R") != nullptr; }, 5000));
  int at = s.JournalSize();
  s.Navigate(kBase + "/framed");
  ASSERT_GE(s.WaitJournal("event on_load_end frame=sub status=200 url=" + kBase + "/quick$", at), 0)
      << s.JournalTail();
  ASSERT_GE(s.WaitJournal("event on_load_start frame=sub url=" + kBase + "/frame$", at), 0)
      << s.JournalTail();
  // The quick frame has ended its load and the held one has not: the page still loads.
  Sleep(300);
  EXPECT_EQ(s.FindJournal("event on_load_end frame=main status=200 url=" + kBase + "/framed$", at), -1)
      << s.JournalTail();
  EXPECT_NE(s.Button("X"), nullptr) << "the window stopped loading at a frame's end";
  SetEvent(frame.Release);
  const int subEnd = s.WaitJournal("event on_load_end frame=sub status=200 url=" + kBase + "/frame$", at);
  const int mainEnd = s.WaitJournal("event on_load_end frame=main status=200 url=" + kBase + "/framed$", at);
  ASSERT_GE(subEnd, 0) << s.JournalTail();
  ASSERT_GE(mainEnd, 0) << s.JournalTail();
  EXPECT_GT(mainEnd, subEnd) << "the page ended before its held frame";
  EXPECT_TRUE(WaitUntil([&] { return s.Button("R") != nullptr; }, 5000))
      << "the page's end ended the loading";
  EXPECT_EQ(WindowText(s.Main), "Framed");
}

TEST(Shell, RightClickShowsNoMenu) {
  TSession s;
  ASSERT_TRUE(
      s.Launch(R"(<html><head><title>Home</title></head><body><a href="/x">a link</a></body></html>)"))
      << s.Why;
  TLink link;
  ASSERT_TRUE(s.WaitLink("/x", link));
  int at = s.JournalSize();
  s.RightClick(link);
  ASSERT_GE(s.WaitJournal("event on_before_menu result=1", at), 0);
  // Away from the link too.
  s.App->Journal();
  PostMessageA(s.Browser, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(link.X + link.W + 40, link.Y + 200));
  PostMessageA(s.Browser, WM_RBUTTONUP, 0, MAKELPARAM(link.X + link.W + 40, link.Y + 200));
  EXPECT_TRUE(WaitUntil([&] { return s.CountJournal("event on_before_menu result=1", at) == 2; }, 5000));
  Sleep(300);
  EXPECT_EQ(s.FindJournal("menu shown", at), -1);
  for (HWND w : TopLevelWindows(s.App->ProcessId(), true))
    EXPECT_NE(ClassNameOf(w), "#32768") << "a menu is open";
}

TEST(Shell, AuthenticationIsRefusedWithoutAPrompt) {
  TSession s;
  s.Service.Route("/secret", [](const TRequest&) {
    return TAnswer::Html("<html><head><title>Denied</title></head><body>401 body</body></html>", 401,
                         "WWW-Authenticate: Basic realm=\"vendor\"\r\n");
  });
  ASSERT_TRUE(s.Launch()) << s.Why;
  int at = s.JournalSize();
  s.Navigate(kBase + "/secret");
  ASSERT_GE(s.WaitJournal("event get_auth_credentials result=0", at), 0);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "Denied"; }, 5000)) << "the 401 page is shown";
  Sleep(300);
  auto asked = s.Service.RequestsFor("/secret");
  ASSERT_EQ(asked.size(), 1u) << "no second attempt with credentials";
  EXPECT_EQ(asked[0].Headers.count("authorization"), 0u);
  for (HWND w : TopLevelWindows(s.App->ProcessId(), true))
    EXPECT_NE(ClassNameOf(w), "#32770") << WindowText(w);
}

TEST(Shell, LinkUnderTheMouseGoesToTheStatusText) {
  TSession s;
  ASSERT_TRUE(s.Launch(R"(<html><head><title>Home</title></head><body><p>text</p>)"
                       R"(<a href="/target/page?x=1">target</a></body></html>)"));
  HWND bar = s.Status();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(IsWindowVisible(bar)) << "the status bar stays hidden";
  TLink link;
  ASSERT_TRUE(s.WaitLink("/target/page?x=1", link));
  PostMessageA(s.Browser, WM_MOUSEMOVE, 0, link.Center());
  EXPECT_TRUE(WaitUntil([&] { return s.StatusText() == kBase + "/target/page?x=1"; }, 5000))
      << s.StatusText();
  // Leaving the link empties it again.
  PostMessageA(s.Browser, WM_MOUSEMOVE, 0, MAKELPARAM(link.X + link.W + 200, link.Y + 300));
  EXPECT_TRUE(WaitUntil([&] { return s.StatusText().empty(); }, 5000)) << s.StatusText();
}

TEST(Shell, ResizeStopsALoadInProgressAndReloadsAFinishedPage) {
  TSession s;
  TSlowPage slow;
  s.Service.Route("/slow", slow.Route("Slow"));
  ASSERT_TRUE(s.Launch()) << s.Why;
  // Start-up's own size changes came before the browser or found nothing to do.
  EXPECT_EQ(s.FindJournal("\\] (stop_load|reload)$"), -1);

  int at = s.JournalSize();
  s.Navigate(kBase + "/slow");
  ASSERT_GE(s.WaitJournal("event on_load_start frame=main url=" + kBase + "/slow", at), 0);
  ASSERT_TRUE(WaitUntil([&] { return s.Button("X") != nullptr; }, 5000)) << "the page is loading";
  at = s.JournalSize();
  SetWindowPos(s.Main, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GE(s.WaitJournal("\\] stop_load$", at), 0);
  EXPECT_TRUE(WaitUntil([&] { return s.Button("R") != nullptr; }, 5000)) << "the load ended";
  EXPECT_EQ(s.FindJournal("\\] reload$", at), -1);
  SetEvent(slow.Release);

  // A finished page is loaded again. The home page now ends a moment after it has started, and
  // its own end is waited for by its URL: the load given up above may have ended with status
  // 200 too (it had its answer), and a resize before the home page's end would stop it.
  s.Service.Route("/", [](const TRequest&) {
    TAnswer a = TAnswer::Html("<html><head><title>Home</title></head><body>home" + std::string(2000, ' ') +
                              "</body></html>");
    const std::string all = a.Packets[0];
    a.Packets = {all.substr(0, all.size() - 100), all.substr(all.size() - 100)};
    a.PauseMs = 1000;
    return a;
  });
  at = s.JournalSize();
  s.Navigate(kBase + "/");
  ASSERT_GE(s.WaitJournal("event on_load_end frame=main status=200 url=" + kBase + "/$", at), 0)
      << s.JournalTail();
  ASSERT_TRUE(WaitUntil([&] { return s.Service.RequestsFor("/").size() == 2; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return s.Button("R") != nullptr; }, 5000));
  at = s.JournalSize();
  SetWindowPos(s.Main, nullptr, 0, 0, 800, 560, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GE(s.WaitJournal("\\] reload$", at), 0);
  EXPECT_TRUE(s.Service.WaitForRequests("/", 3, 5000)) << "the reload asks the service again";
  EXPECT_EQ(s.FindJournal("\\] stop_load$", at), -1);
  // The browser window follows the control's new size.
  RECT main{}, view{};
  GetClientRect(s.Main, &main);
  GetClientRect(s.Browser, &view);
  EXPECT_TRUE(WaitUntil(
      [&] {
        GetClientRect(s.Main, &main);
        GetClientRect(s.Browser, &view);
        return view.right == main.right && view.bottom == main.bottom;
      },
      3000))
      << view.right << "x" << view.bottom << " in " << main.right << "x" << main.bottom;
}

TEST(Shell, WithoutTheEngineLibraryTheSystemMessageIsShownAndNoWindow) {
  TSession s(/*withoutEngine=*/true);
  ASSERT_TRUE(s.App->Start());
  HWND box = WaitMessageBox(s.App->ProcessId(), "", 20000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), SystemMessage(ERROR_MOD_NOT_FOUND));
  for (HWND w : TopLevelWindows(s.App->ProcessId(), false)) EXPECT_NE(ClassNameOf(w), "TMainForm");
  ClickButton(box, IDOK);
  EXPECT_EQ(s.App->WaitExit(10000), 1);
  EXPECT_FALSE(FileExists(s.App->JournalPath())) << "no engine ran";
}
