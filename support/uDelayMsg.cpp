// The fading tip window.
#include "uDelayMsg.h"

namespace velmora {

namespace {
// "宋体" in code page 936 (GB2312), the face of the form and of the tip text.
const char* const kSongTi = "\xCB\xCE\xCC\xE5";
}  // namespace

TDelayMsgForm::TDelayMsgForm() {
  SetCaption("DelayMsgForm");
  TFontSpec font;
  font.Name = kSongTi;
  font.Charset = GB2312_CHARSET;
  font.Height = -15;
  SetFont(font);
  SetBounds(Left(), Top(), 785, 475);  // design size; FormCreate replaces it
  tmTransparent.SetInterval(15);
  tmTransparent.OnTimer = [this] { tmTransparentTimer(); };
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnClose = [this](TCloseAction& action) { FormClose(action); };
  OnMouseDown = [this](TWinControl* s, TMouseButton b, int x, int y) { FormMouseDown(s, b, x, y); };
}

void TDelayMsgForm::CreateParams(TCreateParams& params) {
  TForm::CreateParams(params);
  params.Style &= ~(WS_CHILD | WS_CAPTION);
  params.Style |= WS_POPUP;
  params.ExStyle |= WS_EX_TOPMOST | WS_EX_NOACTIVATE;
}

bool TDelayMsgForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND:
      result = 1;  // the panel covers the form; painting under it only flickers
      return true;
    case WM_MOUSEACTIVATE:
      // A click must not take the focus from the window the user works in.
      result = MA_NOACTIVATE;
      return true;
    default:
      return TForm::WndProc(msg, wParam, lParam, result);
  }
}

void TDelayMsgForm::FormCreate() {
  FFadeIn = false;
  SetBorderStyle(TBorderStyle::None);
  SetAlphaBlend(true);
  SetAlphaBlendValue(255);
  SetStayOnTop(true);

  auto mouseDown = [this](TWinControl* s, TMouseButton b, int x, int y) { FormMouseDown(s, b, x, y); };
  panelTipMsg = new TPanel(this);
  panelTipMsg->SetBounds(0, 0, 400, 100);
  panelTipMsg->SetColor(kPanelColor);
  panelTipMsg->SetVisible(false);
  panelTipMsg->OnMouseDown = mouseDown;

  lblTipMsg = new TLabel(panelTipMsg);
  lblTipMsg->SetAlign(TAlign::Client);
  TFontSpec font;
  font.Name = kSongTi;
  font.Charset = GB2312_CHARSET;
  font.Height = TFontSpec::PointsToHeight(12);
  font.Bold = true;
  font.Color = kTextColor;
  lblTipMsg->SetFont(font);
  lblTipMsg->OnMouseDown = mouseDown;

  SetBounds(Left(), Top(), panelTipMsg->Width(), panelTipMsg->Height());
  Hide();
}

void TDelayMsgForm::FormShow() {
  HRGN region = CreateRoundRectRgn(0, 0, Width(), Height(), 25, 25);
  // On success the window owns the region.
  if (region && !SetWindowRgn(Handle(), region, TRUE)) DeleteObject(region);
}

void TDelayMsgForm::FormClose(TCloseAction& action) {
  tmTransparent.SetEnabled(false);
  action = TCloseAction::Hide;  // the service keeps its one tip for the program's life
}

void TDelayMsgForm::FormMouseDown(TWinControl*, TMouseButton, int, int) {
  FFadeIn = false;
  tmTransparent.SetEnabled(true);
}

void TDelayMsgForm::tmTransparentTimer() {
  BYTE alpha = AlphaBlendValue();
  if (FFadeIn) {
    if (alpha >= 240)
      tmTransparent.SetEnabled(false);
    else
      SetAlphaBlendValue(static_cast<BYTE>(alpha + 15));
    Application.ProcessMessages();
  } else {
    if (alpha >= 16) {
      SetAlphaBlendValue(static_cast<BYTE>(alpha - 15));
    } else {
      tmTransparent.SetEnabled(false);
      Hide();
    }
  }
}

void TDelayMsgForm::ShowTip(const AnsiString& text) {
  lblTipMsg->SetText(text);
  panelTipMsg->SetVisible(true);
  if (!Visible()) {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    SetBounds(work.right - Width() - 16, work.bottom - Height() - 16, Width(), Height());
    SetAlphaBlendValue(0);
  }
  FFadeIn = true;
  ShowNoActivate();
  tmTransparent.SetEnabled(true);
}

}  // namespace velmora
