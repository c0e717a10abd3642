// The fading tip window: its construction and styles, the alpha steps of both fades, and a
// click that fades it out without taking activation.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "TestSupport.h"
#include "uDelayMsg.h"
#include "uInstance.h"
#include "uPubFunc.h"

using namespace velmora;
using namespace velmora::test;

namespace {

const char* const kSongTi = "\xCB\xCE\xCC\xE5";  // 宋体 in code page 936

// Ticks the fade by hand and returns the alpha after each tick.
std::vector<int> Tick(TDelayMsgForm& tip, int ticks) {
  std::vector<int> alphas;
  for (int i = 0; i < ticks; ++i) {
    tip.tmTransparentTimer();
    alphas.push_back(tip.AlphaBlendValue());
  }
  return alphas;
}

std::vector<int> Steps(int from, int to, int step) {
  std::vector<int> v;
  for (int a = from; step > 0 ? a <= to : a >= to; a += step) v.push_back(a);
  return v;
}

}  // namespace

TEST(TipWindow, BuiltHiddenAsATopmostNonActivatingPopup) {
  auto tip = TForm::New<TDelayMsgForm>();
  EXPECT_FALSE(tip->Visible());
  HWND wnd = tip->Handle();
  LONG style = GetWindowLongA(wnd, GWL_STYLE);
  LONG exStyle = GetWindowLongA(wnd, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CHILD);
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_FALSE(style & WS_VISIBLE);
  EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
  EXPECT_TRUE(exStyle & WS_EX_NOACTIVATE);
  EXPECT_TRUE(exStyle & WS_EX_LAYERED);
  EXPECT_EQ(GetWindow(wnd, GW_OWNER), Application.Handle());
  EXPECT_EQ(tip->Caption(), "DelayMsgForm");
  // The form takes the panel's size; the panel is the coloured box, hidden at first.
  RECT r;
  GetWindowRect(wnd, &r);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 100);
  EXPECT_EQ(tip->AlphaBlendValue(), 255);
  EXPECT_FALSE(tip->FadeIn());
  EXPECT_FALSE(tip->tmTransparent.Enabled());
  EXPECT_EQ(tip->tmTransparent.Interval(), 15u);
  EXPECT_FALSE(tip->panelTipMsg->Visible());
  EXPECT_EQ(tip->panelTipMsg->Width(), 400);
  EXPECT_EQ(tip->panelTipMsg->Height(), 100);
  EXPECT_EQ(tip->panelTipMsg->Color(), RGB(171, 215, 203));
  // The label fills the panel, in bold 12 pt 宋体 of its colour.
  EXPECT_EQ(tip->lblTipMsg->Parent(), tip->panelTipMsg);
  EXPECT_EQ(tip->lblTipMsg->Width(), 400);
  EXPECT_EQ(tip->lblTipMsg->Height(), 100);
  EXPECT_EQ(tip->lblTipMsg->Font().Color, RGB(24, 81, 51));
  LOGFONTA lf{};
  ASSERT_TRUE(GetObjectA(tip->lblTipMsg->FontHandle(), sizeof lf, &lf));
  EXPECT_EQ(lf.lfHeight, TFontSpec::PointsToHeight(12));
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_STREQ(lf.lfFaceName, kSongTi);
  EXPECT_EQ(lf.lfCharSet, GB2312_CHARSET);
  EXPECT_TRUE(tip->lblTipMsg->Text().empty());
  // The background is never erased.
  HDC dc = GetDC(wnd);
  EXPECT_EQ(SendMessageA(wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ReleaseDC(wnd, dc);
}

TEST(TipWindow, FadeSteps) {
  struct Case {
    const char* label;
    int startAlpha;
    bool clickAfterShow;  // fading out instead of in
    int ticks;
    std::vector<int> alphas;
    bool visibleAfter, timerAfter;
  } cases[] = {
      // From 0 fading in reaches 240 after 16 ticks and stops at the next.
      {"fade in from 0", 0, false, 17,
       [] {
         auto v = Steps(15, 240, 15);
         v.push_back(240);
         return v;
       }(),
       true, false},
      // From 240 fading out steps down to 15 and hides at the 16th tick.
      {"fade out from 240", 240, true, 16,
       [] {
         auto v = Steps(225, 15, -15);
         v.push_back(15);
         return v;
       }(),
       false, false},
      {"fade out from 20", 20, true, 2, {5, 5}, false, false},
      {"fade out from 16", 16, true, 2, {1, 1}, false, false},
      {"fade in from 239", 239, false, 2, {254, 254}, true, false},
  };
  for (const auto& c : cases) {
    auto tip = TForm::New<TDelayMsgForm>();
    tip->ShowTip("fading");
    tip->tmTransparent.SetEnabled(false);  // ticked by hand below
    tip->SetAlphaBlendValue(static_cast<BYTE>(c.startAlpha));
    if (c.clickAfterShow) tip->FormMouseDown(tip.get(), TMouseButton::Left, 1, 1);
    EXPECT_EQ(tip->FadeIn(), !c.clickAfterShow) << c.label;
    EXPECT_EQ(Tick(*tip, c.ticks), c.alphas) << c.label;
    EXPECT_EQ(tip->Visible(), c.visibleAfter) << c.label;
    EXPECT_EQ(IsWindowVisible(tip->Handle()) != FALSE, c.visibleAfter) << c.label;
    EXPECT_EQ(tip->tmTransparent.Enabled(), c.timerAfter) << c.label;
    // The window carries the alpha the form holds.
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(tip->Handle(), nullptr, &alpha, &flags)) << c.label;
    EXPECT_EQ(alpha, c.alphas.back()) << c.label;
  }
}

TEST(TipWindow, AClickWhileFadingInTurnsTheFadeAround) {
  auto tip = TForm::New<TDelayMsgForm>();
  tip->ShowTip("turn");
  tip->tmTransparent.SetEnabled(false);
  EXPECT_EQ(Tick(*tip, 6), Steps(15, 90, 15));
  // The click arrives on the label, as the user's mouse button would.
  SendMessageA(tip->lblTipMsg->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  EXPECT_FALSE(tip->FadeIn());
  EXPECT_TRUE(tip->tmTransparent.Enabled());
  tip->tmTransparent.SetEnabled(false);
  EXPECT_EQ(Tick(*tip, 3), (std::vector<int>{75, 60, 45}));
}

TEST(TipWindow, ShownAndClickedWithoutTakingActivation) {
  auto work = TForm::New<TForm>();
  work->Show();
  SetForegroundWindow(work->Handle());
  SetActiveWindow(work->Handle());
  ASSERT_EQ(GetActiveWindow(), work->Handle());

  auto tip = TForm::New<TDelayMsgForm>();
  tip->ShowTip("\xC4\xE3\xBA\xC3");  // 你好
  EXPECT_EQ(tip->lblTipMsg->Text(), "\xC4\xE3\xBA\xC3");
  EXPECT_TRUE(tip->panelTipMsg->Visible());
  EXPECT_TRUE(IsWindowVisible(tip->Handle()));
  EXPECT_EQ(GetActiveWindow(), work->Handle());
  // Shown with its rounded region.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_NE(GetWindowRgn(tip->Handle(), region), ERROR);
  RECT box;
  GetRgnBox(region, &box);
  // Round-rectangle regions leave out the last column and row.
  EXPECT_EQ(box.right, 399);
  EXPECT_EQ(box.bottom, 99);
  EXPECT_FALSE(PtInRegion(region, 0, 0));  // the corner is cut off
  EXPECT_TRUE(PtInRegion(region, 200, 50));
  DeleteObject(region);
  // The real timer fades it in and stops.
  ASSERT_TRUE(PumpUntil([&] { return !tip->tmTransparent.Enabled(); }));
  EXPECT_EQ(tip->AlphaBlendValue(), 240);

  // A click: the system asks whether to activate; the tip says no, then fades out.
  EXPECT_EQ(SendMessageA(tip->Handle(), WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(tip->Handle()),
                         MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_NOACTIVATE);
  PostMessageA(tip->panelTipMsg->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  ASSERT_TRUE(PumpUntil([&] { return !tip->Visible(); }));
  EXPECT_FALSE(IsWindowVisible(tip->Handle()));
  EXPECT_LT(tip->AlphaBlendValue(), 16);
  EXPECT_EQ(GetActiveWindow(), work->Handle());
  EXPECT_NE(GetForegroundWindow(), tip->Handle());
  EXPECT_TRUE(GetWindowLongA(tip->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST(TipWindow, TheNotificationServiceOwnsOneHiddenTip) {
  std::optional<TProcessObject<TPubFunc>> service;
  service.emplace(std::make_unique<TPubFunc>());
  TDelayMsgForm* tip = PubFunc()->TipForm();
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->Visible());
  HWND wnd = tip->Handle();
  EXPECT_EQ(GetWindow(wnd, GW_OWNER), Application.Handle());
  EXPECT_FALSE(IsWindowVisible(wnd));
  service.reset();
  EXPECT_FALSE(IsWindow(wnd));
}
