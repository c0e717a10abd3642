// Browsers: creation, the events they send to the program's handlers, history, pop-ups and
// closing. Every event is journaled as "event <name> ..." before or after the call.
#include "eBrowser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "eDownload.h"
#include "eJournal.h"
#include "eMainQueue.h"
#include "eStrings.h"

namespace velmora {
namespace {

// CreateWindowFor adds a browser here, and OnWindowDestroyed removes it. EngineCloseAllBrowsers
// walks this list at shutdown.
std::vector<TBrowser*>& LiveBrowsers() {  // browsers whose window exists
  static std::vector<TBrowser*> list;
  return list;
}

// The late on_load_end calls of closed browsers, not yet sent (main thread).
std::vector<std::function<void()>>& LateLoadEnds() {
  // QueueLateLoadEnds appends to this list, and RunLateLoadEnds empties it, either from a posted
  // task or from EngineCloseAllBrowsers.
  static std::vector<std::function<void()>> list;
  return list;
}

std::string FrameLabel(TFrame* frame) {
  return frame ? frame->Label() : "none";
}

// Calls a handler getter of the client and adopts the reference it returns.
template <class H>
TRef<H> GetHandler(const TRef<cef_client_t>& client,
                   H* (CEF_CALLBACK* cef_client_t::*getter)(cef_client_t*)) {
  // When Method yields nothing there is no getter to call, and the browser behaves as if the
  // client had no such handler.
  auto get = Method(client, getter);
  if (!get) return {};
  return TRef<H>::Adopt(get(client.Get()));
}

}  // namespace

// The main frame has no parent frame and an empty name. FMain adopts the frame's first reference.
TBrowser::TBrowser(TRef<cef_client_t> client, bool popup, HWND opener)
    : TEngineObject<cef_browser_t>("browser"), FClient(std::move(client)), FPopup(popup), FOpener(opener) {
  InitStruct();
  auto* main = new TFrame(this, nullptr, u"");
  FMain = TRef<cef_frame_t>::Adopt(main->Struct());
  // The main frame is always first in FFrames, and OnWindowDestroyed depends on that order.
  FFrames.push_back(main);
}

TBrowser::~TBrowser() {
  // The main frame is detached so it no longer refers to this browser once the browser is gone.
  if (FMain) MainFrame()->Detach();
}

bool TBrowser::CreateWindowFor(const cef_window_info_t& info) {
  std::u16string name = ToU16(&info.m_windowName);
  // this is passed as the window's creation data, tying the new window to this browser.
  FWnd =
      CreateWindowExW(info.m_dwExStyle, BrowserWindowClass(), reinterpret_cast<const wchar_t*>(name.c_str()),
                      info.m_dwStyle, info.m_x, info.m_y, info.m_nWidth, info.m_nHeight, info.m_hWndParent,
                      static_cast<HMENU>(info.m_hMenu), EngineModule(), this);
  if (!FWnd) return false;
  // The window's own reference keeps the browser alive for as long as the window exists.
  // OnWindowDestroyed drops it last.
  FWindowRef = TRef<cef_browser_t>::Share(Struct());
  LiveBrowsers().push_back(this);
  return true;
}

// The handler is fetched again for each event, never cached. After close, each of these getters
// returns empty, so no further events reach the program.
TRef<cef_load_handler_t> TBrowser::LoadHandler() {
  return FClosed ? TRef<cef_load_handler_t>() : GetHandler(FClient, &cef_client_t::get_load_handler);
}
TRef<cef_display_handler_t> TBrowser::DisplayHandler() {
  return FClosed ? TRef<cef_display_handler_t>() : GetHandler(FClient, &cef_client_t::get_display_handler);
}
TRef<cef_request_handler_t> TBrowser::RequestHandler() {
  return FClosed ? TRef<cef_request_handler_t>() : GetHandler(FClient, &cef_client_t::get_request_handler);
}
TRef<cef_menu_handler_t> TBrowser::MenuHandler() {
  return FClosed ? TRef<cef_menu_handler_t>() : GetHandler(FClient, &cef_client_t::get_menu_handler);
}
TRef<cef_life_span_handler_t> TBrowser::LifeSpanHandler() {
  return FClosed ? TRef<cef_life_span_handler_t>()
                 : GetHandler(FClient, &cef_client_t::get_life_span_handler);
}

// Each event hands the program new references to the browser and frame, which it releases.
void TBrowser::FireLoadStart(TFrame* frame, const std::u16string& url) {
  Journal("event on_load_start frame=" + FrameLabel(frame) + " url=" + JStr(url));
  auto h = LoadHandler();
  if (auto fn = Method(h, &cef_load_handler_t::on_load_start))
    fn(h.Get(), NewRef(), frame ? frame->NewRef() : nullptr);
}

void TBrowser::FireLoadEnd(TFrame* frame, int status) {
  Journal("event on_load_end frame=" + FrameLabel(frame) + " status=" + std::to_string(status) +
          " url=" + JStr(frame ? frame->Url() : std::u16string()));
  auto h = LoadHandler();
  if (auto fn = Method(h, &cef_load_handler_t::on_load_end))
    fn(h.Get(), NewRef(), frame ? frame->NewRef() : nullptr, status);
}

void TBrowser::FireLoadError(TFrame* frame, const std::u16string& url) {
  auto h = LoadHandler();
  // The result stays 0 when the program has no on_load_error.
  int result = 0;
  if (auto fn = Method(h, &cef_load_handler_t::on_load_error)) {
    // The program may fill text with an error page. The engine never reads it, but frees it
    // through its own destructor when one was set.
    cef_string_t text{};
    result = fn(h.Get(), NewRef(), frame ? frame->NewRef() : nullptr, ERR_FAILED, TCefStr(url).Get(), &text);
    if (text.dtor && text.str) text.dtor(text.str);
  }
  // This is journaled after the call because the entry includes the program's answer.
  Journal("event on_load_error frame=" + FrameLabel(frame) + " url=" + JStr(url) +
          " result=" + std::to_string(result));
}

void TBrowser::FireAddressChange(TFrame* frame, const std::u16string& url) {
  Journal("event on_address_change frame=" + FrameLabel(frame) + " url=" + JStr(url));
  auto h = DisplayHandler();
  if (auto fn = Method(h, &cef_display_handler_t::on_address_change))
    fn(h.Get(), NewRef(), frame ? frame->NewRef() : nullptr, TCefStr(url).Get());
}

void TBrowser::FireTitleChange(const std::u16string& title) {
  Journal("event on_title_change title=" + JStr(title));
  // Only a popup owns a top-level window, so only a popup shows the page title in its caption.
  if (FPopup && FWnd) SetWindowTextW(FWnd, reinterpret_cast<const wchar_t*>(title.c_str()));
  auto h = DisplayHandler();
  if (auto fn = Method(h, &cef_display_handler_t::on_title_change))
    fn(h.Get(), NewRef(), TCefStr(title).Get());
}

void TBrowser::FireNavState() {
  Journal("event on_nav_state_change back=" + std::to_string(CanGoBack()) +
          " forward=" + std::to_string(CanGoForward()));
  auto h = DisplayHandler();
  if (auto fn = Method(h, &cef_display_handler_t::on_nav_state_change))
    fn(h.Get(), NewRef(), CanGoBack(), CanGoForward());
}

void TBrowser::FireStatus(const std::u16string& text, cef_handler_statustype_t type) {
  Journal("event on_status_message type=" + std::to_string(static_cast<int>(type)) + " value=" + JStr(text));
  auto h = DisplayHandler();
  if (auto fn = Method(h, &cef_display_handler_t::on_status_message))
    fn(h.Get(), NewRef(), TCefStr(text).Get(), type);
}

void TBrowser::Commit(const TPageSource& page, TNavigation::THistory history) {
  if (history == TNavigation::THistory::Add) {
    // Forward entries are cut off before appending. With history [A,B,C] at index 0, adding D
    // gives [A,D] at index 1.
    if (FHistoryIndex + 1 < static_cast<int>(FHistory.size())) FHistory.resize(FHistoryIndex + 1);
    FHistory.push_back(page);
    FHistoryIndex = static_cast<int>(FHistory.size()) - 1;
  }
  // Navigation state is sent even for a Keep commit, where history did not change.
  FireNavState();
}

void TBrowser::GoTo(int index) {
  // An index outside the history is ignored, with no navigation and no event.
  if (index < 0 || index >= static_cast<int>(FHistory.size())) return;
  FHistoryIndex = index;
  // Keep leaves the history as it is; only FHistoryIndex moved.
  MainFrame()->Navigate(FHistory[index], TNavigation::THistory::Keep);
}

void TBrowser::Reload() {
  // With empty history FHistoryIndex is -1, and nothing reloads.
  if (FHistoryIndex >= 0) GoTo(FHistoryIndex);
}

void TBrowser::RemoveFrame(TFrame* frame) {
  FFrames.erase(std::remove(FFrames.begin(), FFrames.end(), frame), FFrames.end());
}

TFrame* TBrowser::FrameByName(const std::u16string& name) const {
  // The main frame never matches a name, and the first sub-frame with that name wins.
  for (TFrame* f : FFrames)
    if (!f->IsMain() && f->Name() == name) return f;
  return nullptr;
}

void TBrowser::SetZoom(double level) {
  FZoom = level;
  PageChanged();
}

void TBrowser::OpenPopup(const std::u16string& url) {
  cef_popup_features_t features{};
  cef_window_info_t info{};
  info.m_dwStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
  // With CW_USEDEFAULT Windows chooses the position. A program can change this and the 640x480
  // size in on_before_popup.
  info.m_x = info.m_y = static_cast<int>(CW_USEDEFAULT);
  info.m_nWidth = 640;
  info.m_nHeight = 480;
  cef_browser_settings_t settings{};
  settings.size = sizeof settings;
  // The program receives the address of this pointer and may put a different client in it.
  cef_client_t* client = FClient.Get();
  int result = 0;
  auto h = LifeSpanHandler();
  if (auto fn = Method(h, &cef_life_span_handler_t::on_before_popup))
    result = fn(h.Get(), NewRef(), &features, &info, TCefStr(url).Get(), &client, &settings);
  Journal("event on_before_popup url=" + JStr(url) + " result=" + std::to_string(result));
  if (result) return;  // the program handled (or refused) it
  // A client swapped in by the program arrives with its own reference; ours is shared.
  TRef<cef_client_t> popupClient = client == FClient.Get() ? FClient : TRef<cef_client_t>::Adopt(client);
  // The popup records this browser's window as its opener.
  auto* popup = new TBrowser(popupClient, true, FWnd);
  if (!popup->CreateWindowFor(info)) {
    Journal("popup window could not be created");
    // Without a window the creator's reference is the only one, so releasing it frees the popup.
    Release(popup->Struct());
    return;
  }
  Journal("popup created url=" + JStr(url));
  auto life = popup->LifeSpanHandler();
  // on_after_created goes to the popup's own client, which may be the swapped-in one.
  if (auto fn = Method(life, &cef_life_span_handler_t::on_after_created)) fn(life.Get(), popup->NewRef());
  popup->MainFrame()->Navigate(TPageSource{url}, TNavigation::THistory::Add);
  Release(popup->Struct());  // its window holds it now
}

void TBrowser::OnWindowDestroyed() {
  // A second call does nothing. EngineCloseAllBrowsers calls this even when DestroyWindow has
  // already led here.
  if (FClosed) return;
  TDownload::FatalIfRunning(Struct(), "browser closed");
  // The reference keeps this browser alive through FWindowRef.Reset() below and inside any late
  // load-end task.
  auto keep = TRef<cef_browser_t>::Share(Struct());
  CloseDevTools();
  // Loads still in flight end after on_before_close on the real engine: their on_load_end
  // comes later, from the pump or from inside cef_shutdown, through the load handler the
  // engine still holds, to a program that has already been told the browser is gone.
  // A frame's load ends after those of the frames inside it, which came into the list after it.
  std::vector<std::pair<TRef<cef_frame_t>, int>> inFlight;
  // Walking backwards puts inner frames before the frames that hold them. With FFrames [main, A,
  // A1], and main and A1 loading, inFlight becomes [A1, main].
  for (auto f = FFrames.rbegin(); f != FFrames.rend(); ++f)
    if (int status = (*f)->StartedLoadStatus(); status >= 0)
      inFlight.emplace_back(TRef<cef_frame_t>::Share((*f)->Struct()), status);
  // The load handler is fetched while FClosed is still false, because afterwards LoadHandler
  // returns empty.
  auto load = inFlight.empty() ? TRef<cef_load_handler_t>() : LoadHandler();
  auto h = LifeSpanHandler();
  if (auto fn = Method(h, &cef_life_span_handler_t::on_before_close)) {
    Journal("event on_before_close");
    TEngineCallbackScope inside;
    fn(h.Get(), NewRef());
  }
  // From here on every handler getter returns empty. on_before_close was the last event sent
  // through them.
  FClosed = true;
  FWnd = nullptr;
  LiveBrowsers().erase(std::remove(LiveBrowsers().begin(), LiveBrowsers().end(), this), LiveBrowsers().end());
  MainFrame()->Detach();
  FHoverTree.reset();
  if (!inFlight.empty()) QueueLateLoadEnds(keep, std::move(load), std::move(inFlight));
  // The client is released only after QueueLateLoadEnds has taken the load handler it needs.
  FClient.Reset();
  FWindowRef.Reset();
}

void TBrowser::QueueLateLoadEnds(TRef<cef_browser_t> browser, TRef<cef_load_handler_t> load,
                                 std::vector<std::pair<TRef<cef_frame_t>, int>> frames) {
  // The task owns its references to the browser, the load handler and each frame, so all of them
  // outlive the browser's close.
  LateLoadEnds().push_back(
      [browser = std::move(browser), load = std::move(load), frames = std::move(frames)] {
        for (const auto& [frame, status] : frames) {
          Journal("event on_load_end frame=" + FrameLabel(TFrame::Of(frame.Get())) +
                  " status=" + std::to_string(status) + " after on_before_close");
          if (auto fn = Method(load, &cef_load_handler_t::on_load_end))
            fn(load.Get(), browser.NewRef(), frame.NewRef(), status);
        }
      });
  // Posting delays the calls to a later pump, after the current close call has returned.
  PostToMainThread([] { RunLateLoadEnds(); });
}

void TBrowser::RunLateLoadEnds() {
  // The list is moved out before running, so a task that queues more adds to the emptied list
  // instead of the one being walked. clear() gives the moved-from vector a known empty state.
  auto due = std::move(LateLoadEnds());
  LateLoadEnds().clear();
  TEngineCallbackScope inside;
  for (auto& fire : due) fire();
}

void TBrowser::ShowDevTools() {
  // Only one tools window exists at a time. One that was already destroyed is replaced.
  if (FClosed || (FDevTools && IsWindow(FDevTools))) return;
  TFrame* main = MainFrame();
  FDevTools = CreateDevToolsWindow(main->Url(), main->Source());
}

void TBrowser::CloseDevTools() {
  if (FDevTools && IsWindow(FDevTools)) DestroyWindow(FDevTools);
  FDevTools = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The C interface
// ---------------------------------------------------------------------------------------------
namespace {

TBrowser* B(cef_browser_t* self) {
  return TBrowser::Of(self);
}

void CEF_CALLBACK BrParentWindowWillClose(cef_browser_t* self) {
  // This is only journaled. The browser window is not destroyed here but goes with its parent.
  Journal("parent_window_will_close");
}

void CEF_CALLBACK BrCloseBrowser(cef_browser_t* self) {
  // A call from the wrong thread is refused by OnViewThread and does nothing.
  if (!OnViewThread("close_browser")) return;
  Journal("close_browser");
  // The reference keeps the browser alive until the posted task runs.
  auto keep = TRef<cef_browser_t>::Share(self);
  PostToMainThread([keep] {
    // The window may already be gone by the time the task runs, and then nothing is destroyed.
    if (HWND w = B(keep.Get())->Window()) DestroyWindow(w);
  });
}

int CEF_CALLBACK BrCanGoBack(cef_browser_t* self) {
  return B(self)->CanGoBack() ? 1 : 0;
}
int CEF_CALLBACK BrCanGoForward(cef_browser_t* self) {
  return B(self)->CanGoForward() ? 1 : 0;
}

void CEF_CALLBACK BrGoBack(cef_browser_t* self) {
  if (!OnViewThread("go_back")) return;
  Journal("go_back");
  if (B(self)->CanGoBack()) B(self)->GoTo(B(self)->HistoryIndexForStep(-1));
}
void CEF_CALLBACK BrGoForward(cef_browser_t* self) {
  if (!OnViewThread("go_forward")) return;
  Journal("go_forward");
  if (B(self)->CanGoForward()) B(self)->GoTo(B(self)->HistoryIndexForStep(1));
}
void CEF_CALLBACK BrReload(cef_browser_t* self) {
  if (!OnViewThread("reload")) return;
  Journal("reload");
  B(self)->Reload();
}
void CEF_CALLBACK BrReloadIgnoreCache(cef_browser_t* self) {
  if (!OnViewThread("reload_ignore_cache")) return;
  Journal("reload_ignore_cache");
  // This behaves exactly as reload: it goes again to the current history entry.
  B(self)->Reload();
}
void CEF_CALLBACK BrStopLoad(cef_browser_t* self) {
  if (!OnViewThread("stop_load")) return;
  Journal("stop_load");
  // Only the main frame is told to stop.
  B(self)->MainFrame()->Stop();
}
void CEF_CALLBACK BrSetFocus(cef_browser_t* self, int enable) {
  // enable 0 does nothing; focus is never taken away.
  if (enable && B(self)->Window()) SetFocus(B(self)->Window());
}
cef_window_handle_t CEF_CALLBACK BrGetWindowHandle(cef_browser_t* self) {
  return B(self)->Window();
}
cef_window_handle_t CEF_CALLBACK BrGetOpenerWindowHandle(cef_browser_t* self) {
  return B(self)->Opener();
}
int CEF_CALLBACK BrGetIdentifier(cef_browser_t* self) {
  return B(self)->Identifier();
}
int CEF_CALLBACK BrIsPopup(cef_browser_t* self) {
  return B(self)->IsPopup() ? 1 : 0;
}
int CEF_CALLBACK BrHasDocument(cef_browser_t* self) {
  return B(self)->MainFrame()->Tree() ? 1 : 0;
}
cef_client_t* CEF_CALLBACK BrGetClient(cef_browser_t* self) {
  return B(self)->Client().NewRef();
}
cef_frame_t* CEF_CALLBACK BrGetMainFrame(cef_browser_t* self) {
  return B(self)->MainFrame()->NewRef();
}
cef_frame_t* CEF_CALLBACK BrGetFocusedFrame(cef_browser_t* self) {
  // The focused frame is always reported as the main frame.
  return B(self)->MainFrame()->NewRef();
}

cef_frame_t* CEF_CALLBACK BrGetFrame(cef_browser_t* self, const cef_string_t* name) {
  std::u16string n = ToU16(name);
  // An empty name selects the main frame. Any other name returns the first matching sub-frame, or
  // null.
  if (n.empty()) return B(self)->MainFrame()->NewRef();
  TFrame* f = B(self)->FrameByName(n);
  return f ? f->NewRef() : nullptr;
}

void CEF_CALLBACK BrGetFrameNames(cef_browser_t* self, cef_string_list_t names) {
  if (!names) return;
  for (TFrame* f : B(self)->Frames())
    if (!f->IsMain() && !f->Name().empty()) static_cast<TStringList*>(names)->items.push_back(f->Name());
}

void CEF_CALLBACK BrFind(cef_browser_t*, int, const cef_string_t* text, int, int, int) {
  Journal("find text=" + JStr(text));
}
void CEF_CALLBACK BrStopFinding(cef_browser_t*, int) {}

double CEF_CALLBACK BrGetZoomLevel(cef_browser_t* self) {
  return B(self)->Zoom();
}
void CEF_CALLBACK BrSetZoomLevel(cef_browser_t* self, double level) {
  if (!OnViewThread("set_zoom_level")) return;
  char text[32];
  // %g gives the shortest form, so 1.5 is journaled as "1.5".
  snprintf(text, sizeof text, "%g", level);
  Journal(std::string("set_zoom_level level=") + text);
  // As with the real engine, the level changes later (on a later pump), not during the call.
  PostToMainThread([keep = TRef<cef_browser_t>::Share(self), level] {
    B(keep.Get())->SetZoom(level);
    char now[32];
    snprintf(now, sizeof now, "%g", level);
    Journal(std::string("zoom level now=") + now);
  });
}
void CEF_CALLBACK BrClearHistory(cef_browser_t* self) {
  if (!OnViewThread("clear_history")) return;
  Journal("clear_history");
  B(self)->ClearHistory();
}
void CEF_CALLBACK BrShowDevTools(cef_browser_t* self) {
  if (!OnViewThread("show_dev_tools")) return;
  Journal("show_dev_tools");
  B(self)->ShowDevTools();
}
void CEF_CALLBACK BrCloseDevTools(cef_browser_t* self) {
  if (!OnViewThread("close_dev_tools")) return;
  Journal("close_dev_tools");
  B(self)->CloseDevTools();
}
int CEF_CALLBACK BrIsWindowRenderingDisabled(cef_browser_t*) {
  // Window rendering is never reported as disabled, since every browser here has a window.
  return 0;
}
void CEF_CALLBACK BrInvalidate(cef_browser_t* self, const cef_rect_t*) {
  if (B(self)->Window()) InvalidateRect(B(self)->Window(), nullptr, TRUE);
}
// Sizes, images and input of the off-screen kind are for window-less browsers; this engine
// always has a window, so it answers as a windowed browser does.
int CEF_CALLBACK BrGetSize(cef_browser_t* self, cef_paint_element_type_t type, int* width, int* height) {
  RECT rc{};
  // Only PET_VIEW with a window gives a size. An 800x600 client area returns 1 with width 800 and
  // height 600.
  if (type != PET_VIEW || !B(self)->Window() || !GetClientRect(B(self)->Window(), &rc)) return 0;
  if (width) *width = rc.right - rc.left;
  if (height) *height = rc.bottom - rc.top;
  return 1;
}
void CEF_CALLBACK BrSetSize(cef_browser_t*, cef_paint_element_type_t, int, int) {}
int CEF_CALLBACK BrIsPopupVisible(cef_browser_t*) {
  return 0;
}
void CEF_CALLBACK BrHidePopup(cef_browser_t*) {}
int CEF_CALLBACK BrGetImage(cef_browser_t*, cef_paint_element_type_t, int, int, void*) {
  return 0;
}
void CEF_CALLBACK BrSendKeyEvent(cef_browser_t*, cef_key_type_t, const cef_key_info_t*, int) {}
void CEF_CALLBACK BrSendMouseClickEvent(cef_browser_t*, int, int, cef_mouse_button_type_t, int, int) {}
void CEF_CALLBACK BrSendMouseMoveEvent(cef_browser_t*, int, int, int) {}
void CEF_CALLBACK BrSendMouseWheelEvent(cef_browser_t*, int, int, int, int) {}
void CEF_CALLBACK BrSendFocusEvent(cef_browser_t*, int) {}
void CEF_CALLBACK BrSendCaptureLostEvent(cef_browser_t*) {}

}  // namespace

void TBrowser::InitStruct() {
  cef_browser_t* s = Struct();
  s->parent_window_will_close = BrParentWindowWillClose;
  s->close_browser = BrCloseBrowser;
  s->can_go_back = BrCanGoBack;
  s->go_back = BrGoBack;
  s->can_go_forward = BrCanGoForward;
  s->go_forward = BrGoForward;
  s->reload = BrReload;
  s->reload_ignore_cache = BrReloadIgnoreCache;
  s->stop_load = BrStopLoad;
  s->set_focus = BrSetFocus;
  s->get_window_handle = BrGetWindowHandle;
  s->get_opener_window_handle = BrGetOpenerWindowHandle;
  s->get_identifier = BrGetIdentifier;
  s->is_popup = BrIsPopup;
  s->has_document = BrHasDocument;
  s->get_client = BrGetClient;
  s->get_main_frame = BrGetMainFrame;
  s->get_focused_frame = BrGetFocusedFrame;
  s->get_frame = BrGetFrame;
  s->get_frame_names = BrGetFrameNames;
  s->find = BrFind;
  s->stop_finding = BrStopFinding;
  s->get_zoom_level = BrGetZoomLevel;
  s->set_zoom_level = BrSetZoomLevel;
  s->clear_history = BrClearHistory;
  s->show_dev_tools = BrShowDevTools;
  s->close_dev_tools = BrCloseDevTools;
  s->is_window_rendering_disabled = BrIsWindowRenderingDisabled;
  s->get_size = BrGetSize;
  s->set_size = BrSetSize;
  s->is_popup_visible = BrIsPopupVisible;
  s->hide_popup = BrHidePopup;
  s->invalidate = BrInvalidate;
  s->get_image = BrGetImage;
  s->send_key_event = BrSendKeyEvent;
  s->send_mouse_click_event = BrSendMouseClickEvent;
  s->send_mouse_move_event = BrSendMouseMoveEvent;
  s->send_mouse_wheel_event = BrSendMouseWheelEvent;
  s->send_focus_event = BrSendFocusEvent;
  s->send_capture_lost_event = BrSendCaptureLostEvent;
}

cef_browser_t* EngineCreateBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                                   const std::u16string& url, const cef_browser_settings_t* settings) {
  // The client's reference is adopted first, so it is released even when windowInfo is null and
  // nothing is created.
  auto c = TRef<cef_client_t>::Adopt(client);
  if (!windowInfo) return nullptr;
  auto* browser = new TBrowser(c, false, nullptr);
  if (!browser->CreateWindowFor(*windowInfo)) {
    Journal("browser window could not be created: error " + std::to_string(GetLastError()));
    Release(browser->Struct());
    return nullptr;
  }
  // The caller's window info gets the new handle written back through const_cast.
  const_cast<cef_window_info_t*>(windowInfo)->m_hWnd = browser->Window();
  char text[32];
  snprintf(text, sizeof text, "%p", static_cast<void*>(browser->Window()));
  Journal(std::string("browser created hwnd=") + text);
  // As with the real engine the program hears of the new browser before the creating call
  // returns: inside cef_browser_create_sync, before the caller has the browser.
  {
    auto h = browser->LifeSpanHandler();
    if (auto fn = Method(h, &cef_life_span_handler_t::on_after_created)) {
      Journal("event on_after_created");
      TEngineCallbackScope inside;
      fn(h.Get(), browser->NewRef());
    }
  }
  // An empty address leaves the browser without navigation and without history.
  if (!url.empty()) browser->MainFrame()->Navigate(TPageSource{url}, TNavigation::THistory::Add);
  return browser->Struct();  // the creator's reference goes to the caller
}

void EngineCloseAllBrowsers() {
  TDownload::FatalIfRunning(nullptr, "cef_shutdown");
  // A copy is walked because OnWindowDestroyed removes each browser from LiveBrowsers during the
  // loop.
  auto browsers = LiveBrowsers();
  for (TBrowser* b : browsers) {
    // The reference keeps b alive after its window reference is dropped, until the loop moves on.
    auto keep = TRef<cef_browser_t>::Share(b->Struct());
    if (HWND w = b->Window()) DestroyWindow(w);
    b->OnWindowDestroyed();  // when the window was already gone without telling us
  }
  // The loads those browsers (and any closed before, whose events no pump has run yet) gave
  // up end here, inside cef_shutdown, after every on_before_close.
  TBrowser::RunLateLoadEnds();
  // Downloads are aborted only after every late load end has been sent.
  TDownload::AbortAll();
  // Window classes are unregistered only when no browser window remains.
  if (LiveBrowsers().empty()) UnregisterViewClasses();
}

}  // namespace velmora
