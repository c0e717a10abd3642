// The application object: the hidden application window, the message loop with its hooks,
// and the standard error box.
#include "uForms.h"
#include "uMainThread.h"

#include <commctrl.h>

#include <algorithm>
#include <string_view>

namespace velmora {

TApplication Application;

// ---- TApplication ----------------------------------------------------------------------

namespace {

// Posted to the application window when it has been activated: the activation moves on to
// the window the user last worked in (posted, because activation must not change hands
// inside the activation message itself).
constexpr UINT kActivateLastPopup = WM_APP + 0x20;

HICON LoadProgramIcon(int sizeMetricX, int sizeMetricY) {
  // Resource 1 is the program's icon; a program without one (a test) shows the default.
  return static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1), IMAGE_ICON,
                                       GetSystemMetrics(sizeMetricX), GetSystemMetrics(sizeMetricY),
                                       LR_DEFAULTCOLOR | LR_SHARED));
}

// The visible windows of this thread that one window owns, directly or through their owners
// (a dialog owned by a form the window owns).
struct TOwnedWindows {
  HWND Owner;
  std::vector<HWND> Found;
};
BOOL CALLBACK CollectOwnedVisible(HWND wnd, LPARAM param) {
  auto* c = reinterpret_cast<TOwnedWindows*>(param);
  if (wnd == c->Owner || !IsWindowVisible(wnd)) return TRUE;
  // The owner chain, walked by hand: GetAncestor follows owners of popups only.
  for (HWND owner = GetWindow(wnd, GW_OWNER); owner; owner = GetWindow(owner, GW_OWNER)) {
    if (owner == c->Owner) {
      c->Found.push_back(wnd);
      break;
    }
  }
  return TRUE;
}

}  // namespace

LRESULT CALLBACK TApplication::AppWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    switch (msg) {
      case WM_CLOSE:
        // Closing the application window (the task-bar button's menu) closes the main form.
        if (Application.FMainForm) Application.FMainForm->Close();
        return 0;
      case WM_SYSCOMMAND:
        // The task-bar button minimises and restores the program through these commands.
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
          Application.Minimize();
          return 0;
        }
        if ((wParam & 0xFFF0) == SC_RESTORE && IsIconic(wnd)) {
          Application.Restore();
          return 0;
        }
        break;
      case WM_SIZE:
        // Restored by other means than the command (ShowWindow from the shell, for one).
        if (wParam != SIZE_MINIMIZED && !Application.FHiddenByMinimize.empty()) Application.ShowOwnedAgain();
        break;
      case WM_ACTIVATE:
        // The application window has no size: whoever activates it (the task bar, Alt+Tab)
        // means the window the user works in.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(wnd)) PostMessageA(wnd, kActivateLastPopup, 0, 0);
        break;
      case kActivateLastPopup:
        Application.ActivateLastPopup();
        return 0;
      default:
        break;
    }
  } catch (...) {
    Application.HandleCurrentException();
    return 0;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

void TApplication::Initialize() {
  if (FHandle) return;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  FIcon = LoadProgramIcon(SM_CXICON, SM_CYICON);
  FSmallIcon = LoadProgramIcon(SM_CXSMICON, SM_CYSMICON);
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  const char* const className = "VelmoraApplication";
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &AppWndProc;
  wc.hInstance = instance;
  wc.hIcon = FIcon ? FIcon : LoadIconA(nullptr, IDI_APPLICATION);
  wc.hIconSm = FSmallIcon;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = className;
  if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseLastError(std::string("RegisterClassEx ") + className);
  // A captioned popup of no size in the middle of the screen: not a tool window and owned by
  // nobody, so that once shown it carries the task-bar button, with the title as its text;
  // boxes it owns open in the middle of the screen.
  FHandle = CreateWindowExA(0, className, FTitle.c_str(),
                            WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                            GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                            nullptr, nullptr, instance, nullptr);
  if (!FHandle) RaiseLastError(std::string("CreateWindowEx ") + className);
  // The engine's pump takes the thread's messages off the queue and dispatches them itself, so
  // a loop of ours sees only some of them; the hook sees every one, whoever takes it.
  FGetMessageHook = SetWindowsHookExA(WH_GETMESSAGE, &GetMessageHook, nullptr, GetCurrentThreadId());
  if (!FGetMessageHook) RaiseLastError("SetWindowsHookEx WH_GETMESSAGE");
  if (FIcon) SendMessageA(FHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FIcon));
  if (FSmallIcon) SendMessageA(FHandle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FSmallIcon));
}

void TApplication::SetTitle(const AnsiString& title) {
  FTitle = title;
  if (FHandle) SetWindowTextA(FHandle, title.c_str());
}

void TApplication::Minimize() {
  // Without its button (the main form not shown through Run) there is nothing to minimise to.
  if (!FHandle || IsIconic(FHandle) || !IsWindowVisible(FHandle)) return;
  // The owned windows are hidden by us rather than left to the system, so that they come back
  // the same way on every system, whoever restores the application window.
  TOwnedWindows collect{FHandle, {}};
  EnumThreadWindows(GetCurrentThreadId(), &CollectOwnedVisible, reinterpret_cast<LPARAM>(&collect));
  for (HWND wnd : collect.Found) {
    if (std::find(FHiddenByMinimize.begin(), FHiddenByMinimize.end(), wnd) == FHiddenByMinimize.end())
      FHiddenByMinimize.push_back(wnd);
    ShowWindow(wnd, SW_HIDE);
  }
  ShowWindow(FHandle, SW_MINIMIZE);
}

void TApplication::Restore() {
  if (!FHandle) return;
  if (IsIconic(FHandle))
    ShowWindow(FHandle, SW_RESTORE);  // its WM_SIZE shows the owned windows again
  else
    ShowOwnedAgain();
}

void TApplication::ShowOwnedAgain() {
  std::vector<HWND> windows;
  windows.swap(FHiddenByMinimize);
  // Collected topmost first: shown bottom first, so that the order on screen is as it was.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (IsWindow(*it)) ShowWindow(*it, SW_SHOWNA);
  PostMessageA(FHandle, kActivateLastPopup, 0, 0);
}

void TApplication::ActivateLastPopup() {
  if (!FHandle || IsIconic(FHandle) || GetActiveWindow() != FHandle) return;
  HWND target = GetLastActivePopup(FHandle);
  if (target == FHandle || !IsWindowVisible(target) || !IsWindowEnabled(target))
    target = FMainForm && FMainForm->HandleAllocated() ? FMainForm->Handle() : nullptr;
  if (target && IsWindowVisible(target) && IsWindowEnabled(target)) SetActiveWindow(target);
}

void TApplication::MainFormDestroyed() {
  FMainFormClosed = true;
  FHiddenByMinimize.clear();
  // The program is ending: its task-bar button goes with the window it stood for.
  if (FHandle) ShowWindow(FHandle, SW_HIDE);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  TForm* raw = form.get();
  FForms.push_back(std::move(form));
  if (!FMainForm) FMainForm = raw;
  raw->Handle();
}

void TApplication::DestroyForms() {
  FMainForm = nullptr;
  while (!FForms.empty()) FForms.pop_back();
}

void TApplication::Run() {
  FTerminated = false;
  if (FMainForm && ShowMainForm) {
    // The button first (shown without taking the activation), then the form it stands for.
    if (FHandle && !IsWindowVisible(FHandle)) ShowWindow(FHandle, SW_SHOWNOACTIVATE);
    FMainForm->Show();
  }
  while (!FTerminated) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        FTerminated = true;
        break;
      }
      HandleMessage(msg);
    } else {
      DoIdle();
      if (FTerminated) break;
      WaitMessage();  // sent messages from other threads are served in here too
    }
  }
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      FTerminated = true;
      break;
    }
    HandleMessage(msg);
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  // Run ends by the flag, and a message that does nothing wakes it if it waits. No WM_QUIT:
  // it is a thread message, and the engine's pump takes every message of the thread and
  // loses those without a window. Posted as the main form went, it was lost in one exit in four,
  // and the program waited in its loop for ever.
  if (FHandle)
    PostMessageW(FHandle, WM_NULL, 0, 0);
  else
    PostQuitMessage(0);
}

LRESULT CALLBACK TApplication::GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
  // Only messages taken off the queue: a look that leaves one there comes again when it is taken.
  if (code == HC_ACTION && wParam == PM_REMOVE && lParam) {
    MSG& msg = *reinterpret_cast<MSG*>(lParam);
    try {
      if (Application.PreTranslate(msg)) {
        // Swallowed: whoever took it translates and dispatches a message that does nothing.
        msg.message = WM_NULL;
        msg.wParam = 0;
        msg.lParam = 0;
      }
    } catch (...) {
      Application.HandleCurrentException();
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void TApplication::HandleMessage(MSG& msg) {
  try {
    // With the hook in place PreTranslate has seen the message already.
    if (!FGetMessageHook && PreTranslate(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  } catch (...) {
    HandleCurrentException();
  }
}

bool TApplication::PreTranslate(MSG& msg) {
  for (auto& [id, hook] : std::vector<std::pair<int, std::function<bool(MSG&)>>>(FMessageHooks))
    if (hook && hook(msg)) return true;
  // Keys for a dialog of the system (a message box, the save dialog) go to its dialog manager
  // here, whoever took them: the engine's pump runs inside the dialog's own loop, and a loop
  // that only translates and dispatches hands Enter, Escape and Tab to the focused control,
  // which ignores them. The dialog's loop then gets the swallowed message and does nothing.
  // Characters beyond ASCII are left to the control: a hook cannot know whether the taker
  // asked for them as UTF-16 or in the code page, and the dialog manager has nothing to do
  // with them but pass them on.
  const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
                   msg.message == WM_SYSKEYUP ||
                   ((msg.message == WM_CHAR || msg.message == WM_SYSCHAR) && msg.wParam < 0x80);
  if (key && msg.hwnd) {
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    char className[16] = {};
    if (root && GetClassNameA(root, className, sizeof className) && std::string_view(className) == "#32770" &&
        IsDialogMessageA(root, &msg))
      return true;
  }
  return false;
}

void TApplication::DoIdle() {
  for (auto& [id, handler] : std::vector<std::pair<int, TNotifyEvent>>(FIdleHandlers)) {
    try {
      if (handler) handler();
    } catch (...) {
      HandleCurrentException();
    }
  }
}

void TApplication::HandleException(const std::exception& error) {
  ShowErrorText(error.what());
}

void TApplication::HandleUnknownException() {
  ShowErrorText("Unknown error");
}

void TApplication::HandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    HandleUnknownException();
  }
}

void TApplication::ShowErrorText(const AnsiString& text) {
  if (OnException) {
    try {
      OnException(text);
    } catch (...) {
      // The report of an error must not raise another one.
    }
    return;
  }
  ModalMessageBox(FHandle, text, FTitle, MB_OK | MB_ICONERROR);
}

int TApplication::AddIdleHandler(TNotifyEvent handler) {
  FIdleHandlers.emplace_back(FNextId, std::move(handler));
  return FNextId++;
}

void TApplication::RemoveIdleHandler(int id) {
  std::erase_if(FIdleHandlers, [id](auto& p) { return p.first == id; });
}

int TApplication::AddMessageHook(std::function<bool(MSG&)> hook) {
  FMessageHooks.emplace_back(FNextId, std::move(hook));
  return FNextId++;
}

void TApplication::RemoveMessageHook(int id) {
  std::erase_if(FMessageHooks, [id](auto& p) { return p.first == id; });
}

}  // namespace velmora
