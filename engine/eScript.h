// Page scripts, as far as the stand-in plays them: the steps of a page's SCRIPT elements that
// make the page engine wait on the I/O thread (a cookie read, a synchronous XMLHttpRequest)
// or ask the program something (a geolocation request, a script dialog). Everything else in a
// script is ignored. Plain C++, no Windows calls.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct TScriptStep {
  enum class TKind { CookieRead, SyncLoad, Geolocation, Alert, Confirm, Prompt } Kind = TKind::CookieRead;
  std::u16string Url;   // SyncLoad: as written (relative to the page)
  std::u16string Text;  // Alert, Confirm, Prompt: the message, a quoted literal as written
};

// One script's steps in the order written, and how often they run: a script whose text holds
// "for (<var> = 0; <var> < N; ...)" runs its steps N times (at most 1000).
//   document.cookie                                   a cookie read
//   .open("GET", "<url>", false)                      a synchronous load of url
//   navigator.geolocation.getCurrentPosition/watchPosition   a geolocation request
//   alert("<text>"), confirm("<text>"), prompt("<text>")      a script dialog
struct TPageScript {
  int Repeat = 1;
  std::vector<TScriptStep> Steps;
};
TPageScript ParseScript(const std::u16string& text);

}  // namespace velmora
