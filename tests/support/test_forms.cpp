// The window framework: error boundary, layout, closing, key hooks, idle handlers, clicks.
#include <gtest/gtest.h>

#include <stdexcept>

#include "TestSupport.h"
#include "uForms.h"

using namespace velmora;
using namespace velmora::test;

namespace {

constexpr UINT kThrow = WM_APP + 10;
constexpr UINT kPing = WM_APP + 11;

class TThrowingForm : public TForm {
 public:
  int Pings = 0;

 protected:
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (msg == kThrow) throw std::runtime_error("handler failed: disk on fire");
    if (msg == kPing) {
      ++Pings;
      result = 7;
      return true;
    }
    return TForm::WndProc(msg, wParam, lParam, result);
  }
};

}  // namespace

TEST(Forms, HandlerErrorReachesTheErrorBoxAndTheLoopGoesOn) {
  auto form = TForm::New<TThrowingForm>();
  HWND wnd = form->Handle();
  TBoxWatcher watcher;
  // Dispatched through the application's loop, as a user's action would be.
  PostMessageA(wnd, kThrow, 0, 0);
  PostMessageA(wnd, kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return form->Pings == 1; }));
  auto boxes = watcher.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "Velmora");
  EXPECT_EQ(boxes[0].Text, "handler failed: disk on fire");
  EXPECT_EQ(boxes[0].Owner, Application.Handle());
  // A sent message takes the same boundary; the window still answers afterwards.
  EXPECT_EQ(SendMessageA(wnd, kPing, 0, 0), 7);
}

TEST(Forms, ErrorHookReplacesTheBox) {
  std::vector<AnsiString> seen;
  Application.OnException = [&](const AnsiString& text) { seen.push_back(text); };
  auto form = TForm::New<TThrowingForm>();
  EXPECT_EQ(SendMessageA(form->Handle(), kThrow, 0, 0), 0);
  Application.OnException = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "handler failed: disk on fire");
}

TEST(Forms, AlignedControlsShareTheClientArea) {
  struct Case {
    const char* label;
    bool topVisible, bottomVisible;
    RECT client;  // expected bounds of the client-aligned control
  } cases[] = {
      {"all hidden", false, false, {0, 0, 300, 200}},
      {"top shown", true, false, {0, 47, 300, 200}},
      {"bottom shown", false, true, {0, 0, 300, 181}},
      {"both shown", true, true, {0, 47, 300, 181}},
  };
  for (const auto& c : cases) {
    auto form = TForm::New<TForm>();
    form->SetBorderStyle(TBorderStyle::None);
    auto* top = new TPanel(form.get());
    top->SetBounds(0, 0, 10, 47);
    top->SetAlign(TAlign::Top);
    top->SetVisible(c.topVisible);
    auto* bar = new TStatusBar(form.get());
    bar->SetVisible(c.bottomVisible);
    auto* fill = new TPanel(form.get());
    fill->SetAlign(TAlign::Client);
    form->Handle();
    form->SetBounds(10, 10, 300, 200);
    RECT got{fill->Left(), fill->Top(), fill->Left() + fill->Width(), fill->Top() + fill->Height()};
    EXPECT_EQ(got.left, c.client.left) << c.label;
    EXPECT_EQ(got.top, c.client.top) << c.label;
    EXPECT_EQ(got.right, c.client.right) << c.label;
    EXPECT_EQ(got.bottom, c.client.bottom) << c.label;
    // The window itself agrees with the object.
    RECT actual;
    GetWindowRect(fill->Handle(), &actual);
    MapWindowPoints(nullptr, form->Handle(), reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.top, c.client.top) << c.label;
    EXPECT_EQ(actual.bottom, c.client.bottom) << c.label;
  }
}

TEST(Forms, ClosingTheMainFormEndsRun) {
  auto form = TForm::New<TForm>();
  int closes = 0;
  form->OnClose = [&](TCloseAction& action) {
    // The first close is refused, the second goes through.
    if (++closes == 1) action = TCloseAction::None;
  };
  Application.SetMainForm(form.get());
  form->Handle();
  int idles = 0;
  // The idle hook sees the loop with an empty queue; it asks twice for the close.
  int id = Application.AddIdleHandler([&] {
    if (++idles <= 2) PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  });
  Application.Run();
  Application.RemoveIdleHandler(id);
  EXPECT_EQ(closes, 2);
  EXPECT_GE(idles, 2);
  EXPECT_FALSE(form->HandleAllocated());
  EXPECT_EQ(Application.MainForm(), form.get());
  Application.SetMainForm(nullptr);
}

TEST(Forms, KeyPressSeesCharactersBeforeTheControl) {
  auto form = TForm::New<TForm>();
  auto* edit = new TEdit(form.get());
  std::vector<char> keys;
  edit->OnKeyPress = [&](char& key) {
    keys.push_back(key);
    if (key == '\r')
      key = 0;  // swallowed
    else if (key == 'a')
      key = 'b';  // changed
  };
  HWND wnd = edit->Handle();
  PostMessageA(wnd, WM_CHAR, 'a', 0);
  PostMessageA(wnd, WM_CHAR, '\r', 0);
  PostMessageA(wnd, WM_CHAR, 'c', 0);
  ASSERT_TRUE(PumpUntil([&] { return keys.size() == 3; }));
  EXPECT_EQ(keys, (std::vector<char>{'a', '\r', 'c'}));
  EXPECT_EQ(edit->Text(), "bc");
}

TEST(Forms, ButtonClickAndMouseDownReachTheirEvents) {
  auto form = TForm::New<TForm>();
  auto* button = new TButton(form.get());
  auto* panel = new TPanel(form.get());
  int clicks = 0;
  button->OnClick = [&] { ++clicks; };
  TWinControl* sender = nullptr;
  int x = -1, y = -1;
  panel->OnMouseDown = [&](TWinControl* s, TMouseButton b, int px, int py) {
    if (b == TMouseButton::Left) sender = s, x = px, y = py;
  };
  form->Handle();
  SendMessageA(button->Handle(), BM_CLICK, 0, 0);
  SendMessageA(panel->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, panel);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
}

TEST(Forms, CaptionsAndTitleAreAnsiText) {
  auto form = TForm::New<TForm>();
  const AnsiString caption = "\xCC\xE1\xCA\xBE Velmora";  // GBK text
  form->SetCaption(caption);
  char buffer[64] = {};
  GetWindowTextA(form->Handle(), buffer, sizeof buffer);
  EXPECT_EQ(AnsiString(buffer), caption);
  EXPECT_EQ(form->Caption(), caption);
  GetWindowTextA(Application.Handle(), buffer, sizeof buffer);
  EXPECT_EQ(AnsiString(buffer), "Velmora");
  // The form's owner is the application window.
  EXPECT_EQ(GetWindow(form->Handle(), GW_OWNER), Application.Handle());
}

TEST(Forms, WindowForgetsItsObjectWhenDestroyed) {
  auto form = TForm::New<TForm>();
  auto* edit = new TEdit(form.get());
  HWND formWnd = form->Handle();
  HWND editWnd = edit->Handle();
  EXPECT_EQ(TWinControl::FromHandle(editWnd), edit);
  form->DestroyHandle();
  EXPECT_FALSE(IsWindow(formWnd));
  EXPECT_FALSE(edit->HandleAllocated());
  // Made again on demand, with the child.
  EXPECT_NE(form->Handle(), nullptr);
  EXPECT_TRUE(edit->HandleAllocated());
}
