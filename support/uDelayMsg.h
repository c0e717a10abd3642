// The fading tip window: a small borderless popup above other windows that shows a short
// text in a rounded coloured box without taking the focus, fades in, and fades out on a click.
#pragma once
#ifdef _WIN32

#include "uForms.h"

namespace velmora {

// Main thread only. Make it with TForm::New<TDelayMsgForm>() (so FormCreate runs); it starts
// hidden. Its owner window is the application window unless SetWndParent says otherwise.
class TDelayMsgForm : public TForm {
 public:
  TDelayMsgForm();

  // Shows text in the tip without activating it, fading in from transparent (or from the
  // current alpha when the tip is already up). Placed at the bottom right of the work area.
  void ShowTip(const AnsiString& text);

  bool FadeIn() const { return FFadeIn; }

  // The form's parts and handlers, by their component names.
  TTimer tmTransparent;           // 15 ms, disabled at first
  TPanel* panelTipMsg = nullptr;  // 400 x 100, the coloured box
  TLabel* lblTipMsg = nullptr;    // fills the panel, centred bold text
  void FormCreate();
  void FormShow();
  void FormClose(TCloseAction& action);
  void FormMouseDown(TWinControl* sender, TMouseButton button, int x, int y);
  void tmTransparentTimer();

  static constexpr COLORREF kPanelColor = RGB(171, 215, 203);
  static constexpr COLORREF kTextColor = RGB(24, 81, 51);

 protected:
  void CreateParams(TCreateParams& params) override;
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  bool FFadeIn = false;
};

}  // namespace velmora

#endif  // _WIN32
