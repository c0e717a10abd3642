// Reading page scripts for the steps the stand-in plays, and running them for a frame: each
// run of a script's steps is a main-thread task of its own, so loads go on in between, and
// each wait on the I/O thread blocks the main thread as the page engine's does.
#include "eScript.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "eStrings.h"

#ifndef VELMORA_ENGINE_CORE_ONLY
#include "eBrowser.h"
#include "eFrame.h"
#include "eIoThread.h"
#include "eJournal.h"
#include "eMainQueue.h"
#include "eView.h"
#endif

namespace velmora {

TPageScript ParseScript(const std::u16string& text) {
  static const std::regex loop(
      R"(for\s*\(\s*(?:var\s+|let\s+)?(\w+)\s*=\s*0\s*;\s*(\w+)\s*<\s*(\d{1,6})\s*;)");
  static const std::regex step(
      R"rx((document\.cookie)|\.open\(\s*["']GET["']\s*,\s*["']([^"']*)["']\s*,\s*false\s*\)|(navigator\.geolocation\.(?:getCurrentPosition|watchPosition))|\b(alert|confirm|prompt)\(\s*["']([^"']*)["'])rx",
      std::regex::icase);
  const std::string source = U16ToUtf8(text);
  TPageScript script;
  std::smatch m;
  if (std::regex_search(source, m, loop) && m[1] == m[2]) script.Repeat = std::min(std::stoi(m[3]), 1000);
  for (auto it = std::sregex_iterator(source.begin(), source.end(), step); it != std::sregex_iterator();
       ++it) {
    TScriptStep s;
    if ((*it)[1].matched) {
      s.Kind = TScriptStep::TKind::CookieRead;
    } else if ((*it)[3].matched) {
      s.Kind = TScriptStep::TKind::Geolocation;
    } else if ((*it)[4].matched) {
      std::string kind = (*it)[4];
      std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
      s.Kind = kind == "alert"     ? TScriptStep::TKind::Alert
               : kind == "confirm" ? TScriptStep::TKind::Confirm
                                   : TScriptStep::TKind::Prompt;
      s.Text = Utf8ToU16((*it)[5]);
    } else {
      s.Kind = TScriptStep::TKind::SyncLoad;
      s.Url = Utf8ToU16((*it)[2]);
    }
    script.Steps.push_back(std::move(s));
  }
  return script;
}

#ifndef VELMORA_ENGINE_CORE_ONLY

namespace {

// How long the stand-in lets page work wait on the I/O thread before it calls it a hang.
constexpr DWORD ScriptWaitMs = 60000;

// The program's answer to one geolocation request. Released unanswered, it says so.
class TGeolocationCallback : public TEngineObject<cef_geolocation_callback_t> {
 public:
  explicit TGeolocationCallback(int id) : TEngineObject("geolocation callback"), FId(id) {
    Struct()->cont = &Cont;
  }
  ~TGeolocationCallback() override {
    if (!FAnswered) Journal("[error] geolocation request id=" + std::to_string(FId) + " dropped unanswered");
  }

 private:
  static void CEF_CALLBACK Cont(cef_geolocation_callback_t* self, int allow) {
    auto& me = Self<TGeolocationCallback>(self);
    if (me.FAnswered) {
      Journal("[error] geolocation request id=" + std::to_string(me.FId) + " answered twice");
      return;
    }
    me.FAnswered = true;
    Journal("geolocation answered id=" + std::to_string(me.FId) + " allow=" + std::to_string(allow));
  }
  int FId;
  bool FAnswered = false;
};

void AskGeolocation(TBrowser& browser, const std::u16string& url) {
  static int nextId = 0;
  const int id = ++nextId;
  auto get = Method(browser.Client(), &cef_client_t::get_geolocation_handler);
  TRef<cef_geolocation_handler_t> handler =
      TRef<cef_geolocation_handler_t>::Adopt(get ? get(browser.Client().Get()) : nullptr);
  auto ask = Method(handler, &cef_geolocation_handler_t::on_request_geolocation_permission);
  if (!ask) {
    Journal("geolocation denied id=" + std::to_string(id) + ": no handler");
    return;
  }
  Journal("event on_request_geolocation_permission id=" + std::to_string(id) + " url=" + JStr(url));
  auto* callback = new TGeolocationCallback(id);
  TRef<cef_geolocation_callback_t> keep = TRef<cef_geolocation_callback_t>::Adopt(callback->Struct());
  browser.AddRefObj();  // the program's reference for the call
  ask(handler.Get(), browser.Struct(), TCefStr(url).Get(), id, keep.NewRef());
}

// A script dialog: the program's handler first; when it has none, or leaves the dialog to
// the engine (answers 0), the engine's own: as measured on the real engine, alert() and
// confirm() open a system message box owned by the top-level window, nested in the pump call
// (the program's messages and timers run inside it, the engine's own work waits), and
// prompt() shows nothing and returns null.
void RunScriptDialog(TFrame& frame, const TScriptStep& step) {
  TBrowser& browser = *frame.Browser();
  const char* name = step.Kind == TScriptStep::TKind::Alert     ? "alert"
                     : step.Kind == TScriptStep::TKind::Confirm ? "confirm"
                                                                : "prompt";
  auto get = Method(browser.Client(), &cef_client_t::get_jsdialog_handler);
  TRef<cef_jsdialog_handler_t> handler =
      TRef<cef_jsdialog_handler_t>::Adopt(get ? get(browser.Client().Get()) : nullptr);
  int handled = 0;
  if (step.Kind == TScriptStep::TKind::Alert) {
    if (auto fn = Method(handler, &cef_jsdialog_handler_t::on_jsalert)) {
      browser.AddRefObj();
      handled = fn(handler.Get(), browser.Struct(), frame.NewRef(), TCefStr(step.Text).Get());
    }
  } else if (step.Kind == TScriptStep::TKind::Confirm) {
    int answer = 0;
    if (auto fn = Method(handler, &cef_jsdialog_handler_t::on_jsconfirm)) {
      browser.AddRefObj();
      handled = fn(handler.Get(), browser.Struct(), frame.NewRef(), TCefStr(step.Text).Get(), &answer);
    }
  } else {
    int answer = 0;
    cef_string_t result{};
    if (auto fn = Method(handler, &cef_jsdialog_handler_t::on_jsprompt)) {
      browser.AddRefObj();
      handled = fn(handler.Get(), browser.Struct(), frame.NewRef(), TCefStr(step.Text).Get(),
                   TCefStr(std::u16string()).Get(), &answer, &result);
    }
    if (result.dtor && result.str) result.dtor(result.str);
  }
  Journal(std::string("script ") + name + " text=" + JStr(step.Text) + " handled=" + std::to_string(handled));
  if (handled) return;
  if (step.Kind == TScriptStep::TKind::Prompt) {
    Journal("script prompt returned null: no dialog of the engine's own");
    return;
  }
  HWND top = browser.Window() ? GetAncestor(browser.Window(), GA_ROOT) : nullptr;
  Journal(std::string("script ") + name + " box open");
  const int answer =
      MessageBoxW(top, reinterpret_cast<const wchar_t*>(step.Text.c_str()),
                  step.Kind == TScriptStep::TKind::Alert ? L"JavaScript Alert" : L"JavaScript Confirm",
                  step.Kind == TScriptStep::TKind::Alert ? MB_OK : MB_OKCANCEL);
  Journal(std::string("script ") + name + " box closed answer=" + std::to_string(answer));
}

}  // namespace

void TFrame::RunScripts(const std::shared_ptr<TDomTree>& tree) {
  for (THtmlNode* element : FindElements(*tree->Root, u"SCRIPT")) {
    std::u16string text;
    for (const auto& child : element->Children) text += child->Text;
    TPageScript script = ParseScript(text);
    if (script.Steps.empty()) continue;
    auto keep = TRef<cef_frame_t>::Share(Struct());
    auto shared = std::make_shared<TPageScript>(std::move(script));
    for (int run = 1; run <= shared->Repeat; ++run) {
      PostToMainThread([keep, tree, shared, run] {
        TFrame* frame = TFrame::Of(keep.Get());
        if (!frame->FBrowser || frame->FTree != tree) return;  // the page has gone
        for (const TScriptStep& step : shared->Steps) {
          if (!frame->FBrowser || frame->FTree != tree) return;
          switch (step.Kind) {
            case TScriptStep::TKind::CookieRead: {
              // The page engine reads cookies through the I/O thread and waits for it; there
              // the program's request handler may name the cookie manager to read.
              cef_client_t* client = frame->FBrowser->Client().Get();
              cef_browser_t* browser = frame->FBrowser->Struct();
              const std::u16string url = frame->FUrl;
              bool ok = RunOnIoThreadAndWait(
                  [client, browser, url] {
                    Journal("cookie store read for page script");
                    auto get = Method(client, &cef_client_t::get_request_handler);
                    TRef<cef_request_handler_t> handler =
                        TRef<cef_request_handler_t>::Adopt(get ? get(client) : nullptr);
                    if (auto manager = Method(handler, &cef_request_handler_t::get_cookie_manager)) {
                      AddRef(browser);  // the program's reference for the call
                      cef_cookie_manager_t* given = manager(handler.Get(), browser, TCefStr(url).Get());
                      Journal(std::string("event get_cookie_manager result=") + (given ? "1" : "0"));
                      Release(given);
                    }
                  },
                  ScriptWaitMs, "cookie read");
              Journal(std::string("script document.cookie read ok=") + (ok ? "1" : "0"));
              break;
            }
            case TScriptStep::TKind::SyncLoad: {
              std::u16string url = ResolveUrl(frame->FUrl, step.Url);
              TSyncLoadResult r =
                  SyncLoad(url, frame->FBrowser->Struct(), frame->FBrowser->Client().Get(), ScriptWaitMs);
              Journal("script sync load url=" + JStr(url) + " status=" + std::to_string(r.Response.status) +
                      " bytes=" + std::to_string(r.Body.size()) + " complete=" + (r.Complete ? "1" : "0"));
              break;
            }
            case TScriptStep::TKind::Geolocation:
              AskGeolocation(*frame->FBrowser, frame->FUrl);
              break;
            case TScriptStep::TKind::Alert:
            case TScriptStep::TKind::Confirm:
            case TScriptStep::TKind::Prompt:
              RunScriptDialog(*frame, step);
              break;
          }
        }
        if (run == shared->Repeat)
          Journal("script done url=" + JStr(frame->FUrl) + " runs=" + std::to_string(run));
      });
    }
  }
}

#endif  // VELMORA_ENGINE_CORE_ONLY

}  // namespace velmora
