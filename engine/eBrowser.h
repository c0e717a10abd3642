// The stand-in engine's browser: a window of its own inside the program's window (or a
// top-level window for a pop-up), with a main frame, history, zoom, developer tools, and the
// client whose handlers receive its events. Main thread only.
#pragma once

#include <atomic>

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uCefCapi.h"
#include "eFrame.h"
#include "eRef.h"
#include "eView.h"

namespace velmora {

// Creates a browser (cef_browser_create_sync and cef_browser_create). The caller's reference
// to client is taken over by the browser, which releases it when its window is destroyed.
// windowInfo->window receives the browser's window. Loads url into the main frame when it is
// not empty. Returns a new reference, or nullptr when the window cannot be made. Main thread.
cef_browser_t* EngineCreateBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                                   const std::u16string& url, const cef_browser_settings_t* settings);
// Destroys every browser window still open and cancels running downloads, so the engine lets
// go of the program's objects. Called by cef_shutdown before it reports what is still held.
void EngineCloseAllBrowsers();

class TBrowser : public TEngineObject<cef_browser_t> {
 public:
  TBrowser(TRef<cef_client_t> client, bool popup, HWND opener);
  ~TBrowser() override;
  static TBrowser* Of(cef_browser_t* b) { return SelfOf<TBrowser>(b); }

  bool CreateWindowFor(const cef_window_info_t& info);
  HWND Window() const { return FWnd; }
  bool IsPopup() const { return FPopup; }
  // Unique within the process, counted from 1 in order of creation.
  int Identifier() const { return FIdentifier; }
  TFrame* MainFrame() const { return TFrame::Of(FMain.Get()); }
  double Zoom() const { return FZoom; }
  const TLayout& Layout() const { return FLayout; }

  // The program's handlers, each a new reference (empty when the client has none or the
  // browser is closed).
  TRef<cef_load_handler_t> LoadHandler();
  TRef<cef_display_handler_t> DisplayHandler();
  TRef<cef_request_handler_t> RequestHandler();
  TRef<cef_menu_handler_t> MenuHandler();
  TRef<cef_life_span_handler_t> LifeSpanHandler();

  // Events, each journaled; called from the pump.
  void FireLoadStart(TFrame* frame, const std::u16string& url);
  void FireLoadEnd(TFrame* frame, int status);
  void FireLoadError(TFrame* frame, const std::u16string& url);
  void FireAddressChange(TFrame* frame, const std::u16string& url);
  void FireTitleChange(const std::u16string& title);
  void FireNavState();
  void FireStatus(const std::u16string& text, cef_handler_statustype_t type);

  // History of the main frame.
  void Commit(const TPageSource& page, TNavigation::THistory history);
  bool CanGoBack() const { return FHistoryIndex > 0; }
  bool CanGoForward() const { return FHistoryIndex + 1 < static_cast<int>(FHistory.size()); }
  void GoTo(int index);
  int HistoryIndexForStep(int step) const { return FHistoryIndex + step; }
  void ClearHistory() {
    if (FHistoryIndex >= 0) FHistory = {FHistory[FHistoryIndex]};
    FHistoryIndex = FHistory.empty() ? -1 : 0;
  }
  HWND Opener() const { return FOpener; }
  const TRef<cef_client_t>& Client() const { return FClient; }
  void Reload();

  // Sub-frames register here so get_frame/get_frame_names find them.
  void AddFrame(TFrame* frame) { FFrames.push_back(frame); }
  void RemoveFrame(TFrame* frame);
  TFrame* FrameByName(const std::u16string& name) const;
  const std::vector<TFrame*>& Frames() const { return FFrames; }

  // The view: the page changed (relayout and repaint), input from the window.
  void PageChanged();
  void OnSize();
  void OnPaint();
  void OnMouseMove(int x, int y);
  void OnClick(int x, int y);
  void OnContextMenu(int x, int y);
  void OnWindowDestroyed();
  // Sends the on_load_end of loads that closed browsers gave up, which come after their
  // on_before_close: from the pump, and from cef_shutdown after it closed the browsers.
  static void RunLateLoadEnds();
  void SetZoom(double level);
  void OnWheel(int delta);  // scrolls the page by three lines per notch

  void ShowDevTools();
  void CloseDevTools();
  // Opens a pop-up browser for a link with target="_blank", asking the life span handler.
  void OpenPopup(const std::u16string& url);

 private:
  void InitStruct();
  void Navigate(const std::u16string& url, TFrame* frame);
  static void QueueLateLoadEnds(TRef<cef_browser_t> browser, TRef<cef_load_handler_t> load,
                                std::vector<std::pair<TRef<cef_frame_t>, int>> frames);

  TRef<cef_client_t> FClient;
  bool FPopup;
  int FIdentifier = NextIdentifier();
  static int NextIdentifier() {
    static std::atomic<int> next{0};
    return ++next;
  }
  HWND FOpener;
  HWND FWnd = nullptr;
  HWND FDevTools = nullptr;
  TRef<cef_browser_t> FWindowRef;  // the window keeps its browser alive until destroyed
  TRef<cef_frame_t> FMain;
  std::vector<TFrame*> FFrames;  // every frame of the page, main first (not counted)
  std::vector<TPageSource> FHistory;
  int FHistoryIndex = -1;
  double FZoom = 0;
  TLayout FLayout;
  bool FLayoutValid = false;
  int FScrollY = 0;  // how far the page is scrolled down, in pixels
  std::u16string FHoverUrl;
  THtmlNode* FHoverElement = nullptr;
  std::shared_ptr<TDomTree> FHoverTree;
  bool FClosed = false;
};

// eDevTools.cpp: the developer tools window of a browser, showing the page's source.
HWND CreateDevToolsWindow(const std::u16string& url, const std::u16string& source);

// ePaint.cpp: the browser window class (registered on first use, unregistered by
// EngineCloseAllBrowsers when no browser window is left).
const wchar_t* BrowserWindowClass();
void UnregisterViewClasses();
HINSTANCE EngineModule();

}  // namespace velmora
