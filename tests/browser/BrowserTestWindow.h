// The test window for the browser tests: a form hosting the control that records every
// event it receives, the loopback server's pages, and where the engine laid out a link.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "BrowserTestKit.h"
#include "uChromium.h"
#include "uForms.h"

namespace velmora::test {

// One event as the test window saw it.
struct TEvent {
  // Set by the constructor's handlers to one of "start", "end", "address", "title", "status",
  // "menu", "auth" or "close".
  std::string Kind;
  bool OwnBrowser = false;
  // Also true for events that carry no frame (title, status, menu, auth, close), because Add
  // receives a null frame pointer for them.
  bool MainFrame = false;
  bool Popup = false;
  std::string Text;
  // Holds the HTTP status for "end", the status type for "status" and the port for "auth"; it is 0
  // for the other kinds.
  int Number = 0;
};

// A small window hosting the control, recording every event.
class TTestWindow {
 public:
  // Every handler hands its event to Add under a fixed kind, so tests inspect Events instead of
  // installing handlers of their own.
  TTestWindow() {
    Form = TForm::New<TForm>();
    Form->SetBounds(0, 0, 640, 480);
    Crm = new TChromium(Form.get());
    Crm->SetAlign(TAlign::Client);
    Crm->OnLoadStart = [this](TCustomChromium*, const ICefBrowser& b, const ICefFrame& f) {
      Add("start", b, &f);
    };
    Crm->OnLoadEnd = [this](TCustomChromium*, const ICefBrowser& b, const ICefFrame& f, int status, bool&) {
      Add("end", b, &f, "", status);
    };
    Crm->OnAddressChange = [this](TCustomChromium*, const ICefBrowser& b, const ICefFrame& f,
                                  const UString& url) { Add("address", b, &f, Utf8(url)); };
    Crm->OnTitleChange = [this](TCustomChromium*, const ICefBrowser& b, const UString& title, bool&) {
      Add("title", b, nullptr, Utf8(title));
    };
    Crm->OnStatusMessage = [this](TCustomChromium*, const ICefBrowser& b, const UString& value,
                                  TCefHandlerStatusType type,
                                  bool&) { Add("status", b, nullptr, Utf8(value), type); };
    Crm->OnBeforeMenu = [this](TCustomChromium*, const ICefBrowser& b, const cef_menu_info_t& info,
                               bool& Result) {
      Add("menu", b, nullptr, Utf8(CefString(&info.linkUrl)));
      Result = true;  // no menu: a shown menu would wait for the user
    };
    Crm->OnAuthCredentials = [this](TCustomChromium*, const ICefBrowser& b, bool, int port, const UString&,
                                    const UString& realm, const UString&, UString& user, UString& pass,
                                    bool& Result) {
      Add("auth", b, nullptr, Utf8(realm), port);
      user = u"bob";
      pass = u"pw";
      // When false, the engine gets no credentials and the /auth page stays on its 401 "Denied"
      // answer; when true, the bob/pw pair is sent.
      Result = GiveCredentials;
    };
    Crm->OnBeforeClose = [this](TCustomChromium*, const ICefBrowser& b) { Add("close", b, nullptr); };
    Form->Show();
  }
  ~TTestWindow() { Form.reset(); }

  void Add(const std::string& kind, const ICefBrowser& b, const ICefFrame* f, const std::string& text = "",
           int number = 0) {
    TEvent e;
    e.Kind = kind;
    // Crm is checked because a test may delete the control and set Crm to null while the window
    // still receives events.
    e.OwnBrowser = b && Crm && b.GetWindowHandle() == Crm->BrowserWindowHandle();
    e.MainFrame = !f || !*f || f->IsMain();
    e.Popup = b && b.IsPopup();
    // Keeps the last pop-up's window so a test can close it afterwards.
    if (b && !e.OwnBrowser) OtherWindow = b.GetWindowHandle();
    e.Text = text;
    e.Number = number;
    Events.push_back(e);
  }
  std::vector<TEvent> Of(const std::string& kind) const {
    std::vector<TEvent> r;
    for (auto& e : Events)
      if (e.Kind == kind) r.push_back(e);
    return r;
  }
  bool Has(const std::function<bool(const TEvent&)>& pred) const {
    for (auto& e : Events)
      if (pred(e)) return true;
    return false;
  }
  // Pumps messages until an event matching pred has been recorded, or until ms (10 s by default)
  // have passed.
  bool WaitFor(const std::function<bool(const TEvent&)>& pred, DWORD ms = 10000) {
    return PumpUntil([&] { return Has(pred); }, ms);
  }
  bool LoadAndWait(const std::u16string& url) {
    // Clearing first keeps an "end" left over from an earlier load from ending this wait.
    Events.clear();
    Crm->Load(url);
    // Only the main frame of the control's own browser counts, so an iframe's "end" or a pop-up's
    // "end" does not end the wait.
    return WaitFor([](const TEvent& e) { return e.Kind == "end" && e.OwnBrowser && e.MainFrame; });
  }

  std::unique_ptr<TForm> Form;
  TChromium* Crm = nullptr;
  std::vector<TEvent> Events;
  bool GiveCredentials = false;
  HWND OtherWindow = nullptr;  // the last browser window other than the control's own
};

// The centre of a link as the engine laid it out (its journal says where links are).
inline bool FindLink(const std::string& url, int& x, int& y) {
  for (auto& line : TJournal::Matching("layout link ")) {
    // The URL is matched between spaces, so a URL that is a prefix of another (such as /second
    // within /secondx) does not match the wrong link.
    if (line.find(" url=" + url + " ") == std::string::npos) continue;
    auto num = [&](const char* key) {
      size_t p = line.find(key);
      // Gives -1 when the key is absent; otherwise atoi reads the digits after the key.
      return p == std::string::npos ? -1 : std::atoi(line.c_str() + p + std::strlen(key));
    };
    // The centre is the origin plus half the size: with x=10 and w=40, x becomes 30.
    x = num(" x=") + num(" w=") / 2;
    y = num(" y=") + num(" h=") / 2;
    return true;
  }
  return false;
}

inline TPage Html(const std::string& body, DWORD delayMs = 0) {
  TPage p;
  p.Body = body;
  p.DelayMs = delayMs;
  return p;
}

// 5000 bytes offered as an attachment.
inline TPage Download() {
  TPage p;
  p.ContentType = "application/octet-stream";
  p.Headers.push_back("Content-Disposition: attachment; filename=\"data.bin\"");
  // Byte i is 'a' + i % 26, so the letters repeat every 26 bytes: byte 25 is 'z' and byte 26 is
  // 'a' again.
  for (int i = 0; i < 5000; ++i) p.Body += static_cast<char>('a' + i % 26);
  return p;
}

inline THttpServer& Server() {  // the shared server of the control tests
  TPage auth;
  auth.Dynamic = [](const std::string& authorization) {
    TPage p;
    if (authorization == "Basic Ym9iOnB3") {  // bob:pw
      p.Body = "<html><head><title>Welcome</title></head><body>logged in</body></html>";
    } else {
      // The 401 status and the WWW-Authenticate header make the engine ask OnAuthCredentials, with
      // realm "vrealm".
      p.Status = 401;
      p.Headers.push_back("WWW-Authenticate: Basic realm=\"vrealm\"");
      p.Body = "<html><head><title>Denied</title></head><body>no entry</body></html>";
    }
    return p;
  };
  // A function-local static is built on the first call only; later calls return that same server
  // with the same pages and ignore the freshly built auth page.
  static THttpServer server({
      {"/", Html("<html><head><title>Home Page</title></head><body><h1>Home</h1>"
                 "<p><a href=\"/second\">Second page</a></p><p><a href=\"/popup\" target=\"_blank\">Open "
                 "popup</a></p>"
                 "<iframe src=\"/frame\"></iframe></body></html>")},
      {"/second", Html("<html><head><title>Second</title></head><body>two</body></html>")},
      {"/frame", Html("<html><head><title>Inner</title></head><body>inner frame</body></html>")},
      {"/popup", Html("<html><head><title>Popup Page</title></head><body>popped</body></html>")},
      {"/slow", Html("<html><head><title>Slow</title></head><body>late</body></html>", 800)},
      {"/auth", auth},
      {"/file", Download()},
  });
  return server;
}

}  // namespace velmora::test
