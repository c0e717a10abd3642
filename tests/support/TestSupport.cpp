// Test helpers: pumping the main thread and closing message boxes from another thread.
#include "TestSupport.h"

#include "uForms.h"

namespace velmora::test {

// The condition is checked before each pump, so one that already holds returns true without
// pumping. Unsigned tick subtraction stays correct when GetTickCount wraps.
// MsgWaitForMultipleObjects with no handles sleeps up to 5 ms or until input arrives, so the loop
// does not spin.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    Application.ProcessMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

void PumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  // The condition ends the pump after ms; the limit of ms + 1000 only stops it if the loop stalls.
  // For example, PumpFor(150) returns once 150 ms have passed.
  PumpUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
}

// FThread is declared last, so it starts only after FDelay, FStop, FLock and FBoxes are
// initialised.
TBoxWatcher::TBoxWatcher(DWORD delayMs) : FDelay(delayMs), FThread([this] { Loop(); }) {}

// Loop reads FStop only at the top of each round, so the join can wait for the delay plus up to
// 500 polls of 5 ms for an open box.
TBoxWatcher::~TBoxWatcher() {
  FStop = true;
  FThread.join();
}

std::vector<TSeenBox> TBoxWatcher::Boxes() {
  std::lock_guard<std::mutex> g(FLock);
  return FBoxes;
}

size_t TBoxWatcher::Count() {
  std::lock_guard<std::mutex> g(FLock);
  return FBoxes.size();
}

namespace {
struct TFind {
  DWORD Pid;
  HWND Found = nullptr;
};

// Returning FALSE ends EnumWindows at the first visible dialog-class window of the wanted process;
// Found stays null when none matches.
BOOL CALLBACK FindBox(HWND wnd, LPARAM param) {
  auto* find = reinterpret_cast<TFind*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  char cls[64] = {};
  GetClassNameA(wnd, cls, sizeof cls);
  if (pid == find->Pid && std::string(cls) == "#32770" && IsWindowVisible(wnd)) {
    find->Found = wnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

void TBoxWatcher::Loop() {
  while (!FStop) {
    // A fresh TFind each round resets Found, so a box from the last round is not reused.
    TFind find{GetCurrentProcessId()};
    EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&find));
    if (!find.Found) {
      Sleep(10);
      continue;
    }
    HWND box = find.Found;
    TSeenBox seen;
    char text[1024] = {};
    GetWindowTextA(box, text, sizeof text);
    seen.Caption = text;
    // The message text is the box's static control with id 0xFFFF.
    text[0] = 0;
    // The buffer still held the caption and was cleared just above, so the caption does not carry
    // over into Text when nothing is copied.
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    seen.Text = text;
    seen.Owner = GetWindow(box, GW_OWNER);
    seen.ExStyle = GetWindowLongA(box, GWL_EXSTYLE);
    seen.SeenAt = GetTickCount();
    // OnBox runs before the box is recorded, so Count() does not yet include it during the call.
    if (OnBox) OnBox(box);
    {
      std::lock_guard<std::mutex> g(FLock);
      // The box is recorded before the delay and the click, so a caller that sees Count grow may
      // still find the box open.
      FBoxes.push_back(seen);
    }
    // FDelay keeps the box's modal loop running that long; for example, 300 ms in the delay tests.
    if (FDelay) Sleep(FDelay);
    // As a user would: press the OK button.
    if (HWND ok = GetDlgItem(box, IDOK))
      SendMessageA(ok, BM_CLICK, 0, 0);
    else
      SendMessageA(box, WM_COMMAND, IDOK, 0);
    // Wait for that box to go before looking for the next one.
    for (int i = 0; i < 500 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(5);
  }
}

void PostKey(HWND wnd, WPARAM vk) {
  // The scan code goes in bits 16 to 23 and the repeat count of 1 in the low bits. The key-up also
  // sets the previous-state and transition bits (0xC0000001). Both are posted, so TranslateMessage
  // can turn them into WM_CHAR.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(static_cast<UINT>(vk), 0)) << 16;
  PostMessageA(wnd, WM_KEYDOWN, vk, scan | 1);
  PostMessageA(wnd, WM_KEYUP, vk, scan | static_cast<LPARAM>(0xC0000001u));
}

HWND FindDialogOfThisThread() {
  HWND found = nullptr;
  // Only top-level windows of the calling thread are visited. The capture-less lambda converts to
  // a callback pointer and writes the match through param.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND wnd, LPARAM param) CALLBACK {
        char cls[16] = {};
        GetClassNameA(wnd, cls, sizeof cls);
        if (std::string(cls) == "#32770" && IsWindowVisible(wnd)) {
          *reinterpret_cast<HWND*>(param) = wnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace velmora::test
