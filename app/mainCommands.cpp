// The main window's commands: history, home, reload and stop, go to, the source and text
// views, developer tools, zoom, the script check, printing, the file scheme and the DOM hook;
// the speed-button bindings, the (unattached) main menu and the address box's Enter key.
#include "main.h"

#include "resource.h"
#include "uDownloads.h"

namespace velmora {

namespace {

// Replaces every occurrence of `from` in the ANSI text.
AnsiString ReplaceAll(AnsiString text, const AnsiString& from, const AnsiString& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != AnsiString::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// The tag path of a node: every node from the root down to it, each as "<name>".
UString TagPath(const ICefDomNode& node) {
  UString path;
  for (ICefDomNode n = node; n; n = n.GetParent()) path.insert(0, u"<" + n.GetName() + u">");
  return path;
}

struct TMenuCommand {
  UINT Id;
  const char* Action;  // null: a handler of its own
};

constexpr TMenuCommand kMenuCommands[] = {
    {IDM_PRINT1, "actPrint"},
    {IDM_EXIT1, nullptr},
    {IDM_MGETSOURCE, "actGetSource"},
    {IDM_MGETTEXT, "actGetText"},
    {IDM_EXECUTEJAVASCRIPT1, "actExecuteJS"},
    {IDM_ZOOMIN1, "actZoomIn"},
    {IDM_ZOOMOUT1, "actZoomOut"},
    {IDM_ZOOMRESET1, "actZoomReset"},
    {IDM_SHOWDEVTOOLS1, "actShowDevTools"},
    {IDM_CLOSEDEVELOPPERTOOLS1, "actCloseDevTools"},
    {IDM_ACTFILESCHEME1, "actFileScheme"},
    {IDM_VISITDOM1, "actDom"},
};

}  // namespace

void TMainForm::CreateActions() {
  // Every command but actDom does nothing without a browser.
  auto withBrowser = [this](auto fn) {
    return [this, fn] {
      if (const ICefBrowser& browser = crm->Browser()) fn(browser);
    };
  };
  auto enabledWithBrowser = [this](TAction& a) { a.SetEnabled(static_cast<bool>(crm->Browser())); };

  TAction* actPrev = ActionList.Add("actPrev", "<-", false);
  actPrev->OnExecute = withBrowser([](const ICefBrowser& b) { b.GoBack(); });
  actPrev->OnUpdate = [this](TAction& a) {
    const ICefBrowser& b = crm->Browser();
    a.SetEnabled(b && b.CanGoBack());
  };
  TAction* actNext = ActionList.Add("actNext", "->", false);
  actNext->OnExecute = withBrowser([](const ICefBrowser& b) { b.GoForward(); });
  actNext->OnUpdate = [this](TAction& a) {
    const ICefBrowser& b = crm->Browser();
    a.SetEnabled(b && b.CanGoForward());
  };
  TAction* actHome = ActionList.Add("actHome", "actHome");
  actHome->OnExecute =
      withBrowser([this](const ICefBrowser& b) { b.GetMainFrame().LoadUrl(crm->DefaultUrl); });
  actHome->OnUpdate = enabledWithBrowser;
  TAction* actReload = ActionList.Add("actReload", "actReload");
  actReload->OnExecute = withBrowser([this](const ICefBrowser& b) {
    if (FIsLoading)
      b.StopLoad();
    else
      b.Reload();
  });
  actReload->OnUpdate = [this, enabledWithBrowser](TAction& a) {
    a.SetCaption(FIsLoading ? "X" : "R");
    enabledWithBrowser(a);
  };
  TAction* actGoTo = ActionList.Add("actGoTo", ">");
  actGoTo->OnExecute =
      withBrowser([this](const ICefBrowser& b) { b.GetMainFrame().LoadUrl(AnsiToUtf16(edAddress->Text())); });
  ActionList.Add("actGetSource", "Get source")->OnExecute = [this] { ShowSourceView(false); };
  ActionList.Add("actGetText", "Get text")->OnExecute = [this] { ShowSourceView(true); };
  ActionList.Add("actShowDevTools", "Show developper tools")->OnExecute =
      withBrowser([](const ICefBrowser& b) { b.ShowDevTools(); });
  ActionList.Add("actCloseDevTools", "Close developper tools")->OnExecute =
      withBrowser([](const ICefBrowser& b) { b.CloseDevTools(); });
  // Zoom moves in steps of exactly 0.5, without bounds, counted by the control (the engine
  // sets a level later, so reading it back would lose quick steps).
  ActionList.Add("actZoomIn", "Zoom in")->OnExecute =
      withBrowser([this](const ICefBrowser&) { crm->ZoomBy(0.5); });
  ActionList.Add("actZoomOut", "Zoom out")->OnExecute =
      withBrowser([this](const ICefBrowser&) { crm->ZoomBy(-0.5); });
  ActionList.Add("actZoomReset", "Zoom reset")->OnExecute =
      withBrowser([this](const ICefBrowser&) { crm->ZoomReset(); });
  ActionList.Add("actExecuteJS", "Execute JavaScript")->OnExecute = withBrowser([](const ICefBrowser& b) {
    b.GetMainFrame().ExecuteJavaScript(u"alert('JavaScript execute works!');", u"about:blank", 0);
  });
  ActionList.Add("actPrint", "Print")->OnExecute =
      withBrowser([](const ICefBrowser& b) { b.GetMainFrame().Print(); });
  ActionList.Add("actFileScheme", "File scheme")->OnExecute =
      withBrowser([](const ICefBrowser& b) { b.GetMainFrame().LoadUrl(u"dcef://c/"); });
  ActionList.Add("actDom", "Hook DOM")->OnExecute = [this] { HookDom(); };

  actPrev->Link(SpeedButton1);
  actNext->Link(SpeedButton2);
  actHome->Link(SpeedButton3, /*keepCaption=*/true);
  actReload->Link(SpeedButton4);
  actGoTo->Link(SpeedButton5);
}

void TMainForm::CreateMenu() {
  // The menu is a resource of its own and stays detached from the window.
  MainMenu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINMENU));
  if (!MainMenu) return;
  for (const auto& c : kMenuCommands)
    if (c.Action)
      if (TAction* a = ActionList.Find(c.Action)) a->LinkMenu(MainMenu, c.Id);
}

bool TMainForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == kServeDownloads) {
    FDownloads->RunDeferred();
    result = 0;
    return true;
  }
  // Menu commands arrive as they would from the attached menu.
  if (msg == WM_COMMAND && lParam == 0 && HIWORD(wParam) == 0) {
    UINT id = LOWORD(wParam);
    for (const auto& c : kMenuCommands) {
      if (c.Id != id) continue;
      if (!c.Action)
        Exit1Click();
      else if (TAction* a = ActionList.Find(c.Action))
        a->Execute();
      result = 0;
      return true;
    }
  }
  return TCommForm::WndProc(msg, wParam, lParam, result);
}

void TMainForm::ShowSourceView(bool text) {
  const ICefBrowser& browser = crm->Browser();
  if (!browser) return;
  ICefFrame frame = browser.GetMainFrame();
  UString content = text ? frame.GetText() : frame.GetSource();
  // Angle brackets are escaped through the ANSI code page, one kind at a time; ampersands
  // and quotes stay as they are.
  UString escaped = AnsiToUtf16(ReplaceAll(Utf16ToAnsi(content), "<", "&lt;"));
  escaped = AnsiToUtf16(ReplaceAll(Utf16ToAnsi(escaped), ">", "&gt;"));
  UString html =
      (text ? u"<html><body>Text:<pre>" : u"<html><body>Source:<pre>") + escaped + u"</pre></body></html>";
  frame.LoadString(html, text ? u"http://velmora/gettext" : u"http://velmora/getsource");
}

void TMainForm::HookDom() {
  const ICefBrowser& browser = crm->Browser();
  if (!browser) return;
  ICefFrame frame = browser.GetMainFrame();
  if (!frame) return;
  frame.VisitDom([this](const ICefDomDocument& document) {
    ICefDomNode body = document.GetBody();
    if (!body) return;
    body.AddEventListener(u"mouseover", true, [this](const ICefDomEvent& event) {
      SetCaption(Utf16ToAnsi(TagPath(event.GetTarget())));
    });
  });
}

void TMainForm::edAddressKeyPress(char& Key) {
  if (Key != '\r') return;
  const ICefBrowser& browser = crm->Browser();
  if (!browser) return;
  browser.GetMainFrame().LoadUrl(AnsiToUtf16(edAddress->Text()));
  Key = 0;  // handled: the box does not see the Enter
}

}  // namespace velmora
