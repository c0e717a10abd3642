// Browsers and frames of the stand-in engine through its C interface: creation, loading and
// the order of load events, history, stop, sub-frames, and the frame operations.
#include "uViewHarness.h"

using namespace velmora::test;

namespace {

std::string Title(const std::string& t) {
  return "<html><head><title>" + t + "</title></head><body>";
}

// A page whose first chunk (its title) comes at once and whose rest waits until gate is set.
TAnswer HeldPage(const std::string& title, HANDLE gate) {
  TAnswer a;
  a.Head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 40\r\n";
  a.Chunks = {"<title>" + title + "</title>", "<p>the rest.........</p>"};
  a.Gate = gate;
  return a;
}

void LoadUrl(cef_frame_t* frame, const std::string& url) {
  std::u16string u = U16(url);
  cef_string_t s = View(u);
  frame->load_url(frame, &s);
}

}  // namespace

TEST_F(TBrowserTest, CreatesAChildWindowInTheParent) {
  HWND wnd = BrowserWindow();
  ASSERT_TRUE(IsWindow(wnd));
  EXPECT_EQ(FInfo.m_hWnd, wnd);
  EXPECT_EQ(GetParent(wnd), FParent);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(wnd, GWL_STYLE)) & WS_CHILD, static_cast<DWORD>(WS_CHILD));
  EXPECT_EQ(FBrowser->is_popup(FBrowser), 0);
  cef_frame_t* main = MainFrame();
  EXPECT_EQ(main->is_main(main), 1);
  EXPECT_EQ(main->get_parent(main), nullptr);
  cef_browser_t* back = main->get_browser(main);
  EXPECT_EQ(back, FBrowser);
  back->base.release(&back->base);
  main->base.release(&main->base);
  // As on the real engine, the program heard of the browser inside cef_browser_create_sync,
  // before the call returned it: nothing has been pumped yet.
  EXPECT_EQ(FClient.Find("after_created"), std::vector<std::string>{"after_created"});
}

TEST_F(TBrowserTest, LoadSendsEventsInOrderOnlyWhilePumped) {
  FServer.Set("/a", Html(Title("Page A") + "<p>hello</p></body></html>"));
  cef_frame_t* main = MainFrame();
  LoadUrl(main, FServer.Url("/a"));
  // Without the pump nothing reaches the program, however long it waits.
  Sleep(300);
  EXPECT_TRUE(FClient.Find("load_").empty());
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end").empty(); }));
  std::vector<std::string> expected = {"load_start main", "nav 0 0", "address main " + FServer.Url("/a"),
                                       "title Page A", "load_end main 200 " + FServer.Url("/a")};
  std::vector<std::string> seen;
  for (const auto& e : FClient.Events)
    if (e.rfind("after_created", 0) != 0) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Take(main->get_url(main)), FServer.Url("/a"));
  main->base.release(&main->base);
  EXPECT_EQ(JournalFind("event on_load_end frame=main status=200").size(), 1u);
  EXPECT_EQ(JournalFind("load_url main url=" + FServer.Url("/a")).size(), 1u);
}

// As on the real engine: an about:blank that a newer load_url replaces before it has started
// is not dropped. It still starts and ends on the main frame (status 0, with an empty title),
// after both load_url calls and before the newer load's own events.
TEST_F(TBrowserTest, AReplacedFirstAboutBlankStillStartsAndEndsBeforeTheNewerLoad) {
  FServer.Set("/a", Html(Title("Page A") + "<p>hello</p></body></html>"));
  cef_frame_t* main = MainFrame();
  LoadUrl(main, "about:blank");
  LoadUrl(main, FServer.Url("/a"));
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() == 2; }));
  std::vector<std::string> expected = {
      "address main about:blank",          "load_start main", "title ",
      "load_end main 0 about:blank",       "load_start main", "nav 0 0",
      "address main " + FServer.Url("/a"), "title Page A",    "load_end main 200 " + FServer.Url("/a")};
  std::vector<std::string> seen;
  for (const auto& e : FClient.Events)
    if (e.rfind("after_created", 0) != 0) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  // The journal has the blank page's events after both calls.
  auto lines = JournalLines();
  long asked = -1, blankStart = -1;
  for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
    if (lines[i].find("load_url main url=" + FServer.Url("/a")) != std::string::npos) asked = i;
    if (blankStart < 0 &&
        lines[i].find("event on_load_start frame=main url=about:blank") != std::string::npos)
      blankStart = i;
  }
  EXPECT_GE(asked, 0);
  EXPECT_GT(blankStart, asked) << "the blank page starts only after the newer load was asked for";
  EXPECT_EQ(JournalFind("event on_load_end frame=main status=0 url=about:blank").size(), 1u);
  EXPECT_EQ(FBrowser->can_go_back(FBrowser), 0) << "the replaced blank page is no history entry";
  main->base.release(&main->base);
}

TEST_F(TBrowserTest, StatusOfErrorPagesAndTitleFallsBackToTheAddress) {
  FServer.Set("/gone", Html("<p>no such page</p>", 404));
  LoadAndWait(FServer.Url("/gone"));
  EXPECT_EQ(FClient.Find("load_end main").back(), "load_end main 404 " + FServer.Url("/gone"));
  EXPECT_EQ(FClient.Find("title").back(), "title " + FServer.Url("/gone"));
}

TEST_F(TBrowserTest, HistoryBackForwardAndReload) {
  FServer.Set("/1", Html(Title("One") + "</body></html>"));
  FServer.Set("/2", Html(Title("Two") + "</body></html>"));
  EXPECT_EQ(FBrowser->can_go_back(FBrowser), 0);
  LoadAndWait(FServer.Url("/1"));
  LoadAndWait(FServer.Url("/2"));
  EXPECT_EQ(FBrowser->can_go_back(FBrowser), 1);
  EXPECT_EQ(FBrowser->can_go_forward(FBrowser), 0);
  EXPECT_EQ(FClient.Find("nav").back(), "nav 1 0");

  size_t ends = FClient.Find("load_end main").size();
  FBrowser->go_back(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() > ends; }));
  EXPECT_EQ(FClient.Find("title").back(), "title One");
  EXPECT_EQ(FClient.Find("nav").back(), "nav 0 1");
  EXPECT_EQ(FBrowser->can_go_forward(FBrowser), 1);

  ends = FClient.Find("load_end main").size();
  FBrowser->go_forward(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() > ends; }));
  EXPECT_EQ(FClient.Find("title").back(), "title Two");

  ends = FClient.Find("load_end main").size();
  int hits = FServer.Hits("/2");
  FBrowser->reload(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() > ends; }));
  EXPECT_EQ(FServer.Hits("/2"), hits + 1);           // reloaded from the server, not from memory
  EXPECT_EQ(FClient.Find("nav").back(), "nav 1 0");  // a reload adds no entry

  // A new page after going back drops the forward entries.
  FBrowser->go_back(FBrowser);
  PumpUntil([&] { return FClient.Find("title").back() == "title One"; });
  LoadAndWait(FServer.Url("/2"));
  EXPECT_EQ(FBrowser->can_go_forward(FBrowser), 0);
}

TEST_F(TBrowserTest, StopEndsALoadInProgressAndNothingFollows) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FServer.Set("/slow", HeldPage("Slow", gate));
  cef_frame_t* main = MainFrame();
  LoadUrl(main, FServer.Url("/slow"));
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("address main").empty(); }));
  EXPECT_TRUE(FClient.Find("load_end").empty());
  FBrowser->stop_load(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end").empty(); }));
  EXPECT_EQ(FClient.Find("load_end").size(), 1u);
  SetEvent(gate);
  PumpFor(400);
  EXPECT_EQ(FClient.Find("load_end").size(), 1u);
  EXPECT_TRUE(FClient.Find("title").empty());
  // Stopping with nothing loading sends nothing.
  FBrowser->stop_load(FBrowser);
  PumpFor(100);
  EXPECT_EQ(FClient.Find("load_end").size(), 1u);
  main->base.release(&main->base);
  CloseHandle(gate);
}

TEST_F(TBrowserTest, IframesLoadAsSubFramesAndTheMainLoadEndsAfterThem) {
  FServer.Set("/outer",
              Html(Title("Outer") + "<p>x</p><iframe name=\"left\" src=\"/inner\"></iframe></body></html>"));
  FServer.Set("/inner", Html("<title>Inner</title><a href=\"/elsewhere\">in frame</a>"));
  LoadAndWait(FServer.Url("/outer"));
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end sub").empty(); }));
  std::vector<std::string> loads;
  for (const auto& e : FClient.Events)
    if (e.rfind("load_", 0) == 0) loads.push_back(e);
  std::vector<std::string> expected = {"load_start main", "load_start sub",
                                       "load_end sub 200 " + FServer.Url("/inner"),
                                       "load_end main 200 " + FServer.Url("/outer")};
  EXPECT_EQ(loads, expected);
  // The sub-frame's title does not become the browser's.
  EXPECT_EQ(FClient.Find("title"), std::vector<std::string>{"title Outer"});

  std::u16string name = u"left";
  cef_string_t n = View(name);
  cef_frame_t* sub = FBrowser->get_frame(FBrowser, &n);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->is_main(sub), 0);
  EXPECT_EQ(Take(sub->get_name(sub)), "left");
  EXPECT_EQ(Take(sub->get_url(sub)), FServer.Url("/inner"));
  cef_frame_t* parent = sub->get_parent(sub);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->is_main(parent), 1);
  parent->base.release(&parent->base);
  sub->base.release(&sub->base);

  cef_string_list_t names = Engine().ListAlloc();
  FBrowser->get_frame_names(FBrowser, names);
  ASSERT_EQ(Engine().ListSize(names), 1);
  Engine().ListFree(names);
}

// As on the real engine: a page's load does not end while a frame inside it still loads. A stop
// ends the sub-frame's load first, then the page's; a close ends both after on_before_close,
// the sub-frame's first.
TEST_F(TBrowserTest, APageWithAFrameStillLoadingEndsAfterItOnStopAndAfterTheClose) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FServer.Set("/held", HeldPage("Held", gate));
  FServer.Set("/outer", Html(Title("Outer") + "<iframe src=\"/held\"></iframe></body></html>"));
  const std::string outer = FServer.Url("/outer"), inner = FServer.Url("/held");
  cef_frame_t* main = MainFrame();
  auto loadsSince = [&](size_t mark) {
    std::vector<std::string> out;
    for (size_t i = mark; i < FClient.Events.size(); ++i)
      if (FClient.Events[i].rfind("load_", 0) == 0 || FClient.Events[i].rfind("before_close", 0) == 0)
        out.push_back(FClient.Events[i]);
    return out;
  };

  size_t mark = FClient.Events.size();
  LoadUrl(main, outer);
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("address sub").empty(); }));
  PumpFor(300);
  EXPECT_EQ(loadsSince(mark), (std::vector<std::string>{"load_start main", "load_start sub"}))
      << "the page's load goes on while its frame loads";
  FBrowser->stop_load(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end main").empty(); }));
  EXPECT_EQ(loadsSince(mark),
            (std::vector<std::string>{"load_start main", "load_start sub", "load_end sub 200 " + inner,
                                      "load_end main 200 " + outer}));

  mark = FClient.Events.size();
  LoadUrl(main, outer);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("address sub").size() == 2; }));
  DestroyWindow(FParent);
  FParent = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() == 2; }));
  EXPECT_EQ(loadsSince(mark),
            (std::vector<std::string>{"load_start main", "load_start sub", "before_close",
                                      "load_end sub 200 " + inner, "load_end main 200 " + outer}));
  EXPECT_EQ(JournalFind("status=200 after on_before_close").size(), 2u);
  SetEvent(gate);
  main->base.release(&main->base);
  CloseHandle(gate);
}

TEST_F(TBrowserTest, SourceTextAndLoadString) {
  const std::string page =
      Title("Src") + "<p>a &lt; b &amp;&amp; c &gt; d</p><script>var x = 1;</script></body></html>";
  FServer.Set("/src", Html(page));
  LoadAndWait(FServer.Url("/src"));
  cef_frame_t* main = MainFrame();
  EXPECT_EQ(Take(main->get_source(main)), page);
  EXPECT_EQ(Take(main->get_text(main)), "a < b && c > d");
  EXPECT_EQ(JournalFind("get_source").size(), 1u);
  EXPECT_EQ(JournalFind("get_text").size(), 1u);

  std::u16string html = u"<html><body>Source:<pre>&lt;b&gt;bold&lt;/b&gt;</pre></body></html>";
  std::u16string url = u"http://velmora-view/getsource";
  cef_string_t h = View(html), u = View(url);
  size_t ends = FClient.Find("load_end main").size();
  main->load_string(main, &h, &u);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() > ends; }));
  EXPECT_EQ(FClient.Find("address main").back(), "address main http://velmora-view/getsource");
  EXPECT_EQ(Take(main->get_text(main)), "Source:\n<b>bold</b>");
  EXPECT_EQ(JournalFind("load_string url=http://velmora-view/getsource frame=main").size(), 1u);
  // A text page loaded with load_string is in the history like any other.
  EXPECT_EQ(FBrowser->can_go_back(FBrowser), 1);
  main->base.release(&main->base);
}

TEST_F(TBrowserTest, ScriptPrintZoomAndDevToolsAreRecorded) {
  FServer.Set("/z", Html(Title("Zoom") + "<a href=\"/x\">link</a></body></html>"));
  LoadAndWait(FServer.Url("/z"));
  cef_frame_t* main = MainFrame();
  std::u16string code = u"alert('JavaScript execute works!');", url = u"about:blank";
  cef_string_t c = View(code), u = View(url);
  main->execute_java_script(main, &c, &u, 0);
  main->print(main);
  main->base.release(&main->base);
  EXPECT_EQ(JournalFind("execute_java_script code=alert('JavaScript execute works!'); url=about:blank line=0")
                .size(),
            1u);
  EXPECT_EQ(JournalFind("print").size(), 1u);

  // Zoom scales the page: the link grows by about 1.2 per level.
  int w0 = 0, w1 = 0, x, y, h;
  auto linkWidth = [&] {
    auto lines = JournalFind("layout link ");
    if (lines.empty()) {
      ADD_FAILURE() << "no link laid out";
      return 0;
    }
    sscanf(lines.back().c_str() + lines.back().find("layout link "), "layout link x=%d y=%d w=%d h=%d", &x,
           &y, &w1, &h);
    return w1;
  };
  w0 = linkWidth();
  EXPECT_EQ(FBrowser->get_zoom_level(FBrowser), 0.0);
  // As with the real engine, a new level takes effect later: not during the call, but by the
  // next pumps. A program that reads it back right away to step again loses steps.
  FBrowser->set_zoom_level(FBrowser, 1.0);
  FBrowser->set_zoom_level(FBrowser, FBrowser->get_zoom_level(FBrowser) + 1.0);
  EXPECT_EQ(FBrowser->get_zoom_level(FBrowser), 0.0);
  ASSERT_TRUE(PumpUntil([&] { return FBrowser->get_zoom_level(FBrowser) == 1.0; }));
  FBrowser->set_zoom_level(FBrowser, 2.0);
  ASSERT_TRUE(PumpUntil([&] { return FBrowser->get_zoom_level(FBrowser) == 2.0; }));
  PumpFor(50);
  int w2 = linkWidth();
  EXPECT_GT(w2, w0 * 5 / 4) << w0 << " -> " << w2;
  FBrowser->set_zoom_level(FBrowser, 0.0);
  ASSERT_TRUE(PumpUntil([&] { return FBrowser->get_zoom_level(FBrowser) == 0.0; }));
  PumpFor(50);
  EXPECT_EQ(linkWidth(), w0);

  FBrowser->show_dev_tools(FBrowser);
  const std::string pageUrl = FServer.Url("/z");
  std::wstring caption = L"Developer Tools - " + std::wstring(pageUrl.begin(), pageUrl.end());
  HWND tools = FindWindowW(L"VelmoraEngineDevTools", caption.c_str());
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(IsWindowVisible(tools));
  HWND edit = GetDlgItem(tools, 1);
  wchar_t text[256] = {};
  GetWindowTextW(edit, text, 256);
  EXPECT_EQ(std::wstring(text).rfind(L"<html><head><title>Zoom", 0), 0u);
  FBrowser->close_dev_tools(FBrowser);
  EXPECT_FALSE(IsWindow(tools));
}

TEST_F(TBrowserTest, ParentWindowWillCloseThenDestroyReleasesEverything) {
  FServer.Set("/p", Html(Title("P") + "</body></html>"));
  LoadAndWait(FServer.Url("/p"));
  FBrowser->parent_window_will_close(FBrowser);
  EXPECT_EQ(JournalFind("parent_window_will_close").size(), 1u);
  HWND wnd = BrowserWindow();
  DestroyWindow(FParent);
  FParent = nullptr;
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(FClient.Find("before_close").size(), 1u);
  // The program may still hold the browser; it answers without a window.
  EXPECT_EQ(FBrowser->get_window_handle(FBrowser), nullptr);
  EXPECT_TRUE(FClient.AllReleased());
}

TEST_F(TBrowserTest, PageScriptsWaitOnTheIoThreadForCookiesAndSynchronousLoads) {
  // A page whose script reads document.cookie and loads synchronously, three times over: each
  // step blocks the main thread until the I/O thread has done its part, as the page engine
  // does; the geolocation requests find no handler in this client.
  FServer.Set("/data", Html("twelve bytes"));
  FServer.Set("/script", Html("<html><body>s<script>"
                              "for (var i = 0; i < 3; i++) { var c = document.cookie;"
                              " var x = new XMLHttpRequest(); x.open('GET', '/data', false); x.send(); }"
                              " navigator.geolocation.getCurrentPosition(function (p) {});"
                              "</script></body></html>"));
  cef_frame_t* main = MainFrame();
  LoadUrl(main, FServer.Url("/script"));
  main->base.release(&main->base);
  ASSERT_TRUE(PumpUntil([&] { return !JournalFind("script done").empty(); }, 20000));
  EXPECT_EQ(JournalFind("script done url=" + FServer.Url("/script") + " runs=3").size(), 1u);
  EXPECT_EQ(JournalFind("script document.cookie read ok=1").size(), 3u);
  const auto loads =
      JournalFind("script sync load url=" + FServer.Url("/data") + " status=200 bytes=12 complete=1");
  EXPECT_EQ(loads.size(), 3u);
  for (const auto& line : loads) EXPECT_NE(line.find(" main]"), std::string::npos) << line;
  // The cookie store is read on the I/O thread.
  const auto reads = JournalFind("cookie store read for page script");
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& line : reads) EXPECT_NE(line.find(" io]"), std::string::npos) << line;
  EXPECT_EQ(JournalFind("geolocation denied id=").size(), 3u);
  EXPECT_TRUE(JournalFind("[error]").empty());
}

namespace {
int GProbeMessages = 0;
LRESULT CALLBACK ProbeProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APP + 5) ++GProbeMessages;
  return DefWindowProcW(wnd, msg, wParam, lParam);
}
}  // namespace

TEST_F(TBrowserTest, ThePumpDispatchesTheProgramsMessagesAndLosesThreadMessages) {
  // As measured on the real engine: one cef_do_message_loop_work takes every message queued
  // for the thread, dispatches those of windows to their procedures, and loses the others.
  WNDCLASSW wc{};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmoraPumpProbe";
  RegisterClassW(&wc);
  HWND probe = CreateWindowW(L"VelmoraPumpProbe", L"probe", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(probe, nullptr);
  GProbeMessages = 0;
  ASSERT_TRUE(PostMessageW(probe, WM_APP + 5, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 6, 0, 0));
  Engine().Pump();
  EXPECT_EQ(GProbeMessages, 1) << "the window's message was not dispatched by the pump";
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP + 5, WM_APP + 6, PM_REMOVE))
      << "a message left in the queue";
  EXPECT_EQ(JournalFind("thread message 0x8006 lost in the pump").size(), 1u);
  // WM_QUIT is a thread message too: the program's loop never sees one the pump took.
  PostQuitMessage(3);
  Engine().Pump();
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_QUIT)
      << "WM_QUIT left in the queue";
  EXPECT_EQ(JournalFind("thread message 0x0012 lost in the pump").size(), 1u);
  DestroyWindow(probe);
}
