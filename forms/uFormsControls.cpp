// The framework's child controls (edit box, buttons, status bar, panel, label) and the
// window-bound timer.
#include "uForms.h"

#include <commctrl.h>

namespace velmora {

namespace {
void SetSystemClass(TCreateParams& params, const char* name) {
  params.WinClassName = name;
  params.SystemClass = true;
}
}  // namespace

// The default sizes set in these constructors hold until SetBounds or the layout changes them;
// SetBounds here runs before any window exists.
TEdit::TEdit(TWinControl* parent) : TWinControl(parent) {
  SetBounds(0, 0, 121, 23);
}

void TEdit::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  SetSystemClass(params, "EDIT");
  // WS_CLIPCHILDREN is cleared whatever the base set; ES_AUTOHSCROLL lets text longer than the box
  // scroll sideways instead of stopping at the right edge.
  params.Style = (params.Style & ~WS_CLIPCHILDREN) | WS_TABSTOP | ES_AUTOHSCROLL;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

TButton::TButton(TWinControl* parent) : TWinControl(parent) {
  SetBounds(0, 0, 75, 25);
}

void TButton::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  SetSystemClass(params, "BUTTON");
  params.Style = (params.Style & ~WS_CLIPCHILDREN) | WS_TABSTOP | BS_PUSHBUTTON;
}

TSpeedButton::TSpeedButton(TWinControl* parent) : TButton(parent) {
  SetBounds(0, 0, 23, 22);
}

void TSpeedButton::CreateParams(TCreateParams& params) {
  TButton::CreateParams(params);
  // Drops the tab stop TButton adds, so Tab skips speed buttons.
  params.Style = (params.Style & ~WS_TABSTOP) | BS_FLAT;
}

TStatusBar::TStatusBar(TWinControl* parent) : TWinControl(parent) {
  SetBounds(0, 0, 0, 19);
  SetAlign(TAlign::Bottom);
}

void TStatusBar::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  SetSystemClass(params, STATUSCLASSNAMEA);
  // Our layout places the bar; it must not move itself on the parent's resize.
  params.Style = (params.Style & ~WS_CLIPCHILDREN) | CCS_NOPARENTALIGN | CCS_NORESIZE;
  // The bar is created with no text; CreateWnd writes the kept text once simple mode is on.
  params.Caption.clear();
}

void TStatusBar::CreateWnd() {
  TWinControl::CreateWnd();
  // SB_SIMPLE must come first: SB_SIMPLEID addresses the simple panel. Text() is the kept copy,
  // since TextFromWindow is false for the bar.
  SendMessageA(Handle(), SB_SIMPLE, TRUE, 0);
  WriteText(Text());
}

void TStatusBar::WriteText(const AnsiString& text) {
  SendMessageA(Handle(), SB_SETTEXTA, SB_SIMPLEID, reinterpret_cast<LPARAM>(text.c_str()));
}

TPanel::TPanel(TWinControl* parent) : TWinControl(parent) {
  SetBounds(0, 0, 185, 41);
}

void TPanel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = "VelmoraPanel";
}

TLabel::TLabel(TWinControl* parent) : TWinControl(parent) {
  SetBounds(0, 0, 65, 17);
}

void TLabel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = "VelmoraLabel";
  params.ClassStyle |= CS_HREDRAW | CS_VREDRAW;  // centred text moves with the size
}

bool TLabel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_SETTEXT:
      // The default procedure stores the text; the erase-invalidate makes WM_PAINT redraw it, as
      // the label paints only there.
      result = DefaultHandler(msg, wParam, lParam);
      InvalidateRect(Handle(), nullptr, TRUE);
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      PaintBackground(dc);
      RECT client;
      GetClientRect(Handle(), &client);
      AnsiString text = Text();
      HGDIOBJ oldFont = SelectObject(dc, FontHandle());
      SetTextColor(dc, Font().Color);
      SetBkMode(dc, TRANSPARENT);
      // Vertical centring of wrapped text: measure first, then offset the box.
      RECT measure = client;
      // DT_CALCRECT draws nothing and returns the wrapped height at the client width. Example:
      // client 17 high, text 13 → top moves down (17-13)/2 = 2; for text 30 high it moves up by 6.
      int textHeight = DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measure,
                                 DT_CENTER | DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
      RECT box = client;
      box.top += (client.bottom - client.top - textHeight) / 2;
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box,
                DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      // The previous font goes back into the DC before EndPaint releases it.
      SelectObject(dc, oldFont);
      EndPaint(Handle(), &ps);
      result = 0;
      return true;
    }
    default:
      return TWinControl::WndProc(msg, wParam, lParam, result);
  }
}

// ---- TTimer ----------------------------------------------------------------------------

TTimer::TTimer() {
  FWindow = CreateHiddenWindow("VelmoraTimer", &TimerWndProc);
  // Links the window to this object, as the static TimerWndProc finds it only through
  // GWLP_USERDATA.
  SetWindowLongPtrA(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TTimer::~TTimer() {
  KillTimer(FWindow, 1);
  // Clearing the link before destruction makes any WM_TIMER still queued find null and do nothing.
  SetWindowLongPtrA(FWindow, GWLP_USERDATA, 0);
  DestroyWindow(FWindow);
}

void TTimer::SetEnabled(bool on) {
  FEnabled = on;
  Update();
}

void TTimer::SetInterval(UINT ms) {
  FInterval = ms;
  Update();
}

void TTimer::Update() {
  // Every change restarts timer id 1, so a new interval takes effect at once; an interval of 0
  // leaves the timer stopped even when enabled.
  KillTimer(FWindow, 1);
  if (FEnabled && FInterval > 0) SetTimer(FWindow, 1, FInterval, nullptr);
}

LRESULT CALLBACK TTimer::TimerWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER) {
    auto* self = reinterpret_cast<TTimer*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
    // FEnabled is checked again because a WM_TIMER queued before SetEnabled(false) may still
    // arrive.
    if (self && self->FEnabled && self->OnTimer) {
      try {
        self->OnTimer();
      } catch (...) {
        // Exceptions must not unwind through the Win32 callback; the application reports them
        // instead.
        Application.HandleCurrentException();
      }
    }
    return 0;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

}  // namespace velmora
