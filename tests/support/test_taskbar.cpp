// The program's task-bar button, judged by the rule Windows applies to top-level windows:
// which window carries it, that minimising and restoring go through it, and that download
// progress goes to it. (Wine shows no task bar, so the rule is checked rather than a picture.)
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <atomic>
#include <vector>

#include "TestSupport.h"
#include "uDownloads.h"
#include "uForms.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Windows gives a top-level window a task-bar button when it is visible, is not a tool
// window, and either has no owner or asks for a button with WS_EX_APPWINDOW.
bool HasTaskbarButton(HWND wnd) {
  const LONG exStyle = GetWindowLongA(wnd, GWL_EXSTYLE);
  if (!IsWindowVisible(wnd) || (exStyle & WS_EX_TOOLWINDOW)) return false;
  return GetWindow(wnd, GW_OWNER) == nullptr || (exStyle & WS_EX_APPWINDOW);
}

BOOL CALLBACK CollectButtons(HWND wnd, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == GetCurrentProcessId() && HasTaskbarButton(wnd))
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(wnd);
  return TRUE;
}

// The windows of this process that Windows would give a task-bar button.
std::vector<HWND> TaskbarButtons() {
  std::vector<HWND> found;
  EnumWindows(&CollectButtons, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string TextOf(HWND wnd) {
  char text[256] = {};
  GetWindowTextA(wnd, text, sizeof text);
  return text;
}

// Runs the application's loop with `form` as its main form (as the program does), calls
// `body` once from the loop, then closes the form; Run returns when its window is gone.
void RunWithMainForm(TForm* form, const std::function<void()>& body) {
  Application.SetMainForm(form);
  form->Handle();
  bool ran = false;
  const int id = Application.AddIdleHandler([&] {
    if (ran) return;
    ran = true;
    body();
    form->Close();
  });
  Application.Run();
  Application.RemoveIdleHandler(id);
  EXPECT_TRUE(ran);
}

}  // namespace

TEST(Taskbar, OneButtonOnTheApplicationWindowThroughMinimiseAndRestore) {
  auto form = TForm::New<TForm>();
  form->SetCaption("A page title");
  const HWND app = Application.TaskbarWindow();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app, Application.Handle());
  EXPECT_TRUE(TaskbarButtons().empty()) << "a button before the program shows its window";

  RunWithMainForm(form.get(), [&] {
    const HWND main = form->Handle();
    // Exactly one button: the application window's, with the application title; the main
    // form is shown but owned by it, so it has none of its own.
    EXPECT_EQ(TaskbarButtons(), std::vector<HWND>{app});
    EXPECT_EQ(TextOf(app), Application.Title());
    EXPECT_EQ(TextOf(app), "Velmora");
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_EQ(GetWindow(main, GW_OWNER), app);
    EXPECT_FALSE(GetWindowLongA(main, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_TRUE(GetWindowLongA(app, GWL_STYLE) & WS_MINIMIZEBOX) << "the button's menu offers Minimise";
    // The button and the caption show the program's icon (resource 1), not the system's
    // default, at both sizes.
    struct TIcon {
      WPARAM Which;
      HICON Expected;
      int Cx;
    } icons[] = {{ICON_BIG, Application.Icon(), SM_CXICON},
                 {ICON_SMALL, Application.SmallIcon(), SM_CXSMICON}};
    for (const TIcon& icon : icons) {
      ASSERT_NE(icon.Expected, nullptr) << "the program's icon was not loaded";
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon.Expected, &info));
      BITMAP bm{};
      GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
      EXPECT_EQ(bm.bmWidth, GetSystemMetrics(icon.Cx));
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      for (HWND wnd : {app, main})
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(wnd, WM_GETICON, icon.Which, 0)), icon.Expected)
            << (wnd == app ? "the button's" : "the caption's") << " icon, size " << icon.Which;
    }

    struct TCase {
      const char* Label;
      bool Maximised;              // the main form's state before minimising
      bool MinimiseThroughButton;  // the shell's command to the button's window, else the form's own box
      bool RestoreByCommand;       // the shell's SC_RESTORE, else ShowWindow(SW_RESTORE)
    } cases[] = {
        {"form's minimise box, restored from the button", false, false, true},
        {"button minimises, shell restores by ShowWindow", false, true, false},
        {"maximised form stays maximised", true, false, true},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Label);
      SendMessageA(main, WM_SYSCOMMAND, c.Maximised ? SC_MAXIMIZE : SC_RESTORE, 0);
      EXPECT_EQ(IsZoomed(main) != FALSE, c.Maximised);
      SendMessageA(c.MinimiseThroughButton ? app : main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      // The button shows the program minimised; the form is out of sight, not shrunk to a
      // caption of its own on the desktop.
      EXPECT_TRUE(IsIconic(app));
      EXPECT_FALSE(IsWindowVisible(main));
      EXPECT_FALSE(IsIconic(main));
      EXPECT_EQ(TaskbarButtons(), std::vector<HWND>{app});
      if (c.RestoreByCommand)
        SendMessageA(app, WM_SYSCOMMAND, SC_RESTORE, 0);
      else
        ShowWindow(app, SW_RESTORE);
      EXPECT_FALSE(IsIconic(app));
      EXPECT_TRUE(IsWindowVisible(main));
      EXPECT_EQ(IsZoomed(main) != FALSE, c.Maximised);
      EXPECT_EQ(TaskbarButtons(), std::vector<HWND>{app});
      // The user goes on in the form, not in the application window of no size.
      EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == main; }, 5000)) << GetActiveWindow();
    }
    SendMessageA(main, WM_SYSCOMMAND, SC_RESTORE, 0);

    // A window the main form owns (a dialog it opened) goes and comes back with it.
    auto dialog = TForm::New<TForm>();
    dialog->SetWndParent(main);
    dialog->SetBounds(50, 50, 200, 100);
    dialog->Show();
    ASSERT_TRUE(IsWindowVisible(dialog->Handle()));
    EXPECT_EQ(TaskbarButtons(), std::vector<HWND>{app}) << "the dialog has no button of its own";
    SendMessageA(app, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsWindowVisible(dialog->Handle())) << "the dialog stayed on the desktop";
    EXPECT_FALSE(IsWindowVisible(main));
    SendMessageA(app, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(IsWindowVisible(dialog->Handle()));
    EXPECT_TRUE(IsWindowVisible(main));
    dialog.reset();
  });
  // The window the button stood for is gone, and so is the button.
  EXPECT_FALSE(form->HandleAllocated());
  EXPECT_TRUE(TaskbarButtons().empty());
  EXPECT_TRUE(Application.MainFormClosed());
  Application.SetMainForm(nullptr);
}

namespace {

// A task-bar list that records the window of every progress call, registered in this
// process in place of the system's.
class TRecordingTaskbar : public ITaskbarList3 {
 public:
  std::vector<HWND> Windows;
  std::vector<TBPFLAG> States;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_ITaskbarList || riid == IID_ITaskbarList2 ||
        riid == IID_ITaskbarList3) {
      *out = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND wnd, ULONGLONG, ULONGLONG) override {
    Windows.push_back(wnd);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND wnd, TBPFLAG state) override {
    Windows.push_back(wnd);
    States.push_back(state);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

 private:
  std::atomic<ULONG> FRefs{1};
};

class TRecordingFactory : public IClassFactory {
 public:
  explicit TRecordingFactory(TRecordingTaskbar* taskbar) : FTaskbar(taskbar) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return FTaskbar->QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(WINBOOL) override { return S_OK; }

 private:
  TRecordingTaskbar* FTaskbar;
};

// The main window as the downloads see it: the program's own view answers the task-bar
// window of the application for its progress.
class TView : public TDownloadView {
 public:
  explicit TView(TForm* form) : FForm(form) {}
  void SetStatusText(const AnsiString&) override {}
  void SetStatusBarVisible(bool) override {}
  HWND ProgressWindow() const override {
    return FForm->HandleAllocated() ? Application.TaskbarWindow() : nullptr;
  }
  bool WindowOpen() const override { return FForm->HandleAllocated(); }
  // The progress goes straight to the task bar: nothing here waits for the deferred queue.
  void Defer() override {}
  bool ChooseTarget(const AnsiString&, AnsiString&) override { return false; }

 private:
  TForm* FForm;
};

}  // namespace

TEST(Taskbar, DownloadProgressGoesToTheWindowWithTheButton) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  TRecordingTaskbar taskbar;
  TRecordingFactory factory(&taskbar);
  DWORD cookie = 0;
  ASSERT_EQ(
      CoRegisterClassObject(CLSID_TaskbarList, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  auto form = TForm::New<TForm>();
  std::vector<HWND> buttons;
  RunWithMainForm(form.get(), [&] {
    buttons = TaskbarButtons();
    TView view(form.get());
    TDownloadTracker tracker(&view, [] { return uint64_t{0}; });
    // Only the pointer identifies a download to the tracker.
    auto* download = reinterpret_cast<TCefStreamDownloadHandler*>(&taskbar);
    tracker.Started(download, 1000);
    tracker.Progress(download, 400, 1000);
    tracker.Ended(download);
  });
  CoRevokeClassObject(cookie);
  CoUninitialize();
  Application.SetMainForm(nullptr);
  ASSERT_EQ(buttons.size(), 1u);
  ASSERT_FALSE(taskbar.Windows.empty()) << "no progress reached the task bar";
  for (HWND wnd : taskbar.Windows) EXPECT_EQ(wnd, buttons[0]);
  ASSERT_FALSE(taskbar.States.empty());
  EXPECT_EQ(taskbar.States.front(), TBPF_NORMAL);
  EXPECT_EQ(taskbar.States.back(), TBPF_NOPROGRESS);
}
