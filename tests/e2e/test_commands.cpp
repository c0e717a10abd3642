// End to end: the browser commands, driven through the main window's hidden buttons, its menu
// commands and its address box, observed through the buttons' states and the engine's journal.
#include <gtest/gtest.h>

#include "uE2E.h"

using namespace e2e;

namespace {

// The service's loopback address. Navigations and journal patterns below are built from it.
const std::string kBase = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT);

// Menu command identifiers of the program's main menu.
constexpr int kPrint = 1001, kExit = 1002, kGetSource = 1010, kGetText = 1011, kExecuteJS = 1012,
              kZoomIn = 1013, kZoomOut = 1014, kZoomReset = 1015, kShowDevTools = 1016, kFileScheme = 1018,
              kHookDom = 1019;

// The title becomes the main window's caption, which the tests below wait on.
std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Only angle brackets are replaced, while ampersands and quotes stay: "a < b && c" becomes "a &lt;
// b && c". This matches what the source view produces.
std::string Escaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The text of the developer tools window's source box: the page source as the engine holds it.
std::string DevToolsSource(const TSession& s) {
  // Polls for up to 5 s for the program's top-level window of that class. If it never shows, a
  // readable placeholder is returned so the failing comparison says what was missing.
  HWND tools = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : TopLevelWindows(s.App->ProcessId(), true))
          if (ClassNameOf(w) == "VelmoraEngineDevTools") return (tools = w) != nullptr;
        return false;
      },
      5000);
  if (!tools) return "<no dev tools window>";
  // The source box is the first Edit control below the developer tools window.
  HWND box = FindDescendant(tools, "Edit");
  return box ? ControlText(box) : "<no source box>";
}

}  // namespace

TEST(Commands, HistoryButtonsFollowThePositionInTheHistory) {
  TSession s;
  // Each page is titled with its own path and links to /p3. The path is captured by value because
  // the route outlives this loop iteration.
  for (std::string p : {"/p2", "/p3"})
    s.Service.Route(p, [p](const TRequest&) { return TAnswer::Html(Page(p, "<a href=\"/p3\">on</a>")); });
  ASSERT_TRUE(s.Launch(Page("Home", "<a href=\"/p2\">on</a>"))) << s.Why;
  HWND prev = s.Button("<-"), next = s.Button("->");
  ASSERT_NE(prev, nullptr);
  ASSERT_NE(next, nullptr);
  // Prev and Next are the states the "<-" and "->" buttons must reach after the step.
  struct TStep {
    const char* What;
    std::function<void()> Act;
    const char* Title;
    bool Prev, Next;
  };
  // Shared by the link steps and filled by WaitLink with the link's on-screen position.
  TLink link;
  const std::vector<TStep> steps = {
      {"start of the history", [] {}, "Home", false, false},
      {"follow a link",
       [&] {
         ASSERT_TRUE(s.WaitLink("/p2", link));
         s.Click(link);
       },
       "/p2", true, false},
      {"follow another",
       [&] {
         ASSERT_TRUE(s.WaitLink("/p3", link));
         s.Click(link);
       },
       "/p3", true, false},
      {"back", [&] { PostMessageA(prev, BM_CLICK, 0, 0); }, "/p2", true, true},
      {"back again", [&] { PostMessageA(prev, BM_CLICK, 0, 0); }, "Home", false, true},
      {"forward", [&] { PostMessageA(next, BM_CLICK, 0, 0); }, "/p2", true, true},
  };
  // The caption is checked before the buttons because the button states may settle after the title
  // changes.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.What);
    step.Act();
    EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == step.Title; }, 8000)) << WindowText(s.Main);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return (IsWindowEnabled(prev) != 0) == step.Prev && (IsWindowEnabled(next) != 0) == step.Next;
        },
        3000))
        << "prev " << IsWindowEnabled(prev) << " next " << IsWindowEnabled(next);
  }
  // Three history clicks must give exactly three engine calls: two back and one forward.
  EXPECT_EQ(s.CountJournal("\\] go_back$"), 2);
  EXPECT_EQ(s.CountJournal("\\] go_forward$"), 1);
}

// Home, go-to and the script check, each as the user would reach it: the "H" button loads the
// control's default address (the home page), the address box's ">" button loads the box's
// text, and the menu command runs its script in the main frame.
TEST(Commands, HomeGoToAndScriptEachDoTheirOwnWork) {
  TSession s;
  s.Service.Route("/elsewhere", [](const TRequest&) { return TAnswer::Html(Page("Elsewhere", "away")); });
  s.Service.Route("/typed", [](const TRequest&) { return TAnswer::Html(Page("Typed", "typed")); });
  ASSERT_TRUE(s.Launch()) << s.Why;
  HWND box = s.Address();
  ASSERT_NE(box, nullptr);
  const std::string typed = kBase + "/typed";
  struct TCase {
    const char* What;
    std::function<void()> Before;  // puts the page or the address box where the case needs it
    std::function<void()> Act;
    std::string Journal;  // the engine call it makes
    const char* Title;    // the page shown afterwards ("" where the page stays)
  };
  // BM_CLICK is posted, so the click runs later in the program's own loop.
  auto click = [&](const char* caption) {
    HWND button = s.Button(caption);
    ASSERT_NE(button, nullptr) << caption;
    PostMessageA(button, BM_CLICK, 0, 0);
  };
  // Leaves the home page first, so the "H" case shows its effect as the caption going back to
  // "Home".
  auto away = [&] {
    s.Navigate(kBase + "/elsewhere");
    ASSERT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "Elsewhere"; }, 8000)) << WindowText(s.Main);
  };
  const TCase cases[] = {
      {"H loads the default page", away, [&] { click("H"); }, "load_url main url=" + kBase + "/$", "Home"},
      {"> loads the address box's text",
       [&] {
         away();
         // Sets the box's text directly, without keystrokes, before ">" reads it.
         SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
       },
       [&] { click(">"); }, "load_url main url=" + typed + "$", "Typed"},
      {"command 1012 runs its script", [] {}, [&] { s.Command(kExecuteJS); },
       R"(execute_java_script code=alert\('JavaScript execute works!'\); url=about:blank line=0$)", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Before();
    // Counting from the journal size taken before the action ignores earlier lines. CountJournal
    // == 1 then proves the action made exactly one engine call.
    const int at = s.JournalSize();
    c.Act();
    EXPECT_GE(s.WaitJournal(c.Journal, at), 0) << s.JournalTail();
    EXPECT_EQ(s.CountJournal(c.Journal, at), 1);
    // An empty title marks the script case, where the page stays as it is.
    if (*c.Title) {
      EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == c.Title; }, 8000)) << WindowText(s.Main);
    }
  }
}

TEST(Commands, ReloadButtonStopsALoadAndOtherwiseReloads) {
  TSession s;
  // A manual-reset event, created unsignalled. The slow page's last packet waits on it for up to
  // 30 s, so the load stays in progress until SetEvent.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s.Service.Route("/slow", [release](const TRequest&) {
    // The body of 3000 characters is split so the last 500 bytes are held back. The first packet
    // starts the load, and the second is delayed by BeforePacket.
    TAnswer a = TAnswer::Html(Page("Slow", std::string(3000, 'x')));
    std::string all = a.Packets[0];
    a.Packets = {all.substr(0, all.size() - 500), all.substr(all.size() - 500)};
    a.BeforePacket = [release](size_t) { WaitForSingleObject(release, 30000); };
    return a;
  });
  ASSERT_TRUE(s.Launch()) << s.Why;
  HWND reload = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (reload = s.Button("R")) != nullptr; }, 5000));

  s.Navigate(kBase + "/slow");
  // While a load runs, the reload button's caption reads "X" and the button acts as stop.
  EXPECT_TRUE(WaitUntil([&] { return ControlText(reload) == "X"; }, 5000)) << ControlText(reload);
  int at = s.JournalSize();
  PostMessageA(reload, BM_CLICK, 0, 0);
  EXPECT_GE(s.WaitJournal("\\] stop_load$", at), 0);
  EXPECT_TRUE(WaitUntil([&] { return ControlText(reload) == "R"; }, 5000)) << ControlText(reload);
  // Stopping must not also reload.
  EXPECT_EQ(s.FindJournal("\\] reload$", at), -1);
  // Lets the held packet go so the service's answer can finish.
  SetEvent(release);

  s.Navigate(kBase + "/");
  // The second request for "/" is this navigation; the first was made at launch.
  ASSERT_TRUE(s.Service.WaitForRequests("/", 2, 5000));
  // The search starts at the last line already written, so the load end of this navigation is
  // found.
  ASSERT_GE(s.WaitJournal("event on_load_end frame=main status=200", s.JournalSize() - 1), 0);
  EXPECT_TRUE(WaitUntil([&] { return ControlText(reload) == "R"; }, 5000));
  at = s.JournalSize();
  PostMessageA(reload, BM_CLICK, 0, 0);
  EXPECT_GE(s.WaitJournal("\\] reload$", at), 0);
  // A third request for "/" shows that the reload fetched the page again rather than showing a
  // cached copy.
  EXPECT_TRUE(s.Service.WaitForRequests("/", 3, 5000)) << "the page is fetched again";
  EXPECT_EQ(s.FindJournal("\\] stop_load$", at), -1);
  CloseHandle(release);
}

TEST(Commands, ZoomStepsByHalfAndResetsToZero) {
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  int at = s.JournalSize();
  // Two steps in and one out from level 0 should give 0.5, 1 and 0.5.
  for (int id : {kZoomIn, kZoomIn, kZoomOut}) s.Command(id);
  ASSERT_TRUE(WaitUntil([&] { return s.CountJournal("set_zoom_level ", at) == 3; }, 5000));
  std::vector<std::string> levels;
  // Scans the whole journal, so the exact list of three also shows no zoom was set during launch.
  // The value starts 21 characters after the match, the length of "set_zoom_level level=".
  for (auto& line : s.App->Journal())
    if (auto p = line.find("set_zoom_level level="); p != std::string::npos)
      levels.push_back(line.substr(p + 21));
  EXPECT_EQ(levels, (std::vector<std::string>{"0.5", "1", "0.5"}));
  s.Command(kZoomReset);
  EXPECT_GE(s.WaitJournal("set_zoom_level level=0$", at), 0);
}

TEST(Commands, SourceAndTextViewsEscapeAngleBracketsOnly) {
  TSession s;
  // Holds angle brackets, a double ampersand, quotes and non-ASCII text, to show which characters
  // the views escape.
  const std::string page = Page("Src", "<p>a < b && c > d \"q\" 首页</p>");
  ASSERT_TRUE(s.Launch(page)) << s.Why;
  struct TCase {
    int Command;
    const char* Prefix;
    const char* Path;
  } cases[] = {{kGetSource, "Source:", "/getsource"}, {kGetText, "Text:", "/gettext"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Prefix);
    // Each view is taken of the page itself.
    if (c.Command == kGetText) {
      s.Navigate(kBase + "/");
      ASSERT_TRUE(s.Service.WaitForRequests("/", 2, 5000));
      ASSERT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "Src"; }, 5000));
      Sleep(300);
    }
    int at = s.JournalSize();
    s.Command(c.Command);
    // The host part matches any host, because only the path and the main frame identify the view's
    // load_string call.
    int loaded = s.WaitJournal(std::string("load_string url=http://[^/ ]+") + c.Path + " frame=main", at);
    ASSERT_GE(loaded, 0);
    ASSERT_GE(s.WaitJournal("event on_load_end frame=main", loaded), 0);
    s.Command(kShowDevTools);
    std::string shown = DevToolsSource(s);
    // Each view is an HTML page whose pre block holds the escaped content after the view's prefix.
    std::string expectedStart = std::string("<html><body>") + c.Prefix + "<pre>";
    EXPECT_EQ(shown.substr(0, expectedStart.size()), expectedStart) << shown;
    EXPECT_NE(shown.find(Ansi("a &lt; b && c &gt; d \"q\" 首页")), std::string::npos) << shown;
    if (c.Command == kGetSource) {
      // For the source view, the whole page must appear, converted and escaped only at its angle
      // brackets.
      EXPECT_EQ(shown, expectedStart + Escaped(Ansi(page.c_str())) + "</pre></body></html>");
    }
    // The last 20 characters are exactly "</pre></body></html>".
    EXPECT_EQ(shown.substr(shown.size() - 20), "</pre></body></html>");
    s.Command(1017);  // close the developer tools again
    ASSERT_GE(s.WaitJournal("close_dev_tools", at), 0);
  }
}

TEST(Commands, HookDomPutsTheElementPathInTheCaptionUntilTheNextTitle) {
  TSession s;
  s.Service.Route("/after", [](const TRequest&) { return TAnswer::Html(Page("After", "done")); });
  ASSERT_TRUE(s.Launch(Page("Dom", "<p>intro</p><div><a href=\"/after\">the link</a></div>"))) << s.Why;
  TLink link;
  ASSERT_TRUE(s.WaitLink("/after", link));
  // Before the hook the mouse leaves the caption alone.
  s.MouseMove(link.X + link.W / 2, link.Y + link.H / 2);
  // Gives a mouseover time to arrive. Without the hook, the caption must stay "Dom".
  Sleep(300);
  EXPECT_EQ(WindowText(s.Main), "Dom");
  // Moves the mouse well away from the link, so the next move onto it is a fresh mouseover.
  s.MouseMove(link.X + link.W + 100, link.Y + 200);

  int at = s.JournalSize();
  s.Command(kHookDom);
  // Moving the mouse is useful only once the listener on BODY is in place.
  ASSERT_GE(s.WaitJournal("add_event_listener node=BODY type=mouseover", at), 0);
  s.MouseMove(link.X + link.W / 2, link.Y + link.H / 2);
  // The caption lists each node from the document root down to the link, as in the DOM visit test.
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "<#document><HTML><BODY><DIV><A>"; }, 5000))
      << WindowText(s.Main);
  s.MouseMove(link.X + link.W + 100, link.Y + 200);
  // Over the body outside the link, the path ends at BODY.
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "<#document><HTML><BODY>"; }, 5000))
      << WindowText(s.Main);
  // A later title overwrites it.
  s.Click(link);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "After"; }, 8000)) << WindowText(s.Main);
}

TEST(Commands, EnterInTheAddressBoxNavigatesOtherKeysType) {
  TSession s;
  s.Service.Route("/typed", [](const TRequest&) { return TAnswer::Html(Page("Typed", "typed")); });
  ASSERT_TRUE(s.Launch()) << s.Why;
  HWND box = s.Address();
  ASSERT_NE(box, nullptr);
  const std::string url = kBase + "/typed";
  SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(url.c_str()));
  // With the caret at the end, the typed letter is appended.
  SendMessageA(box, EM_SETSEL, url.size(), url.size());  // the caret at the end, as after typing
  int at = s.JournalSize();
  // Keys as the keyboard sends them; the program's loop translates them into characters.
  auto press = [&](WPARAM vk) {
    // The scan code goes into bits 16 to 23. Key down uses a repeat count of 1. Key up also sets
    // bits 30 and 31 (0xC0000001), marking the key as previously down and being released.
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(static_cast<UINT>(vk), 0)) << 16;
    PostMessageA(box, WM_KEYDOWN, vk, scan | 1);
    PostMessageA(box, WM_KEYUP, vk, scan | 0xC0000001);
  };
  // Without shift, the letter reaches the box as "q".
  press('Q');
  EXPECT_TRUE(WaitUntil([&] { return ControlText(box) == url + "q"; }, 5000)) << ControlText(box);
  EXPECT_EQ(s.FindJournal("load_url main", at), -1) << "a letter does not navigate";
  press(VK_BACK);
  EXPECT_TRUE(WaitUntil([&] { return ControlText(box) == url; }, 5000)) << ControlText(box);
  press(VK_RETURN);
  EXPECT_GE(s.WaitJournal("load_url main url=" + url + "$", at), 0);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "Typed"; }, 5000));
  // Enter causes exactly one load, and the letter and backspace caused none.
  EXPECT_EQ(s.CountJournal("load_url main", at), 1);
  EXPECT_EQ(ControlText(box), url);
}

TEST(Commands, FileSchemeLoadsTheRootListingAndExitEndsCleanly) {
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  int at = s.JournalSize();
  s.Command(kFileScheme);
  ASSERT_GE(s.WaitJournal("load_url main url=dcef://c/$", at), 0);
  EXPECT_GE(s.WaitJournal("scheme create dcef url=dcef://c/", at), 0);
  EXPECT_GE(s.WaitJournal("event on_load_end frame=main status=200", at), 0);
  EXPECT_GE(s.WaitJournal("event on_address_change frame=main url=dcef://c/", at), 0);
  s.Command(kPrint);
  EXPECT_GE(s.WaitJournal("print frame=main", at), 0);

  s.Command(kExit);
  // Exit must end the process with code 0 within 20 s.
  EXPECT_EQ(s.App->WaitExit(20000), 0);
  int shutdown = s.FindJournal("cef_shutdown");
  EXPECT_GE(shutdown, 0);
  // The library is unloaded only after the engine has shut down.
  EXPECT_GT(s.FindJournal("library unloaded"), shutdown);
}

TEST(Commands, AfterTheFileSchemeNothingIsHeldAtExit) {
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  int at = s.JournalSize();
  s.Command(kFileScheme);
  ASSERT_GE(s.WaitJournal("event on_load_end frame=main status=200", at), 0);
  EXPECT_EQ(s.Exit(), 0);
  // After exit, the journal must report no references still held, including those made while
  // serving the file scheme.
  EXPECT_GE(s.FindJournal(R"(\[ref\] none held)"), 0) << s.JournalTail();
  EXPECT_EQ(s.FindJournal(R"(\[ref\] still held)"), -1) << s.JournalTail();
}
