// The browser control: a child window that hosts one engine browser, and the events through
// which the engine's callbacks reach the window that holds the control.
#pragma once
#ifdef _WIN32

#include <cstdint>
#include <functional>

#include "uCefClient.h"
#include "uCefTypes.h"
#include "uForms.h"

namespace velmora {

class TCustomChromium;

// The browser window handle before the browser exists.
inline HWND CefNoBrowserWindow() {
  return reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));
}

// Per-browser options; every member left at its default gives the engine's defaults.
struct TChromiumFontOptions {
  UString StandardFontFamily, FixedFontFamily, SerifFontFamily, SansSerifFontFamily, CursiveFontFamily,
      FantasyFontFamily;
  int DefaultFontSize = 0, DefaultFixedFontSize = 0, MinimumFontSize = 0, MinimumLogicalFontSize = 0;
  bool RemoteFontsDisabled = false;
  UString DefaultEncoding;
};
struct TChromiumOptions {
  bool DragDropDisabled = false, LoadDropsDisabled = false, HistoryDisabled = false;
  int AnimationFrameRate = 0;
  bool EncodingDetectorEnabled = false, JavascriptDisabled = false, JavascriptOpenWindowsDisallowed = false,
       JavascriptCloseWindowsDisallowed = false, JavascriptAccessClipboardDisallowed = false,
       DomPasteDisabled = false, CaretBrowsingEnabled = false, JavaDisabled = false, PluginsDisabled = false,
       UniversalAccessFromFileUrlsAllowed = false, FileAccessFromFileUrlsAllowed = false,
       WebSecurityDisabled = false, XssAuditorEnabled = false, ImageLoadDisabled = false,
       ShrinkStandaloneImagesToFit = false, SiteSpecificQuirksDisabled = false,
       TextAreaResizeDisabled = false, PageCacheDisabled = false, TabToLinksDisabled = false,
       HyperlinkAuditingDisabled = false, UserStyleSheetEnabled = false;
  UString UserStyleSheetLocation;
  bool AuthorAndUserStylesDisabled = false, LocalStorageDisabled = false, DatabasesDisabled = false,
       ApplicationCacheDisabled = false, WebglDisabled = false, AcceleratedCompositingEnabled = false,
       DeveloperToolsDisabled = false, FullscreenEnabled = false;
};

// Event types. `Result` starts false and goes to the engine as 1/0 where the engine takes an
// answer; an unassigned event answers false. All run on the main thread, during the pump.
using TOnLoadStart =
    std::function<void(TCustomChromium* Sender, const ICefBrowser& browser, const ICefFrame& frame)>;
using TOnLoadEnd = std::function<void(TCustomChromium* Sender, const ICefBrowser& browser,
                                      const ICefFrame& frame, int httpStatusCode, bool& Result)>;
using TOnAddressChange = std::function<void(TCustomChromium* Sender, const ICefBrowser& browser,
                                            const ICefFrame& frame, const UString& url)>;
using TOnTitleChange = std::function<void(TCustomChromium* Sender, const ICefBrowser& browser,
                                          const UString& title, bool& Result)>;
using TOnStatusMessage =
    std::function<void(TCustomChromium* Sender, const ICefBrowser& browser, const UString& value,
                       TCefHandlerStatusType StatusType, bool& Result)>;
using TOnBeforeMenu = std::function<void(TCustomChromium* Sender, const ICefBrowser& browser,
                                         const cef_menu_info_t& menuInfo, bool& Result)>;
// username and password go back to the engine only when Result is true. Called on the
// engine's I/O thread: the handler must neither touch windows nor wait for the main thread.
using TOnAuthCredentials = std::function<void(
    TCustomChromium* Sender, const ICefBrowser& browser, bool isProxy, int Port, const UString& host,
    const UString& realm, const UString& scheme, UString& username, UString& password, bool& Result)>;
// handler: set it (TCefDownloadHandlerOwn::AsHandler) to take the download.
using TOnGetDownloadHandler = std::function<void(
    TCustomChromium* Sender, const ICefBrowser& browser, const UString& mimeType, const UString& fileName,
    int64_t contentLength, ICefDownloadHandler& handler, bool& Result)>;
// Result true cancels the pop-up.
using TOnBeforePopup = std::function<void(TCustomChromium* Sender, const ICefBrowser& parentBrowser,
                                          const UString& url, bool& Result)>;
using TOnBrowserEvent = std::function<void(TCustomChromium* Sender, const ICefBrowser& browser)>;
using TOnNavStateChange = std::function<void(TCustomChromium* Sender, const ICefBrowser& browser,
                                             bool canGoBack, bool canGoForward)>;

// The control. Create it with `new` and a parent (the parent owns it, see uForms.h); its
// window is made when the parent's is, or on Handle()/Load(). Making the window creates the
// engine browser (loading the engine first). Main thread only.
class TCustomChromium : public TWinControl, private IChromiumEvents {
 public:
  explicit TCustomChromium(TWinControl* parent);
  ~TCustomChromium() override;

  // The engine browser; empty until the control's window exists.
  const ICefBrowser& Browser() const { return FBrowser; }
  // The browser's window as recorded at creation; CefNoBrowserWindow() until then.
  HWND BrowserWindowHandle() const { return FBrowserWindowHandle; }

  UString DefaultUrl;
  TChromiumOptions Options;
  TChromiumFontOptions FontOptions;

  // Makes sure the window (and so the browser) exists, then loads url into the main frame.
  void Load(const UString& url);
  // Zoom, counted here: the engine applies a new level later, so reading it back after a
  // quick step would lose that step. ZoomBy adds step to the control's level, ZoomReset
  // returns to 0; each sets the engine's level when a browser exists.
  void ZoomBy(double step);
  void ZoomReset();
  double ZoomLevel() const { return FZoomLevel; }
  // The browser must outlive this control's window (the engine may not be closed: see
  // LeaveBrowserEngineOpen): its window moves, hidden, under `parking`, and the control lets
  // go of it without telling the engine that its parent closes.
  void LeaveBrowserOpen(HWND parking);
  // Called by the owner once it has set the control's properties: makes the browser, and
  // loads DefaultUrl if one is set.
  void Loaded();
  // The keys the control claims from dialog navigation: all but the four arrows.
  static bool WantsSpecialKey(WPARAM virtualKey);

  TOnLoadStart OnLoadStart;
  TOnLoadEnd OnLoadEnd;
  TOnAddressChange OnAddressChange;
  TOnTitleChange OnTitleChange;
  TOnStatusMessage OnStatusMessage;
  TOnBeforeMenu OnBeforeMenu;
  TOnAuthCredentials OnAuthCredentials;
  TOnGetDownloadHandler OnGetDownloadHandler;
  TOnBeforePopup OnBeforePopup;
  TOnBrowserEvent OnAfterCreated;
  TOnBrowserEvent OnBeforeClose;
  TOnNavStateChange OnNavStateChange;

 protected:
  // The engine client of this control (for a subclass that hands it to the engine itself).
  TCustomClientHandler* ClientHandler() const { return FHandler.Get(); }
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void CreateBrowser();
  void FillBrowserSettings(cef_browser_settings_t& settings) const;
  // Tells the browser its parent is going and lets go of it.
  void CloseBrowser();

  // IChromiumEvents
  void doOnLoadStart(const ICefBrowser& browser, const ICefFrame& frame) override;
  bool doOnLoadEnd(const ICefBrowser& browser, const ICefFrame& frame, int httpStatusCode) override;
  void doOnAddressChange(const ICefBrowser& browser, const ICefFrame& frame, const UString& url) override;
  bool doOnTitleChange(const ICefBrowser& browser, const UString& title) override;
  bool doOnStatusMessage(const ICefBrowser& browser, const UString& value,
                         TCefHandlerStatusType type) override;
  void doOnNavStateChange(const ICefBrowser& browser, bool canGoBack, bool canGoForward) override;
  bool doOnBeforeMenu(const ICefBrowser& browser, const cef_menu_info_t& menuInfo) override;
  bool doOnAuthCredentials(const ICefBrowser& browser, bool isProxy, int port, const UString& host,
                           const UString& realm, const UString& scheme, UString& username,
                           UString& password) override;
  bool doOnGetDownloadHandler(const ICefBrowser& browser, const UString& mimeType, const UString& fileName,
                              int64_t contentLength, ICefDownloadHandler& handler) override;
  bool doOnBeforePopup(const ICefBrowser& parentBrowser, const UString& url) override;
  void doOnAfterCreated(const ICefBrowser& browser) override;
  void doOnBeforeClose(const ICefBrowser& browser) override;

  TCefRef<TCustomClientHandler> FHandler;
  ICefBrowser FBrowser;
  HWND FBrowserWindowHandle;
  double FZoomLevel = 0;
};

// The control as placed on a form.
class TChromium : public TCustomChromium {
 public:
  using TCustomChromium::TCustomChromium;
};

}  // namespace velmora

#endif  // _WIN32
