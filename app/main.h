// The main window: the vendor service's page in a browser control that fills the window,
// with the hidden tool bar, address box, status bar and menu that carry the browser commands.
#pragma once

#include <windows.h>

#include <memory>

#include "uActions.h"
#include "uChromium.h"
#include "uFrmComm.h"

namespace velmora {

class TDownloadTracker;
class TDownloadView;

// Posted to the main window to show what the downloads hold back until the engine's
// callback has returned: save dialogs and boxes (TDownloadTracker::RunDeferred).
constexpr UINT kServeDownloads = WM_APP + 0x30;

// The program's only visible window (main thread). Created by the program entry as the
// application's main form; closing it ends the program.
class TMainForm : public TCommForm {
 public:
  TMainForm();
  ~TMainForm() override;

  // Components, in resource order; the form owns them.
  TSpeedButton* SpeedButton1;
  TSpeedButton* SpeedButton2;
  TSpeedButton* SpeedButton3;
  TSpeedButton* SpeedButton4;
  TSpeedButton* SpeedButton5;
  TChromium* crm;
  TEdit* edAddress;
  TStatusBar* StatusBar;
  TPanel* Panel1;
  TButton* btnHome;
  TActionList ActionList;
  HMENU MainMenu = nullptr;  // loaded from the resources, not attached to the window

  bool IsLoading() const { return FIsLoading; }

  // Handlers.
  void FormCreate();
  void FormResize();
  void btnHomeClick();
  void crmLoadStart(TCustomChromium* Sender, const ICefBrowser& browser, const ICefFrame& frame);
  void crmLoadEnd(TCustomChromium* Sender, const ICefBrowser& browser, const ICefFrame& frame,
                  int httpStatusCode, bool& Result);
  void crmAddressChange(TCustomChromium* Sender, const ICefBrowser& browser, const ICefFrame& frame,
                        const UString& url);
  void crmTitleChange(TCustomChromium* Sender, const ICefBrowser& browser, const UString& title,
                      bool& Result);
  void crmStatusMessage(TCustomChromium* Sender, const ICefBrowser& browser, const UString& value,
                        TCefHandlerStatusType StatusType, bool& Result);
  void crmBeforeMenu(TCustomChromium* Sender, const ICefBrowser& browser, const cef_menu_info_t& menuInfo,
                     bool& Result);
  void crmAuthCredentials(TCustomChromium* Sender, const ICefBrowser& browser, bool isProxy, int Port,
                          const UString& host, const UString& realm, const UString& scheme, UString& username,
                          UString& password, bool& Result);
  void crmGetDownloadHandler(TCustomChromium* Sender, const ICefBrowser& browser, const UString& mimeType,
                             const UString& fileName, int64_t contentLength, ICefDownloadHandler& handler,
                             bool& Result);
  void edAddressKeyPress(char& Key);
  void Exit1Click();
  // The window closes: downloads are stopped and their end awaited first (see main.cpp).
  void FormClose(TCloseAction& action);

  // The status text that the window shows for download progress (and link targets).
  void SetStatusText(const AnsiString& text);

 protected:
  void CreateParams(TCreateParams& params) override;
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void CreateActions();
  void CreateMenu();
  bool IsOwnBrowser(const ICefBrowser& browser) const;
  static bool IsMainFrame(const ICefFrame& frame);
  void ShowSourceView(bool text);
  void HookDom();

  bool FIsLoading = false;
  // Main-frame loads of the own browser between their start and their end. The engine ends
  // every load it starts, but not always in the order they were asked for: the first
  // about:blank may still be ending while the home page runs, and a load given up for a newer
  // one ends after the newer one was asked for. The window is loading while any is open.
  int FMainLoads = 0;
  bool FClosing = false;
  SIZE FClientSize{-1, -1};                      // the client size FormResize last acted on
  std::unique_ptr<TDownloadView> FDownloadView;  // the window as the downloads see it
  std::unique_ptr<TDownloadTracker> FDownloads;
};

// The service's home page: the service base URL and "/".
UString HomePageUrl();

}  // namespace velmora
