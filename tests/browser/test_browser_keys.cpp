// The program's keys when the engine's pump takes them off the queue: the engine translates
// and dispatches the thread's messages itself, past the program's own loop.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "uCefLib.h"
#include "uForms.h"
#include "uMainThread.h"

using namespace velmora;
using velmora::test::FindDialogOfThisThread;
using velmora::test::PostKey;

namespace {

constexpr UINT kProbe = WM_APP + 77;

class TProbeForm : public TForm {
 public:
  int Probes = 0;

 protected:
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (msg == kProbe) {
      ++Probes;
      result = 0;
      return true;
    }
    return TForm::WndProc(msg, wParam, lParam, result);
  }
};

// Only the engine's pump runs: no loop of the program's takes anything meanwhile.
bool PumpOnlyUntil(const std::function<bool()>& done) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(5)) {
    PumpBrowserEngine();
    if (done()) return true;
  }
  return done();
}

}  // namespace

TEST(BrowserEnginePump, TheProgramsKeysWorkWhenThePumpDispatchesThem) {
  ASSERT_TRUE(BrowserEngineLoaded());
  auto form = TForm::New<TProbeForm>();
  PostMessageA(form->Handle(), kProbe, 0, 0);
  PumpBrowserEngine();
  if (form->Probes == 0) {
    MSG msg;
    while (PeekMessageA(&msg, form->Handle(), kProbe, kProbe, PM_REMOVE)) {
    }
    GTEST_SKIP() << "this engine's pump leaves the thread's messages to the program";
  }

  // The address box's way: Enter swallowed by the key handler, other characters changed.
  auto* edit = new TEdit(form.get());
  std::vector<char> keys;
  edit->OnKeyPress = [&](char& key) {
    keys.push_back(key);
    if (key == '\r')
      key = 0;
    else if (key == 'a')
      key = 'b';
  };
  int hooked = 0;
  const int hook = Application.AddMessageHook([&](MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_F5) return false;
    ++hooked;
    return true;
  });
  for (WPARAM vk : {WPARAM('A'), WPARAM(VK_RETURN), WPARAM(VK_F5), WPARAM('C')}) PostKey(edit->Handle(), vk);
  EXPECT_TRUE(PumpOnlyUntil([&] { return keys.size() >= 3; }));
  Application.RemoveMessageHook(hook);
  EXPECT_EQ(keys, (std::vector<char>{'a', '\r', 'c'}));
  EXPECT_EQ(edit->Text(), "bc");
  EXPECT_EQ(hooked, 1);

  // A box's Enter and Escape, taken by the engine's pump inside the box's own loop.
  struct {
    WPARAM Key;
    int Answer;
  } boxCases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
  for (const auto& b : boxCases) {
    static WPARAM key;
    static int ticks;
    static bool forced;
    key = b.Key;
    ticks = 0;
    forced = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK {
      HWND box = FindDialogOfThisThread();
      if (!box) return;
      ++ticks;
      if (ticks == 1) {
        PostKey(GetDlgItem(box, IDOK), key);
        PumpBrowserEngine();
      } else if (ticks == 50) {
        forced = true;  // the key did nothing: end the box another way
        PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
      }
    });
    ASSERT_NE(timer, 0u);
    const int answer = ModalMessageBox(form->Handle(), "keys", "Velmora", MB_OKCANCEL);
    KillTimer(nullptr, timer);
    EXPECT_FALSE(forced) << "the box did not take the key " << b.Key;
    EXPECT_EQ(answer, b.Answer) << b.Key;
  }
}
