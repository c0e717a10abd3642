// End to end: the program's window as a Windows user meets it. One task-bar button, judged by
// the rule Windows applies (Wine shows no task bar), with the title and the program's icon;
// and minimising, restoring, maximising and resizing, with what each does to the page.
#include <gtest/gtest.h>

#include <functional>

#include "uE2E.h"

using namespace e2e;

namespace {

// Windows gives a top-level window a task-bar button when it is visible, is not a tool
// window, and either has no owner or asks for a button with WS_EX_APPWINDOW.
bool HasTaskbarButton(HWND wnd) {
  const LONG exStyle = GetWindowLongA(wnd, GWL_EXSTYLE);
  if (!IsWindowVisible(wnd) || (exStyle & WS_EX_TOOLWINDOW)) return false;
  return GetWindow(wnd, GW_OWNER) == nullptr || (exStyle & WS_EX_APPWINDOW);
}

std::vector<HWND> TaskbarButtons(DWORD processId) {
  std::vector<HWND> found;
  for (HWND wnd : TopLevelWindows(processId, false))
    if (HasTaskbarButton(wnd)) found.push_back(wnd);
  return found;
}

// The pixels of an icon's colour and mask bitmaps; empty when the icon cannot be read.
std::string IconBits(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return {};
  std::string bits;
  for (HBITMAP bitmap : {info.hbmColor, info.hbmMask}) {
    if (!bitmap) continue;
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    std::string part(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight, '\0');
    GetBitmapBits(bitmap, static_cast<LONG>(part.size()), part.data());
    bits += std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + ":" + part;
    DeleteObject(bitmap);
  }
  return bits;
}

}  // namespace

TEST(Window, OneTaskbarButtonWithTheTitleAndTheProgramsIcon) {
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  const std::vector<HWND> buttons = TaskbarButtons(s.App->ProcessId());
  ASSERT_EQ(buttons.size(), 1u) << "windows with a task-bar button";
  const HWND button = buttons[0];
  EXPECT_EQ(WindowText(button), "Velmora");
  // The main window is the one the button stands for: it is owned by the button's window, so
  // it has no button of its own, and its caption follows the page.
  EXPECT_NE(button, s.Main);
  EXPECT_EQ(GetWindow(s.Main, GW_OWNER), button);
  EXPECT_TRUE(WaitUntil([&] { return WindowText(s.Main) == "Home"; }, 5000)) << WindowText(s.Main);
}

TEST(Window, TheButtonAndTheCaptionShowTheProgramsIcon) {
  // Wine answers WM_GETICON from another process with no icon whatever the window holds (the
  // forms' own test checks the icons inside the process); Windows answers it.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine gives no window icons to another process";
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  const std::vector<HWND> buttons = TaskbarButtons(s.App->ProcessId());
  ASSERT_EQ(buttons.size(), 1u);
  const HWND button = buttons[0];
  // Both show the program's own icon, not the system's default.
  HMODULE exe = LoadLibraryExA(s.App->ExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  struct TSize {
    WPARAM Which;
    int Cx, Cy;
  } sizes[] = {{ICON_BIG, SM_CXICON, SM_CYICON}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON}};
  for (const TSize& size : sizes) {
    SCOPED_TRACE(size.Which == ICON_BIG ? "large icon" : "small icon");
    auto own = static_cast<HICON>(LoadImageA(exe, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(size.Cx),
                                             GetSystemMetrics(size.Cy), LR_DEFAULTCOLOR));
    ASSERT_NE(own, nullptr);
    const std::string expected = IconBits(own);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected, IconBits(LoadIconA(nullptr, IDI_APPLICATION)));
    for (HWND wnd : {button, s.Main}) {
      const char* const whose = wnd == button ? "the task-bar button's" : "the caption's";
      // An icon given to the window (the system's default is the class's, given to none).
      auto given = reinterpret_cast<HICON>(SendMessageA(wnd, WM_GETICON, size.Which, 0));
      EXPECT_NE(given, nullptr) << whose << " icon is the system's default";
      // Its pixels are the program's.
      EXPECT_TRUE(IconBits(given) == expected) << whose << " icon is not the program's";
    }
    DestroyIcon(own);
  }
  FreeLibrary(exe);
}

TEST(Window, MinimisingKeepsThePageAndResizingReloadsIt) {
  TSession s;
  ASSERT_TRUE(s.Launch()) << s.Why;
  ASSERT_TRUE(WaitUntil([&] { return s.Button("R") != nullptr; }, 5000)) << "the home page has loaded";
  const std::vector<HWND> buttons = TaskbarButtons(s.App->ProcessId());
  ASSERT_EQ(buttons.size(), 1u);
  const HWND button = buttons[0];
  const int start = s.JournalSize();
  const size_t homeRequests = s.Service.RequestsFor("/").size();
  const char* const kReloadOrStop = "\\] (reload|stop_load)$";

  // Minimised and restored three ways: the window's own minimise box with the task-bar button
  // restoring, the task-bar button both ways, and the window minimised by itself (as another
  // program or a shell command may do), which shrinks its client to nothing.
  SendMessageA(s.Main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(button));
  EXPECT_FALSE(IsWindowVisible(s.Main));
  SendMessageA(button, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(button));
  EXPECT_TRUE(IsWindowVisible(s.Main));
  SendMessageA(button, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsWindowVisible(s.Main));
  SendMessageA(button, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(IsWindowVisible(s.Main));
  ShowWindow(s.Main, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(s.Main));
  ShowWindow(s.Main, SW_RESTORE);
  EXPECT_FALSE(IsIconic(s.Main));
  // The messages above were all handled before SendMessage and ShowWindow returned; what
  // follows reloads, so a reload or stop from them would come before its line.

  struct TStep {
    const char* Label;
    std::function<void()> Act;
  } steps[] = {
      {"maximise", [&] { SendMessageA(s.Main, WM_SYSCOMMAND, SC_MAXIMIZE, 0); }},
      {"restore from maximised", [&] { SendMessageA(s.Main, WM_SYSCOMMAND, SC_RESTORE, 0); }},
      {"resize",
       [&] { SetWindowPos(s.Main, nullptr, 0, 0, 760, 520, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }},
  };
  int at = start;
  size_t requests = homeRequests;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Label);
    const int mark = s.JournalSize();
    step.Act();
    const int reload = s.WaitJournal(kReloadOrStop, mark);
    ASSERT_GE(reload, 0) << s.JournalTail();
    EXPECT_EQ(s.FindJournal("\\] reload$", reload), reload) << "a finished page is reloaded, not stopped";
    // The only reload or stop since the previous step is this step's own.
    EXPECT_EQ(s.FindJournal(kReloadOrStop, at), reload) << s.JournalTail();
    EXPECT_TRUE(s.Service.WaitForRequests("/", ++requests, 10000)) << "the reload asks the service again";
    ASSERT_GE(s.WaitJournal("event on_load_end frame=main status=200", reload), 0) << s.JournalTail();
    ASSERT_TRUE(WaitUntil([&] { return s.Button("R") != nullptr; }, 5000)) << "the reload has finished";
    at = reload + 1;
  }
  EXPECT_EQ(s.Service.RequestsFor("/").size(), homeRequests + 3);
}
