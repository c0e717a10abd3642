// The main window: its components and geometry, its creation, and the browser events.
#include "main.h"

#include <commctrl.h>

#include <cstdio>

#include "uCefLib.h"
#include "uCheckIn.h"
#include "uDelayFunc.h"
#include "uDownloads.h"

namespace velmora {

namespace {

// Design-time client size the component positions refer to.
constexpr int kDesignClientWidth = 884;
constexpr int kDesignClientHeight = 563;

// How long closing waits for the engine to end the downloads it was told to stop. The
// engine ends one within about 100 ms of the stop; a transfer that has stalled sends nothing
// to answer, and ends only when its peer moves.
constexpr DWORD kDownloadEndWaitMs = 5000;

// The main window as the downloads see it: the status bar, the task-bar button, the save
// dialog and the boxes, shown from the window's own message handler.
class TMainDownloadView : public TDownloadView {
 public:
  explicit TMainDownloadView(TMainForm* form) : FForm(form) {}
  void SetStatusText(const AnsiString& text) override { FForm->SetStatusText(text); }
  void SetStatusBarVisible(bool visible) override { FForm->StatusBar->SetVisible(visible); }
  // The main form has no task-bar button of its own: the program's button is the application
  // window's.
  HWND ProgressWindow() const override {
    return FForm->HandleAllocated() ? Application.TaskbarWindow() : nullptr;
  }
  // Never Handle(): asked inside engine callbacks that may come after the window has gone,
  // when it would make a hidden main window anew.
  bool WindowOpen() const override { return FForm->HandleAllocated() && !Application.MainFormClosed(); }
  void Defer() override {
    if (FForm->HandleAllocated()) PostMessageA(FForm->Handle(), kServeDownloads, 0, 0);
  }
  bool ChooseTarget(const AnsiString& suggestedName, AnsiString& target) override {
    return FForm->HandleAllocated() && ChooseDownloadTarget(FForm->Handle(), suggestedName, target);
  }

 private:
  TMainForm* FForm;
};

// The browser control with the one thing the window needs beyond it: cutting the engine's
// link to the window's handlers while the window's members still exist.
class TMainChromium final : public TChromium {
 public:
  using TChromium::TChromium;
  void Disconnect() {
    if (ClientHandler()) ClientHandler()->Disconnect();
  }
};

}  // namespace

UString HomePageUrl() {
  return AsciiToUtf16(ServiceBaseUrl() + "/");
}

TMainForm::TMainForm() {
  SetCaption("Velmora V1.0");
  SetBounds(430, 85, 900, 600);
  SetColor(clDefault);  // the button face
  TFontSpec font;
  font.Name = Utf8ToAnsi("宋体");
  font.Height = -15;
  font.Charset = GB2312_CHARSET;
  SetFont(font);

  SpeedButton1 = new TSpeedButton(this);
  SpeedButton1->SetBounds(0, 0, 27, 25);
  SpeedButton1->Hide();
  SpeedButton2 = new TSpeedButton(this);
  SpeedButton2->SetBounds(28, 0, 26, 25);
  SpeedButton2->Hide();
  SpeedButton3 = new TSpeedButton(this);
  SpeedButton3->SetBounds(55, 0, 27, 25);
  SpeedButton3->SetText("H");
  SpeedButton3->Hide();
  SpeedButton4 = new TSpeedButton(this);
  SpeedButton4->SetBounds(83, 0, 27, 25);
  SpeedButton4->SetText("R");
  SpeedButton4->Hide();
  SpeedButton5 = new TSpeedButton(this);
  SpeedButton5->SetBounds(974, 0, 26, 25);
  SpeedButton5->Hide();

  // The tab order is the creation order of the shown controls: crm, edAddress, Panel1.
  crm = new TMainChromium(this);
  crm->SetBounds(0, 47, kDesignClientWidth, 497);
  crm->SetColor(RGB(255, 255, 255));
  crm->SetAlign(TAlign::Client);
  // No placeholder address: FormCreate sets the home page and loads it. On the real engine a
  // placeholder's load runs to its end before the next load starts, which held the home page
  // back by 0.2 to 1.7 s at every start.
  crm->DefaultUrl.clear();

  edAddress = new TEdit(this);
  edAddress->SetBounds(110, 0, 862, 23);
  edAddress->Hide();
  edAddress->OnKeyPress = [this](char& key) { edAddressKeyPress(key); };

  StatusBar = new TStatusBar(this);
  StatusBar->SetBounds(0, 544, kDesignClientWidth, 19);
  StatusBar->SetAlign(TAlign::Bottom);
  StatusBar->Hide();

  Panel1 = new TPanel(this);
  Panel1->SetBounds(0, 0, kDesignClientWidth, 47);
  Panel1->SetAlign(TAlign::Top);
  Panel1->Hide();
  btnHome = new TButton(Panel1);
  btnHome->SetBounds(9, 3, 87, 39);
  btnHome->SetText(Utf8ToAnsi("首页"));
  btnHome->OnClick = [this] { btnHomeClick(); };

  crm->OnLoadStart = [this](TCustomChromium* s, const ICefBrowser& b, const ICefFrame& f) {
    crmLoadStart(s, b, f);
  };
  crm->OnLoadEnd = [this](TCustomChromium* s, const ICefBrowser& b, const ICefFrame& f, int code, bool& r) {
    crmLoadEnd(s, b, f, code, r);
  };
  crm->OnAddressChange = [this](TCustomChromium* s, const ICefBrowser& b, const ICefFrame& f,
                                const UString& url) { crmAddressChange(s, b, f, url); };
  crm->OnTitleChange = [this](TCustomChromium* s, const ICefBrowser& b, const UString& t, bool& r) {
    crmTitleChange(s, b, t, r);
  };
  crm->OnStatusMessage = [this](TCustomChromium* s, const ICefBrowser& b, const UString& v,
                                TCefHandlerStatusType t, bool& r) { crmStatusMessage(s, b, v, t, r); };
  crm->OnBeforeMenu = [this](TCustomChromium* s, const ICefBrowser& b, const cef_menu_info_t& m, bool& r) {
    crmBeforeMenu(s, b, m, r);
  };
  crm->OnAuthCredentials = [this](TCustomChromium* s, const ICefBrowser& b, bool proxy, int port,
                                  const UString& host, const UString& realm, const UString& scheme,
                                  UString& user, UString& pass, bool& r) {
    crmAuthCredentials(s, b, proxy, port, host, realm, scheme, user, pass, r);
  };
  crm->OnGetDownloadHandler = [this](TCustomChromium* s, const ICefBrowser& b, const UString& mime,
                                     const UString& name, int64_t length, ICefDownloadHandler& h,
                                     bool& r) { crmGetDownloadHandler(s, b, mime, name, length, h, r); };

  FDownloadView = std::make_unique<TMainDownloadView>(this);
  FDownloads = std::make_unique<TDownloadTracker>(FDownloadView.get());
  CreateActions();
  CreateMenu();
  OnCreate = [this] { FormCreate(); };
  OnResize = [this] { FormResize(); };
  OnClose = [this](TCloseAction& action) { FormClose(action); };

  // The control has been loaded from the window's resource: this makes its window, and so
  // the engine browser, before the creation handler runs.
  crm->Loaded();
}

TMainForm::~TMainForm() {
  // The engine asks for credentials on its I/O thread, through the control's handlers and
  // on to this window's: that link is cut here, under the link's lock (which waits for a
  // call in progress), before this window's members go. The control's own end would cut it
  // only after them.
  static_cast<TMainChromium*>(crm)->Disconnect();
  if (MainMenu) DestroyMenu(MainMenu);
}

void TMainForm::CreateParams(TCreateParams& params) {
  TCommForm::CreateParams(params);
  // The window class carries the form's name, so that other programs can find the window.
  params.WinClassName = "TMainForm";
}

void TMainForm::FormCreate() {
  FIsLoading = false;
  // The size the browser was made for: showing the window at this size is no resize.
  RECT client{};
  GetClientRect(Handle(), &client);
  FClientSize = {client.right, client.bottom};
  crm->DefaultUrl = HomePageUrl();
  // The start-up check-in, once, 1.5 s from now.
  AddDelayProc("", false, 1, 1.5, [](const AnsiString& param) {
    if (TCheckIn* checkIn = CheckIn()) checkIn->Start(param);
  });
  btnHome->OnClick();
}

void TMainForm::btnHomeClick() {
  const ICefBrowser& browser = crm->Browser();
  if (browser) browser.GetMainFrame().LoadUrl(HomePageUrl());
}

void TMainForm::FormResize() {
  const ICefBrowser& browser = crm->Browser();
  if (!browser) return;
  // Minimising is no resize of the page: the client shrinks to nothing and comes back as it
  // was, and reloading (or stopping) there would throw away what the user was doing. The
  // size acted on last is kept, so restoring from minimised finds it unchanged too.
  if (IsIconic(Handle())) return;
  // Size messages that leave the size as it was (the first showing of the window among
  // them) would reload the page, or stop the home page's load, for nothing.
  RECT client{};
  GetClientRect(Handle(), &client);
  if (client.right == FClientSize.cx && client.bottom == FClientSize.cy) return;
  FClientSize = {client.right, client.bottom};
  if (FIsLoading)
    browser.StopLoad();
  else
    browser.Reload();
}

bool TMainForm::IsOwnBrowser(const ICefBrowser& browser) const {
  return browser && browser.GetWindowHandle() == crm->BrowserWindowHandle();
}

bool TMainForm::IsMainFrame(const ICefFrame& frame) {
  return !frame || frame.IsMain();
}

void TMainForm::crmLoadStart(TCustomChromium*, const ICefBrowser& browser, const ICefFrame& frame) {
  if (!IsOwnBrowser(browser) || !IsMainFrame(frame)) return;
  ++FMainLoads;
  FIsLoading = true;
}

void TMainForm::crmLoadEnd(TCustomChromium*, const ICefBrowser& browser, const ICefFrame& frame, int, bool&) {
  if (!IsOwnBrowser(browser) || !IsMainFrame(frame)) return;
  // The end of a load that another has replaced leaves the window loading while the newer one
  // runs; an end with no start open (one begun before the window heard of loads) counts as none.
  if (FMainLoads > 0) --FMainLoads;
  FIsLoading = FMainLoads > 0;
}

void TMainForm::crmAddressChange(TCustomChromium*, const ICefBrowser& browser, const ICefFrame& frame,
                                 const UString& url) {
  if (IsOwnBrowser(browser) && IsMainFrame(frame)) edAddress->SetText(Utf16ToAnsi(url));
}

void TMainForm::crmTitleChange(TCustomChromium*, const ICefBrowser& browser, const UString& title, bool&) {
  if (IsOwnBrowser(browser)) SetCaption(Utf16ToAnsi(title));
}

void TMainForm::crmStatusMessage(TCustomChromium*, const ICefBrowser&, const UString& value,
                                 TCefHandlerStatusType StatusType, bool&) {
  if (StatusType == STATUSTYPE_MOUSEOVER_URL || StatusType == STATUSTYPE_KEYBOARD_FOCUS_URL)
    SetStatusText(Utf16ToAnsi(value));
}

void TMainForm::crmBeforeMenu(TCustomChromium*, const ICefBrowser&, const cef_menu_info_t&, bool& Result) {
  Result = true;  // no context menu anywhere in the page
}

void TMainForm::crmAuthCredentials(TCustomChromium*, const ICefBrowser&, bool, int, const UString&,
                                   const UString&, const UString&, UString&, UString&, bool&) {
  // Every request for credentials is refused without asking: the program has no login box.
}

void TMainForm::crmGetDownloadHandler(TCustomChromium*, const ICefBrowser&, const UString&,
                                      const UString& fileName, int64_t contentLength,
                                      ICefDownloadHandler& handler, bool& Result) {
  // Inside the engine's callback nothing modal may run (the engine does no work until it
  // returns): the handler is given at once and writes into a temporary file, and the save
  // dialog follows from this window's own message handler. A cancelled dialog stops the
  // download at its next chunk. A window that is gone, or closing, takes no download, and
  // makes no window for it.
  FDownloads->Begin(Utf16ToAnsi(fileName), contentLength, handler);
  // True whether or not a handler was given: the control answers 0 (cancel) without one.
  Result = true;
}

void TMainForm::FormClose(TCloseAction& action) {
  if (action != TCloseAction::Destroy) return;
  // A second close while the first waits for the engine (the close box clicked again).
  if (FClosing) {
    action = TCloseAction::None;
    return;
  }
  FClosing = true;
  // Closing the browser, or shutting the engine down, while a download runs stops the engine
  // on a fatal check. So every download is stopped first, the way the engine allows (0 from
  // its next received_data), and the window stays until the engine has said complete() to
  // each, pumped from this loop, for a bounded time. Their temporary files go at once.
  FDownloads->CancelAll();
  const ULONGLONG start = GetTickCount64();
  while (FDownloads->AwaitingEngine() > 0 && GetTickCount64() - start < kDownloadEndWaitMs) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Application.ProcessMessages();
    PumpBrowserEngine();
  }
  if (FDownloads->AwaitingEngine() == 0) return;
  // A transfer that has stalled sends nothing to answer, and the engine ends it only when
  // its peer moves. The browser is left open, its window kept hidden under the application
  // window, and the engine running: the program ends without closing either.
  FDownloads->AbandonAll();
  LeaveBrowserEngineOpen();
  crm->LeaveBrowserOpen(Application.Handle());
}

void TMainForm::SetStatusText(const AnsiString& text) {
  StatusBar->SetSimpleText(text);
  // Download progress and status messages can come after the window is gone; asking for the
  // bar's handle then would make the window again, and with it a new browser.
  if (!HandleAllocated() || !StatusBar->HandleAllocated()) return;
  // The bar's window text (WM_GETTEXT, what accessibility tools and tests read) is its first
  // part's text, which the simple mode does not show: keep it equal to the simple text.
  SendMessageA(StatusBar->Handle(), SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TMainForm::Exit1Click() {
  Close();
}

}  // namespace velmora
