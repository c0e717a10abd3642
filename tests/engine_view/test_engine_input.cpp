// What the mouse does on a page of the stand-in engine: status messages over links, clicks,
// pop-ups, the context menu rule, and "mouseover" DOM events reaching the program's listeners.
#include "uViewHarness.h"

using namespace velmora::test;

namespace {

// Posts rather than sends, so the message is handled only when a later pump runs it. The
// coordinates are client pixels packed into lParam, and wParam 0 means no button or key is held.
void Mouse(HWND wnd, UINT msg, int x, int y) {
  PostMessageW(wnd, msg, 0, MAKELPARAM(x, y));
}

// One same-window link and one with target _blank; the tests locate points over their words with
// LinkPoint.
const char* kLinks =
    "<html><head><title>Links</title></head><body><p>Some text here</p>"
    "<p><a href=\"/next\">next page</a></p><p><a href=\"/pop\" target=\"_blank\">popup</a></p></body></html>";

// The program's DOM hook: a visitor that puts a capture listener for "mouseover" on the body,
// and a listener that writes the target's path of names, root first.
struct THook {
  // Both counted structs point back to this hook through Owner, so the static callbacks can reach
  // its fields.
  TCounted<cef_domvisitor_t> Visitor;
  TCounted<cef_domevent_listener_t> Listener;
  std::vector<std::string> Paths;
  std::vector<std::string> Types;
  int Visits = 0;

  // Builds the path recursively, with the parent's path first and then this node's name in angle
  // brackets. Each parent from get_parent is released after use, but the node passed in stays with
  // the caller. The recursion ends at a node without a parent.
  static std::string Path(cef_domnode_t* node) {
    std::string path = "<" + Take(node->get_name(node)) + ">";
    cef_domnode_t* parent = node->get_parent(node);
    if (parent) {
      path = Path(parent) + path;
      parent->base.release(&parent->base);
    }
    return path;
  }
  // NewRef gives the engine its own reference to the listener. The engine holds that reference
  // until the page is replaced, which the last mouseover test checks. The body and document
  // references received here are released before returning.
  static void CEF_CALLBACK Visit(cef_domvisitor_t* self, cef_domdocument_t* doc) {
    THook* h = TCounted<cef_domvisitor_t>::OwnerOf<THook>(self);
    ++h->Visits;
    cef_domnode_t* body = doc->get_body(doc);
    std::u16string type = u"mouseover";
    cef_string_t t = View(type);
    body->add_event_listener(body, &t, h->Listener.NewRef(), 1);
    body->base.release(&body->base);
    doc->base.release(&doc->base);
  }
  // The event and its target both arrive as references that this callback must release.
  static void CEF_CALLBACK Handle(cef_domevent_listener_t* self, cef_domevent_t* event) {
    THook* h = TCounted<cef_domevent_listener_t>::OwnerOf<THook>(self);
    h->Types.push_back(Take(event->get_type(event)));
    cef_domnode_t* target = event->get_target(event);
    h->Paths.push_back(Path(target));
    target->base.release(&target->base);
    event->base.release(&event->base);
  }
  // Owner must be set before either struct reaches the engine, because every callback reads it
  // through OwnerOf.
  THook() {
    Visitor.Owner = Listener.Owner = this;
    Visitor.Struct.visit = Visit;
    Listener.Struct.handle_event = Handle;
  }
};

}  // namespace

TEST_F(TBrowserTest, MouseOverALinkSendsItsUrlAndLeavingClearsIt) {
  FServer.Set("/links", Html(kLinks));
  LoadAndWait(FServer.Url("/links"));
  int x, y;
  ASSERT_TRUE(LinkPoint("page", x, y));  // the word "page" of "next page"
  Mouse(BrowserWindow(), WM_MOUSEMOVE, x, y);
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("status").empty(); }));
  EXPECT_EQ(FClient.Find("status").back(), "status 1 " + FServer.Url("/next"));
  // Moving along the same link sends nothing new; moving off it sends the empty text.
  Mouse(BrowserWindow(), WM_MOUSEMOVE, x + 1, y);
  // The point 600,500 is an empty part of the page in these tests.
  Mouse(BrowserWindow(), WM_MOUSEMOVE, 600, 500);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("status").size() >= 2; }));
  // Extra pumping lets any stray message from the x+1 move show up in the exact list comparison
  // below.
  PumpFor(100);
  EXPECT_EQ(FClient.Find("status"),
            (std::vector<std::string>{"status 1 " + FServer.Url("/next"), "status 1 "}));
}

TEST_F(TBrowserTest, ClickFollowsTheLink) {
  FServer.Set("/links", Html(kLinks));
  FServer.Set("/next", Html("<title>Next</title>"));
  LoadAndWait(FServer.Url("/links"));
  int x, y;
  ASSERT_TRUE(LinkPoint("next", x, y));
  Mouse(BrowserWindow(), WM_LBUTTONDOWN, x, y);
  Mouse(BrowserWindow(), WM_LBUTTONUP, x, y);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("title").back() == "title Next"; }));
  EXPECT_EQ(FClient.Find("address main").back(), "address main " + FServer.Url("/next"));
  // can_go_back confirms that the click added a history entry.
  EXPECT_EQ(FBrowser->can_go_back(FBrowser), 1);
  // A click beside the link goes nowhere.
  size_t starts = FClient.Find("load_start").size();
  // Only a button-up is posted here, away from the link, and no load may start.
  Mouse(BrowserWindow(), WM_LBUTTONUP, 600, 500);
  PumpFor(200);
  EXPECT_EQ(FClient.Find("load_start").size(), starts);
}

TEST_F(TBrowserTest, BlankTargetOpensAPopupWhoseEventsReachTheSameClient) {
  FServer.Set("/links", Html(kLinks));
  FServer.Set("/pop", Html("<title>Popped</title><p>in a window of its own</p>"));
  LoadAndWait(FServer.Url("/links"));
  int x, y;
  ASSERT_TRUE(LinkPoint("popup", x, y));
  // A single button-up over the _blank link is enough to open the pop-up.
  Mouse(BrowserWindow(), WM_LBUTTONUP, x, y);
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end main popup").empty(); }));
  EXPECT_EQ(FClient.Find("before_popup"), std::vector<std::string>{"before_popup " + FServer.Url("/pop")});
  EXPECT_EQ(FClient.Find("title popup"), std::vector<std::string>{"title popup Popped"});
  ASSERT_EQ(FClient.Popups.size(), 1u);
  cef_browser_t* popup = FClient.Popups[0];
  HWND wnd = popup->get_window_handle(popup);
  EXPECT_TRUE(IsWindow(wnd));
  EXPECT_NE(wnd, BrowserWindow());
  EXPECT_EQ(GetParent(wnd), nullptr);  // top-level
  EXPECT_EQ(popup->is_popup(popup), 1);
  EXPECT_EQ(popup->get_opener_window_handle(popup), BrowserWindow());
  // The opener's own page is unchanged.
  EXPECT_EQ(FClient.Find("title L"), std::vector<std::string>{"title Links"});
  // The prefix "title " matches two lines: the opener's title Links and the pop-up's title popup
  // Popped.
  EXPECT_EQ(FClient.Find("title ").size(), 2u);

  // A refused pop-up makes no window.
  FClient.PopupResult = 1;
  // With PopupResult 1, before_popup still runs and its count reaches two. after_created for a
  // pop-up stays at one, so no second window is made.
  Mouse(BrowserWindow(), WM_LBUTTONUP, x, y);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("before_popup").size() == 2; }));
  PumpFor(200);
  EXPECT_EQ(FClient.Find("after_created popup").size(), 1u);
}

TEST_F(TBrowserTest, RightClickShowsAMenuOnlyWhenTheHandlerDoesNotTakeIt) {
  FServer.Set("/links", Html(kLinks));
  LoadAndWait(FServer.Url("/links"));
  int x, y;
  ASSERT_TRUE(LinkPoint("next", x, y));
  // 1 means the handler takes the menu, so the engine shows none of its own.
  FClient.MenuResult = 1;
  Mouse(BrowserWindow(), WM_RBUTTONUP, x, y);
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("before_menu").empty(); }));
  EXPECT_EQ(FClient.Find("before_menu").back(),
            "before_menu link=" + FServer.Url("/next") + " page=" + FServer.Url("/links"));
  PumpFor(100);
  EXPECT_TRUE(JournalFind("menu shown").empty());

  // Answered 0, the engine shows its own menu; a timer in the menu's loop closes it again.
  FClient.MenuResult = 0;
  struct TCloseMenu {
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { EndMenu(); }
  };
  // The thread timer fires while the engine's menu loop runs and calls EndMenu, which lets "menu
  // closed" be journaled.
  UINT_PTR timer = SetTimer(nullptr, 0, 300, &TCloseMenu::Tick);
  Mouse(BrowserWindow(), WM_RBUTTONUP, 600, 500);
  ASSERT_TRUE(PumpUntil([&] { return !JournalFind("menu closed").empty(); }));
  KillTimer(nullptr, timer);
  // A click on empty space reports an empty link together with the page address.
  EXPECT_EQ(FClient.Find("before_menu").back(), "before_menu link= page=" + FServer.Url("/links"));
  EXPECT_EQ(JournalFind("menu shown").size(), 1u);
  EXPECT_EQ(JournalFind("event on_before_menu result=0").size(), 1u);
  // Each result value is journaled once, one for each right-click.
  EXPECT_EQ(JournalFind("event on_before_menu result=1").size(), 1u);
}

TEST_F(TBrowserTest, MouseOverReachesCaptureListenersWithTheInnermostTarget) {
  FServer.Set("/links", Html(kLinks));
  LoadAndWait(FServer.Url("/links"));
  THook hook;
  cef_frame_t* main = MainFrame();
  main->visit_dom(main, hook.Visitor.NewRef());
  EXPECT_EQ(hook.Visits, 0);  // visitors run from the pump
  ASSERT_TRUE(PumpUntil([&] { return hook.Visits == 1; }));
  // Releases the reference that MainFrame returned.
  main->base.release(&main->base);

  int x, y;
  ASSERT_TRUE(LinkPoint("next", x, y));
  Mouse(BrowserWindow(), WM_MOUSEMOVE, x, y);
  ASSERT_TRUE(PumpUntil([&] { return !hook.Paths.empty(); }));
  EXPECT_EQ(hook.Paths.back(), "<#document><HTML><BODY><P><A>");
  EXPECT_EQ(hook.Types.back(), "mouseover");
  // Over an empty part of the page the target is the body itself.
  Mouse(BrowserWindow(), WM_MOUSEMOVE, 600, 500);
  ASSERT_TRUE(PumpUntil([&] { return hook.Paths.size() >= 2; }));
  EXPECT_EQ(hook.Paths.back(), "<#document><HTML><BODY>");

  // A new page drops the listeners the old one had.
  int refsBefore = hook.Listener.Refs;
  EXPECT_GT(refsBefore, 1);
  FServer.Set("/plain", Html("<title>Plain</title>"));
  LoadAndWait(FServer.Url("/plain"));
  EXPECT_EQ(hook.Listener.Refs, 1);
  EXPECT_EQ(hook.Visitor.Refs, 1);
}

TEST_F(TBrowserTest, WheelScrollsAPageLongerThanTheWindow) {
  std::string body = "<title>Long</title>";
  for (int i = 0; i < 80; ++i) body += "<p>line " + std::to_string(i) + "</p>";
  body += "<p><a href=\"/deep\">deep</a></p>";
  for (int i = 0; i < 80; ++i) body += "<p>more " + std::to_string(i) + "</p>";
  FServer.Set("/long", Html(body));
  LoadAndWait(FServer.Url("/long"));
  int x, y;
  ASSERT_TRUE(LinkPoint("deep", x, y));
  RECT rc;
  GetClientRect(BrowserWindow(), &rc);
  ASSERT_GT(y, rc.bottom) << "the link starts out of sight";
  // Each notch scrolls 60 pixels, and the count brings the link to about mid-window. Example: with
  // the link at y=1800 and a window 600 pixels tall, (1800-300)/60 = 25 notches put it at y=300.
  // SendMessageW applies each notch before the move is posted.
  int notches = (y - rc.bottom / 2) / 60;
  for (int i = 0; i < notches; ++i)
    SendMessageW(BrowserWindow(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  // Three lines of 20 pixels per notch: the link is now that much higher in the window.
  PostMessageW(BrowserWindow(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y - 60 * notches));
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("status").empty(); }));
  EXPECT_EQ(FClient.Find("status").back(), "status 1 " + FServer.Url("/deep"));
}

TEST_F(TBrowserTest, CallsFromAnotherThreadAreRefused) {
  FServer.Set("/t", Html("<title>T</title>"));
  cef_frame_t* main = MainFrame();
  std::u16string url = U16(FServer.Url("/t"));
  // load_url and reload run on another thread, which is joined before any pump. Both calls are
  // refused and journaled, nothing loads, and the server sees no request.
  std::thread([&] {
    cef_string_t s = View(url);
    main->load_url(main, &s);
    FBrowser->reload(FBrowser);
  }).join();
  PumpFor(300);
  EXPECT_TRUE(FClient.Find("load_").empty());
  EXPECT_EQ(JournalFind("load_url refused: not on the main thread").size(), 1u);
  EXPECT_EQ(JournalFind("reload refused: not on the main thread").size(), 1u);
  EXPECT_EQ(FServer.Hits("/t"), 0);
  // The frame is released only after the other thread has finished with it.
  main->base.release(&main->base);
}
