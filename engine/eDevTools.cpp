// The developer tools window: a top-level window titled after the page, showing its source
// in a read-only edit box.
#include <string>

#include "eBrowser.h"
#include "eJournal.h"

namespace velmora {
namespace {

// Window class shared by every dev tools window. CreateDevToolsWindow registers it on first use.
const wchar_t kDevToolsClass[] = L"VelmoraEngineDevTools";

LRESULT CALLBACK DevToolsProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // lpCreateParams is the address of the source string handed to CreateWindowExW. It is read
      // only within this message, during that call.
      const auto* source = static_cast<const std::u16string*>(cs->lpCreateParams);
      // The edit box wants CR LF line ends.
      std::u16string text;
      for (char16_t c : *source) {
        // Puts '\r' before each '\n' that lacks one. "a\nb\r\nc" becomes "a\r\nb\r\nc".
        if (c == u'\n' && (text.empty() || text.back() != u'\r')) text += u'\r';
        text += c;
      }
      // The edit box gets child id 1, which WM_SIZE looks up with GetDlgItem.
      CreateWindowExW(0, L"EDIT", reinterpret_cast<const wchar_t*>(text.c_str()),
                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                          ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                      0, 0, cs->cx, cs->cy, wnd, reinterpret_cast<HMENU>(1), cs->hInstance, nullptr);
      return 0;
    }
    case WM_SIZE:
      // Keeps the edit box filling the client area, whose new width and height arrive in lp.
      if (HWND edit = GetDlgItem(wnd, 1)) MoveWindow(edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    default:
      return DefWindowProcW(wnd, msg, wp, lp);
  }
}

}  // namespace

HWND CreateDevToolsWindow(const std::u16string& url, const std::u16string& source) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DevToolsProc;
  wc.hInstance = EngineModule();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kDevToolsClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  std::u16string caption = u"Developer Tools - " + url;
  HWND wnd = CreateWindowExW(0, kDevToolsClass, reinterpret_cast<const wchar_t*>(caption.c_str()),
                             WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 720, 520,
                             nullptr, nullptr, EngineModule(), const_cast<std::u16string*>(&source));
  Journal(std::string("dev tools window ") + (wnd ? "opened" : "could not be created") +
          " caption=" + JStr(caption));
  // Null when window creation failed; the journal line records which case happened.
  return wnd;
}

}  // namespace velmora
