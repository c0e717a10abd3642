// The browser control: creating, sizing and closing its engine browser, and turning engine
// callbacks into the control's events.
#include "uChromium.h"

#include "uCefLib.h"

namespace velmora {

// FBrowserWindowHandle starts at the CefNoBrowserWindow() value rather than null, so WM_SIZE can
// tell a control that never had a browser from one whose browser window is gone. The handler gets
// this control, so engine callbacks can reach the doOn methods below.
TCustomChromium::TCustomChromium(TWinControl* parent)
    : TWinControl(parent), FBrowserWindowHandle(CefNoBrowserWindow()) {
  // One handler serves the control for its whole life. Every browser CreateBrowser makes is given
  // it. The control keeps this reference, and the engine gets a second one of its own.
  FHandler = TCefRef<TCustomClientHandler>::Share(new TCustomClientHandler(this));
}

TCustomChromium::~TCustomChromium() {
  // This does nothing when WM_DESTROY or LeaveBrowserOpen has already let go of the browser, so
  // the engine is told of the closing parent at most once.
  CloseBrowser();
  // From here on the engine may still call the handlers it holds; they reach nothing.
  if (FHandler) FHandler->Disconnect();
  // This drops only the control's reference. Any reference the engine took in CreateBrowser keeps
  // the disconnected handler alive for as long as the engine holds it.
  FHandler.Reset();
}

void TCustomChromium::CloseBrowser() {
  // An empty browser and a repeated call both stop here. This is why WM_DESTROY followed by the
  // destructor closes the browser only once.
  if (!FBrowser) return;
  FBrowser.ParentWindowWillClose();
  // Assigning an empty ICefBrowser drops the control's reference. From now on Browser() is empty,
  // and WM_SIZE, WM_SETFOCUS and zoom no longer reach the engine.
  FBrowser = ICefBrowser();
  FBrowserWindowHandle = CefNoBrowserWindow();
}

// Unlike CloseBrowser, this never calls ParentWindowWillClose. The browser window is moved out
// from under this control, so it is not destroyed when the control's window is, because child
// windows go with their parent.
void TCustomChromium::LeaveBrowserOpen(HWND parking) {
  if (!FBrowser) return;
  // A browser that reports no window is simply let go, with nothing moved.
  if (HWND browserWnd = FBrowser.GetWindowHandle()) {
    // The window is hidden before it changes parent, so it never shows inside parking's client
    // area.
    ShowWindow(browserWnd, SW_HIDE);
    SetParent(browserWnd, parking);
  }
  // FBrowser is now empty, so a later CreateWnd on this control makes a new browser instead of
  // reusing the parked one.
  FBrowser = ICefBrowser();
  FBrowserWindowHandle = CefNoBrowserWindow();
}

void TCustomChromium::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // WS_TABSTOP lets dialog-style Tab navigation stop on the control.
  params.Style |= WS_TABSTOP;
  params.WinClassName = "VelmoraChromium";
}

void TCustomChromium::CreateWnd() {
  TWinControl::CreateWnd();
  // WM_DESTROY empties FBrowser, so a recreated window gets a new browser. The check stops a
  // window that already has a browser from getting a second one.
  if (HandleAllocated() && !FBrowser) CreateBrowser();
}

void TCustomChromium::FillBrowserSettings(cef_browser_settings_t& s) const {
  // The engine reads size to know how much of the settings struct the caller filled in.
  s.size = sizeof(s);
  const TChromiumOptions& o = Options;
  const TChromiumFontOptions& f = FontOptions;
  // An option left empty stays all zero, as the engine's default reads it.
  auto text = [](const UString& v) { return v.empty() ? cef_string_t{} : CefStringRef(v); };
  // Options are copied field by field. A new option needs a member in TChromiumOptions or
  // TChromiumFontOptions and also a line here, or it never reaches the engine.
  s.drag_drop_disabled = o.DragDropDisabled;
  s.load_drops_disabled = o.LoadDropsDisabled;
  s.history_disabled = o.HistoryDisabled;
  s.animation_frame_rate = o.AnimationFrameRate;
  s.standard_font_family = text(f.StandardFontFamily);
  s.fixed_font_family = text(f.FixedFontFamily);
  s.serif_font_family = text(f.SerifFontFamily);
  s.sans_serif_font_family = text(f.SansSerifFontFamily);
  s.cursive_font_family = text(f.CursiveFontFamily);
  s.fantasy_font_family = text(f.FantasyFontFamily);
  // A size left at 0 is passed through as 0, the same value a zero-filled struct would carry.
  s.default_font_size = f.DefaultFontSize;
  s.default_fixed_font_size = f.DefaultFixedFontSize;
  s.minimum_font_size = f.MinimumFontSize;
  s.minimum_logical_font_size = f.MinimumLogicalFontSize;
  s.remote_fonts_disabled = f.RemoteFontsDisabled;
  s.default_encoding = text(f.DefaultEncoding);
  s.encoding_detector_enabled = o.EncodingDetectorEnabled;
  s.javascript_disabled = o.JavascriptDisabled;
  s.javascript_open_windows_disallowed = o.JavascriptOpenWindowsDisallowed;
  s.javascript_close_windows_disallowed = o.JavascriptCloseWindowsDisallowed;
  s.javascript_access_clipboard_disallowed = o.JavascriptAccessClipboardDisallowed;
  s.dom_paste_disabled = o.DomPasteDisabled;
  s.caret_browsing_enabled = o.CaretBrowsingEnabled;
  s.java_disabled = o.JavaDisabled;
  s.plugins_disabled = o.PluginsDisabled;
  s.universal_access_from_file_urls_allowed = o.UniversalAccessFromFileUrlsAllowed;
  s.file_access_from_file_urls_allowed = o.FileAccessFromFileUrlsAllowed;
  s.web_security_disabled = o.WebSecurityDisabled;
  s.xss_auditor_enabled = o.XssAuditorEnabled;
  s.image_load_disabled = o.ImageLoadDisabled;
  s.shrink_standalone_images_to_fit = o.ShrinkStandaloneImagesToFit;
  s.site_specific_quirks_disabled = o.SiteSpecificQuirksDisabled;
  s.text_area_resize_disabled = o.TextAreaResizeDisabled;
  s.page_cache_disabled = o.PageCacheDisabled;
  s.tab_to_links_disabled = o.TabToLinksDisabled;
  s.hyperlink_auditing_disabled = o.HyperlinkAuditingDisabled;
  s.user_style_sheet_enabled = o.UserStyleSheetEnabled;
  s.user_style_sheet_location = text(o.UserStyleSheetLocation);
  s.author_and_user_styles_disabled = o.AuthorAndUserStylesDisabled;
  s.local_storage_disabled = o.LocalStorageDisabled;
  s.databases_disabled = o.DatabasesDisabled;
  s.application_cache_disabled = o.ApplicationCacheDisabled;
  s.webgl_disabled = o.WebglDisabled;
  s.accelerated_compositing_enabled = o.AcceleratedCompositingEnabled;
  s.developer_tools_disabled = o.DeveloperToolsDisabled;
  s.fullscreen_enabled = o.FullscreenEnabled;
}

void TCustomChromium::CreateBrowser() {
  VELMORA_REQUIRE_MAIN_THREAD();
  // The engine must be loaded before CefApi is used below.
  LoadBrowserEngine();
  RECT rc;
  // The browser fills the control's client area. For example, a 300x200 client rect gives m_x 0,
  // m_y 0, m_nWidth 300 and m_nHeight 200.
  GetClientRect(Handle(), &rc);
  cef_window_info_t info{};
  // Child, visible, clip children and siblings, tab stop.
  info.m_dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP;
  info.m_hWndParent = Handle();
  info.m_x = rc.left;
  info.m_y = rc.top;
  info.m_nWidth = rc.right - rc.left;
  info.m_nHeight = rc.bottom - rc.top;
  cef_browser_settings_t settings{};
  FillBrowserSettings(settings);
  // An empty address creates the browser with nothing loaded, since EngineCreateBrowser navigates
  // only for a non-empty address. Loaded or Load supply the first page later.
  UString noUrl;
  cef_string_t url = CefStringRef(noUrl);
  // The engine keeps the client for the browser's life: it gets a reference of its own.
  cef_browser_t* browser =
      CefApi.cef_browser_create_sync(&info, FHandler ? FHandler->NewRef() : nullptr, &url, &settings);
  // The returned pointer carries the creator's reference, which FBrowser takes over. If creation
  // fails it is null, FBrowser stays empty, and every later call that checks FBrowser skips the
  // engine.
  FBrowser = ICefBrowser(TCefRef<cef_browser_t>::Adopt(browser));
  // This is recorded only on success, so after a failed creation BrowserWindowHandle() still
  // returns CefNoBrowserWindow().
  if (FBrowser) FBrowserWindowHandle = FBrowser.GetWindowHandle();
}

void TCustomChromium::Load(const UString& url) {
  // Asking for the handle creates the window if needed, and through CreateWnd the browser too.
  Handle();
  // When browser creation failed, the address is dropped and nothing is loaded.
  if (!FBrowser) return;
  if (ICefFrame frame = FBrowser.GetMainFrame()) frame.LoadUrl(url);
}

void TCustomChromium::ZoomBy(double step) {
  // Two quick ZoomBy(0.5) calls send 0.5 and then 1.0. The engine applies each on a later pump and
  // ends at 1.0, even though reading the engine's level between the calls would still have shown
  // 0.
  FZoomLevel += step;
  // Without a browser only the control's count changes.
  if (FBrowser) FBrowser.SetZoomLevel(FZoomLevel);
}

void TCustomChromium::ZoomReset() {
  FZoomLevel = 0;
  if (FBrowser) FBrowser.SetZoomLevel(FZoomLevel);
}

void TCustomChromium::Loaded() {
  // The window, and with it the engine browser, exists from here on. No default address
  // means nothing to load yet: the browser waits, empty, for its owner's first load.
  Handle();
  if (!DefaultUrl.empty()) Load(DefaultUrl);
}

bool TCustomChromium::WantsSpecialKey(WPARAM virtualKey) {
  // VK_LEFT through VK_DOWN are the consecutive codes left, up, right and down. So VK_UP returns
  // false, while VK_TAB, which lies below VK_LEFT, returns true.
  return virtualKey < VK_LEFT || virtualKey > VK_DOWN;
}

bool TCustomChromium::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_SIZE: {
      // The base class handles the message first, so GetClientRect below reads the control's new
      // size.
      bool handled = TWinControl::WndProc(msg, wParam, lParam, result);
      // Resizing is skipped before any browser exists and after CloseBrowser or LeaveBrowserOpen
      // has reset the handle.
      if (FBrowser && FBrowserWindowHandle != CefNoBrowserWindow()) {
        HWND browserWnd = FBrowser.GetWindowHandle();
        if (browserWnd) {
          RECT rc;
          GetClientRect(Handle(), &rc);
          // The batch is sized for exactly one window, the browser's.
          HDWP dwp = BeginDeferWindowPos(1);
          // If any step returns null the move is skipped, and the browser keeps its old size until
          // the next WM_SIZE.
          if (dwp)
            dwp = DeferWindowPos(dwp, browserWnd, nullptr, rc.left, rc.top, rc.right - rc.left,
                                 rc.bottom - rc.top, SWP_NOZORDER);
          if (dwp) EndDeferWindowPos(dwp);
        }
      }
      return handled;
    }
    case WM_SETFOCUS:
      // The page lives in the engine's window; give it the focus once we have ours.
      if (FBrowser) {
        HWND browserWnd = FBrowser.GetWindowHandle();
        if (browserWnd) PostMessageA(browserWnd, WM_SETFOCUS, wParam, 0);
      }
      // Returning false reports WM_SETFOCUS as not handled here, so the window's normal focus
      // processing still runs.
      return false;
    case WM_ERASEBKGND:
      // Before a browser exists the control erases its own background as usual.
      if (!FBrowser) return TWinControl::WndProc(msg, wParam, lParam, result);
      // The browser window covers the whole client area; erasing under it only flickers.
      result = 0;
      return true;
    case WM_GETDLGCODE: {
      // Arrow keys and characters are always claimed. DLGC_WANTMESSAGE is added only for a key
      // message whose key WantsSpecialKey accepts. For example, a Tab WM_KEYDOWN goes to the
      // control, not to dialog navigation.
      result = DLGC_WANTARROWS | DLGC_WANTCHARS;
      // lParam may be null when the query is not about a particular message; then only the two
      // base flags are returned.
      const MSG* m = reinterpret_cast<const MSG*>(lParam);
      if (m && (m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN || m->message == WM_CHAR) &&
          WantsSpecialKey(m->wParam))
        result |= DLGC_WANTMESSAGE;
      return true;
    }
    case WM_DESTROY:
      // The window is going before the object (its form is being destroyed): the browser,
      // a child of this window, goes with it.
      CloseBrowser();
      // Returning false lets the base class's destroy processing run as well.
      return false;
  }
  return TWinControl::WndProc(msg, wParam, lParam, result);
}

// ---- engine callbacks, passed on as events ------------------------------------------------

void TCustomChromium::doOnLoadStart(const ICefBrowser& browser, const ICefFrame& frame) {
  // Assigning no handler ignores the event, and the engine gets nothing back.
  if (OnLoadStart) OnLoadStart(this, browser, frame);
}

// The handler fills Result by reference, and the value goes back through the client handler as the
// engine's answer.
bool TCustomChromium::doOnLoadEnd(const ICefBrowser& browser, const ICefFrame& frame, int httpStatusCode) {
  bool result = false;
  if (OnLoadEnd) OnLoadEnd(this, browser, frame, httpStatusCode, result);
  return result;
}

void TCustomChromium::doOnAddressChange(const ICefBrowser& browser, const ICefFrame& frame,
                                        const UString& url) {
  if (OnAddressChange) OnAddressChange(this, browser, frame, url);
}

bool TCustomChromium::doOnTitleChange(const ICefBrowser& browser, const UString& title) {
  bool result = false;
  if (OnTitleChange) OnTitleChange(this, browser, title, result);
  return result;
}

bool TCustomChromium::doOnStatusMessage(const ICefBrowser& browser, const UString& value,
                                        TCefHandlerStatusType type) {
  bool result = false;
  if (OnStatusMessage) OnStatusMessage(this, browser, value, type, result);
  return result;
}

void TCustomChromium::doOnNavStateChange(const ICefBrowser& browser, bool canGoBack, bool canGoForward) {
  if (OnNavStateChange) OnNavStateChange(this, browser, canGoBack, canGoForward);
}

bool TCustomChromium::doOnBeforeMenu(const ICefBrowser& browser, const cef_menu_info_t& menuInfo) {
  bool result = false;
  if (OnBeforeMenu) OnBeforeMenu(this, browser, menuInfo, result);
  return result;
}

// The handler writes username and password in place, through the references passed in.
bool TCustomChromium::doOnAuthCredentials(const ICefBrowser& browser, bool isProxy, int port,
                                          const UString& host, const UString& realm, const UString& scheme,
                                          UString& username, UString& password) {
  bool result = false;
  if (OnAuthCredentials)
    OnAuthCredentials(this, browser, isProxy, port, host, realm, scheme, username, password, result);
  return result;
}

// The handler gets the caller's ICefDownloadHandler by reference and can set it to take the
// download.
bool TCustomChromium::doOnGetDownloadHandler(const ICefBrowser& browser, const UString& mimeType,
                                             const UString& fileName, int64_t contentLength,
                                             ICefDownloadHandler& handler) {
  bool result = false;
  if (OnGetDownloadHandler)
    OnGetDownloadHandler(this, browser, mimeType, fileName, contentLength, handler, result);
  return result;
}

// A true result is the answer OpenPopup receives from on_before_popup. A nonzero answer makes it
// return without creating a popup browser.
bool TCustomChromium::doOnBeforePopup(const ICefBrowser& parentBrowser, const UString& url) {
  bool result = false;
  if (OnBeforePopup) OnBeforePopup(this, parentBrowser, url, result);
  return result;
}

// When the engine reports on_after_created from inside cef_browser_create_sync, FBrowser is not
// yet set. A handler must use the browser argument, not Browser().
void TCustomChromium::doOnAfterCreated(const ICefBrowser& browser) {
  if (OnAfterCreated) OnAfterCreated(this, browser);
}

// Once the destructor has disconnected the handler, engine close notifications no longer reach
// this event.
void TCustomChromium::doOnBeforeClose(const ICefBrowser& browser) {
  if (OnBeforeClose) OnBeforeClose(this, browser);
}

}  // namespace velmora
