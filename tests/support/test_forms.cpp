// The window framework: error boundary, layout, closing, key hooks, idle handlers, clicks.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The engine's pump, run from a timer, takes every message of the thread and loses those
// without a window. The main form closed from inside it must still end the program's loop.
TEST(Forms, ClosingTheMainFormInsideAPumpThatLosesThreadMessagesEndsRun) {
  auto form = TForm::New<TForm>();
  Application.SetMainForm(form.get());
  static HWND target;
  static int ticks;
  static bool inPump, forced;
  static int lost;
  target = form->Handle();
  ticks = 0;
  inPump = forced = false;
  lost = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK {
    if (inPump) return;
    if (++ticks == 1) PostMessageA(target, WM_CLOSE, 0, 0);
    if (ticks > 100) {
      // The loop did not end: end it the old way, outside any pump, so the test goes on.
      forced = true;
      PostQuitMessage(0);
      return;
    }
    inPump = true;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!msg.hwnd && !(msg.message == WM_TIMER && msg.lParam)) {
        ++lost;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    inPump = false;
  });
  ASSERT_NE(timer, 0u);
  Application.Run();
  KillTimer(nullptr, timer);
  EXPECT_FALSE(forced) << "the loop went on after the main form had gone (" << ticks << " ticks)";
  EXPECT_FALSE(form->HandleAllocated());
  Application.SetMainForm(nullptr);
  // Nothing the loop needs was a thread message: none was there for the pump to lose.
  EXPECT_EQ(lost, 0);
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

namespace {

// Loops that are not the program's: they take every queued message and only translate and
// dispatch it, as the engine's pump does (in either character set).
struct TForeignLoop {
  const char* Label;
  void (*Drain)();
};
const TForeignLoop kForeignLoops[] = {
    {"a plain ANSI loop",
     [] {
       MSG msg;
       while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
         TranslateMessage(&msg);
         DispatchMessageA(&msg);
       }
     }},
    {"a plain UTF-16 loop",
     [] {
       MSG msg;
       while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
         TranslateMessage(&msg);
         DispatchMessageW(&msg);
       }
     }},
};

bool DrainUntil(const TForeignLoop& loop, const std::function<bool()>& done) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
    loop.Drain();
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return done();
}

}  // namespace

// The program's keys work when a loop that is not the program's takes them off the queue:
// characters reach the control's key handler, the message hooks see every message, and the
// keys of a message box reach its dialog manager while another pump runs inside the box.
TEST(Forms, KeysWorkWhoeverDispatchesThem) {
  for (const auto& loop : kForeignLoops) {
    SCOPED_TRACE(loop.Label);
    auto form = TForm::New<TForm>();
    auto* edit = new TEdit(form.get());
    std::vector<char> keys;
    edit->OnKeyPress = [&](char& key) {
      keys.push_back(key);
      if (key == '\r')
        key = 0;  // swallowed, as the address box does with Enter
      else if (key == 'a')
        key = 'b';
    };
    int hooked = 0;
    // A hook that takes F5 for itself, as an accelerator would.
    const int hook = Application.AddMessageHook([&](MSG& msg) {
      if (msg.message != WM_KEYDOWN || msg.wParam != VK_F5) return false;
      ++hooked;
      return true;
    });
    HWND wnd = edit->Handle();
    for (WPARAM vk : {WPARAM('A'), WPARAM(VK_RETURN), WPARAM(VK_F5), WPARAM('C')}) PostKey(wnd, vk);
    EXPECT_TRUE(DrainUntil(loop, [&] { return keys.size() >= 3; }));
    Application.RemoveMessageHook(hook);
    EXPECT_EQ(keys, (std::vector<char>{'a', '\r', 'c'}));
    EXPECT_EQ(edit->Text(), "bc");
    EXPECT_EQ(hooked, 1);

    // A box's Enter and Escape, taken off the queue by the foreign loop inside the box's
    // own loop (from a timer, as the engine's pump runs there).
    struct TBoxCase {
      WPARAM Key;
      int Answer;
    } boxCases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
    for (const auto& b : boxCases) {
      static const TForeignLoop* current;
      static WPARAM key;
      static int ticks;
      static bool forced;
      current = &loop;
      key = b.Key;
      ticks = 0;
      forced = false;
      const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK {
        HWND box = FindDialogOfThisThread();
        if (!box) return;
        ++ticks;
        if (ticks == 1) {
          // Posted and taken here, so the box's own loop never sees the key itself.
          PostKey(GetDlgItem(box, IDOK), key);
          current->Drain();
        } else if (ticks == 50) {
          // The key did nothing: end the box some other way, so the test goes on.
          forced = true;
          PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
        }
      });
      ASSERT_NE(timer, 0u);
      const int answer = MessageBoxA(form->Handle(), "keys", "Velmora", MB_OKCANCEL);
      KillTimer(nullptr, timer);
      EXPECT_FALSE(forced) << "the box did not take the key " << b.Key;
      EXPECT_EQ(answer, b.Answer) << b.Key;
    }
  }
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
