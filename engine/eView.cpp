// The browser window: its class, its window procedure, and what the mouse does on a page.
// Input is turned into work for the pump, so the program hears of it only while it pumps,
// as with every other engine event.
#include <windowsx.h>

#include <algorithm>
#include <cstdio>

#include "eBrowser.h"
#include "eJournal.h"
#include "eMainQueue.h"

namespace velmora {
namespace {

const wchar_t kViewClass[] = L"VelmoraEngineView";
bool GViewClassRegistered = false;

// Menu bits of the menu information record, as the engine's interface numbers them.
const int kMenuTypePage = 0x1;
const int kMenuTypeFrame = 0x2;
const int kMenuTypeLink = 0x4;
enum TMenuCommand { kCmdBack = 1, kCmdForward, kCmdReload, kCmdViewSource };

// The pointer is the one stored at WM_NCCREATE from the create parameters; it reads as null before
// that message and after WM_NCDESTROY clears it, and callers must handle null.
TBrowser* BrowserOf(HWND wnd) {
  return reinterpret_cast<TBrowser*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
}

// Runs an input action from the pump, with the browser kept alive until then.
template <class F>
void PostInput(TBrowser* browser, F action) {
  // A counted reference to the browser is captured, so the TBrowser is still alive when the pump
  // runs the action, even if the program released its own references in the meantime.
  auto keep = TRef<cef_browser_t>::Share(browser->Struct());
  PostToMainThread([keep, action] {
    TBrowser* b = TBrowser::Of(keep.Get());
    // The window may have been destroyed between posting and running; a null Window() drops the
    // input, so no action ever touches a browser without a view.
    if (b->Window()) action(b);
  });
}

LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    // WM_NCCREATE is among the first messages a window gets; the browser passed to CreateWindow is
    // stored here so this message and every later one find it.
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    TBrowser* browser = BrowserOf(wnd);
    // Messages before WM_NCCREATE, and those after WM_NCDESTROY has cleared the pointer, get
    // default handling only.
    if (!browser) return DefWindowProcW(wnd, msg, wp, lp);
    switch (msg) {
      case WM_SIZE:
        browser->OnSize();
        return 0;
      case WM_PAINT:
        browser->OnPaint();
        return 0;
      case WM_ERASEBKGND:
        return 1;  // the page paints its whole background
      case WM_MOUSEMOVE: {
        // TME_LEAVE is asked for again on every move, because the system stops tracking once it
        // has sent WM_MOUSELEAVE; without it a second leave would never arrive.
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, wnd, 0};
        TrackMouseEvent(&tme);
        int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
        PostInput(browser, [x, y](TBrowser* b) { b->OnMouseMove(x, y); });
        return 0;
      }
      case WM_MOUSELEAVE:
        // The coordinates -1, -1 mean "pointer left": OnMouseMove tests x < 0 to skip hit-testing
        // and clear the hover state.
        PostInput(browser, [](TBrowser* b) { b->OnMouseMove(-1, -1); });
        return 0;
      case WM_MOUSEWHEEL:
        // The wheel only scrolls and fires no program event, so it is handled at once rather than
        // posted. With a delta of 120 (one notch), OnWheel scrolls 60 pixels.
        browser->OnWheel(GET_WHEEL_DELTA_WPARAM(wp));
        return 0;
      case WM_LBUTTONDOWN:
        // The press only takes the focus; the click is acted on at button-up, with the coordinates
        // of the release.
        SetFocus(wnd);
        return 0;
      case WM_LBUTTONUP: {
        int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
        PostInput(browser, [x, y](TBrowser* b) { b->OnClick(x, y); });
        return 0;
      }
      case WM_RBUTTONUP: {
        int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
        PostInput(browser, [x, y](TBrowser* b) { b->OnContextMenu(x, y); });
        return 0;
      }
      case WM_DESTROY:
        browser->OnWindowDestroyed();
        return 0;
      case WM_NCDESTROY:
        // Late messages must reach nothing.
        SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
        break;
      default:
        break;
    }
  } catch (...) {
    // After an exception the message still falls through to DefWindowProcW below, so the system
    // gets an answer.
    Journal("view: exception in the window procedure");
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

bool OnViewThread(const char* entry) {
  // Returns true on the engine's main thread; elsewhere the refusal is journaled under the given
  // entry name and the caller must do nothing.
  if (OnEngineMainThread()) return true;
  Journal(std::string(entry) + " refused: not on the main thread");
  return false;
}

HINSTANCE EngineModule() {
  HMODULE module = nullptr;
  // Looks up the module holding this function's code, so the class belongs to the library rather
  // than the program; with UNCHANGED_REFCOUNT the handle needs no FreeLibrary.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&EngineModule), &module);
  return module;
}

const wchar_t* BrowserWindowClass() {
  // The class is registered lazily on first use. A class already registered by this process counts
  // as success, so a second call still returns the name.
  if (!GViewClassRegistered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = ViewProc;
    wc.hInstance = EngineModule();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kViewClass;
    GViewClassRegistered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }
  return kViewClass;
}

void UnregisterViewClasses() {
  // The library may be unloaded and loaded again in one process; a class left registered
  // would point at the old window procedure.
  if (GViewClassRegistered) UnregisterClassW(kViewClass, EngineModule());
  GViewClassRegistered = false;
  // The developer-tools class is unregistered whether or not it was ever registered; a failed
  // UnregisterClassW is ignored.
  UnregisterClassW(L"VelmoraEngineDevTools", EngineModule());
}

void TBrowser::PageChanged() {
  // The layout is marked stale first, so that if OnSize finds no window and returns early, OnPaint
  // lays the page out before painting.
  FLayoutValid = false;
  // A new page always starts at the top.
  FScrollY = 0;
  OnSize();
}

void TBrowser::OnSize() {
  if (!FWnd) return;
  RECT rc{};
  GetClientRect(FWnd, &rc);
  HDC dc = GetDC(FWnd);
  FLayout = LayoutPage(*this, dc, rc.right - rc.left, FZoom);
  ReleaseDC(FWnd, dc);
  FLayoutValid = true;
  // Clamps the scroll to 0..(page height - client height). For example, a page of 1000 and a
  // client of 600 allow at most 400, so an old 500 becomes 400; a page shorter than the client
  // makes the upper bound negative, and the outer max gives 0.
  FScrollY = std::max(0, std::min(FScrollY, FLayout.Height - static_cast<int>(rc.bottom - rc.top)));
  // Tests find links by these lines (page coordinates: the window's while not scrolled), as a user finds them
  // on the screen.
  for (const auto& item : FLayout.Items) {
    if (item.Href.empty()) continue;
    Journal("layout link x=" + std::to_string(item.Rect.left) + " y=" + std::to_string(item.Rect.top) +
            " w=" + std::to_string(item.Rect.right - item.Rect.left) +
            " h=" + std::to_string(item.Rect.bottom - item.Rect.top) + " frame=" + item.Frame->Label() +
            " url=" + JStr(item.Href) + " text=" + JStr(item.Text));
  }
  // Repaints the whole client area with the new layout; TRUE erases first, which WM_ERASEBKGND
  // turns into a no-op.
  InvalidateRect(FWnd, nullptr, TRUE);
}

void TBrowser::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(FWnd, &ps);
  // Catches the case where the layout was invalidated while there was no window to measure with;
  // the paint DC serves for the measuring.
  if (!FLayoutValid) {
    RECT rc{};
    GetClientRect(FWnd, &rc);
    FLayout = LayoutPage(*this, dc, rc.right - rc.left, FZoom);
    FLayoutValid = true;
  }
  RECT rc{};
  GetClientRect(FWnd, &rc);
  // With the window origin moved down by the scroll, PaintPage draws in page coordinates and a
  // page y of FScrollY lands at the top of the client area.
  SetWindowOrgEx(dc, 0, FScrollY, nullptr);
  // The clip rectangle is moved into page coordinates too, so it names the part of the page that
  // is visible.
  OffsetRect(&rc, 0, FScrollY);
  PaintPage(*this, dc, rc, FLayout, FZoom);
  EndPaint(FWnd, &ps);
}

void TBrowser::OnWheel(int delta) {
  if (!FWnd) return;
  RECT rc{};
  GetClientRect(FWnd, &rc);
  // Three lines of 20 pixels per notch. A delta of 120 gives 60, and -240 gives -120; a positive
  // delta (wheel away from the user) lowers FScrollY.
  int step = 3 * 20 * delta / WHEEL_DELTA;
  int limit = std::max(0, FLayout.Height - static_cast<int>(rc.bottom - rc.top));
  int next = std::max(0, std::min(FScrollY - step, limit));
  // Nothing is repainted when the clamp leaves the scroll where it was, for example at the top or
  // bottom of the page.
  if (next == FScrollY) return;
  FScrollY = next;
  InvalidateRect(FWnd, nullptr, TRUE);
}

void TBrowser::OnMouseMove(int x, int y) {
  // Keeps the browser alive across the status and DOM events below, since a program handler may
  // release it.
  auto keep = TRef<cef_browser_t>::Share(Struct());
  // HitTest works in page coordinates, so the scroll is added to the window's y.
  const TLayoutItem* item = x < 0 ? nullptr : HitTest(FLayout, x, y + FScrollY);
  std::u16string url = item ? item->Href : std::u16string();
  // Copy what the events need: a handler may change the page and with it the layout.
  std::shared_ptr<TDomTree> tree;
  THtmlNode* element = nullptr;
  if (item && item->Frame->Tree()) {
    tree = item->Frame->Tree();
    element = item->Element;
  } else if (x >= 0 && MainFrame()->Tree()) {
    tree = MainFrame()->Tree();
    element = FindElement(*tree->Root, u"BODY");
  }
  // The status event fires only when the link under the pointer changes, including to "" when it
  // leaves a link.
  if (url != FHoverUrl) {
    FHoverUrl = url;
    FireStatus(url, STATUSTYPE_MOUSEOVER_URL);
  }
  // The tree is compared as well as the node, because equal node pointers in different documents
  // are different elements; holding the tree also keeps FHoverElement's node alive.
  if (element && (element != FHoverElement || tree != FHoverTree)) {
    FHoverElement = element;
    FHoverTree = tree;
    DispatchDomEvent(tree, element, u"mouseover");
  } else if (!element) {
    FHoverElement = nullptr;
    FHoverTree.reset();
  }
}

void TBrowser::OnClick(int x, int y) {
  // Only links react to a click; text outside a link, or empty space, is ignored.
  const TLayoutItem* item = HitTest(FLayout, x, y + FScrollY);
  if (!item || item->Href.empty()) return;
  std::u16string url = item->Href, target = item->Target;
  TFrame* frame = item->Frame;
  Journal("click url=" + JStr(url) + " target=" + JStr(target));
  // "_blank" opens the link in a popup and leaves this view alone.
  if (target == u"_blank") {
    OpenPopup(url);
    return;
  }
  // "_top" and "_parent" both navigate the main frame. A name that matches no frame falls back to
  // the frame that was clicked.
  if (target == u"_top" || target == u"_parent")
    frame = MainFrame();
  else if (!target.empty() && target != u"_self")
    frame = FrameByName(target) ? FrameByName(target) : frame;
  // Only a main-frame navigation adds a history entry; a sub-frame navigation keeps the current
  // one.
  frame->Navigate(TPageSource{url},
                  frame->IsMain() ? TNavigation::THistory::Add : TNavigation::THistory::Keep);
}

void TBrowser::OnContextMenu(int x, int y) {
  // The menu handler and the modal menu loop can both run program code, which may release the
  // browser; this reference keeps it alive until the end.
  auto keep = TRef<cef_browser_t>::Share(Struct());
  const TLayoutItem* item = HitTest(FLayout, x, y + FScrollY);
  std::u16string link = item ? item->Href : std::u16string();
  std::u16string page = MainFrame()->Url();
  // Over empty space the frame URL is the page's own.
  std::u16string frameUrl = item ? item->Frame->Url() : page;
  cef_menu_info_t info{};
  // Frame is set only for an item in a sub-frame, and Link only when a link is under the point.
  info.typeFlags = kMenuTypePage | (item && !item->Frame->IsMain() ? kMenuTypeFrame : 0) |
                   (link.empty() ? 0 : kMenuTypeLink);
  info.x = x;
  info.y = y;
  // The engine texts point into the strings above and own nothing, so these locals must outlive
  // every use of info.
  TCefStr linkStr(link), pageStr(page), frameStr(frameUrl);
  info.linkUrl = *linkStr.Get();
  info.pageUrl = *pageStr.Get();
  info.frameUrl = *frameStr.Get();
  int result = 0;
  auto h = MenuHandler();
  if (auto fn = Method(h, &cef_menu_handler_t::on_before_menu)) result = fn(h.Get(), NewRef(), &info);
  Journal("event on_before_menu result=" + std::to_string(result) + " x=" + std::to_string(x) +
          " y=" + std::to_string(y) + " link=" + JStr(link));
  // A nonzero result means the program has handled the menu itself. The window is checked as well
  // because the handler may have closed the browser.
  if (result || !FWnd) return;
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (CanGoBack() ? 0 : MF_GRAYED), kCmdBack, L"Back");
  AppendMenuW(menu, MF_STRING | (CanGoForward() ? 0 : MF_GRAYED), kCmdForward, L"Forward");
  AppendMenuW(menu, MF_STRING, kCmdReload, L"Reload");
  AppendMenuW(menu, MF_STRING, kCmdViewSource, L"View Source");
  POINT pt{x, y};
  ClientToScreen(FWnd, &pt);
  Journal("menu shown");
  // TPM_RETURNCMD makes this return the chosen id instead of posting WM_COMMAND; a dismissed menu
  // returns 0, which the default case ignores.
  int cmd =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, FWnd, nullptr);
  DestroyMenu(menu);
  Journal("menu closed command=" + std::to_string(cmd));
  // The menu loop dispatched messages while it was open, so the window may be gone by now.
  if (!FWnd) return;
  switch (cmd) {
    case kCmdBack:
      // Checked again because history may have changed while the menu was open.
      if (CanGoBack()) GoTo(HistoryIndexForStep(-1));
      break;
    case kCmdForward:
      if (CanGoForward()) GoTo(HistoryIndexForStep(1));
      break;
    case kCmdReload:
      Reload();
      break;
    case kCmdViewSource:
      ShowDevTools();
      break;
    default:
      break;
  }
}

}  // namespace velmora
