// The application object: the hidden application window, the message loop with its hooks,
// and the standard error box.
#include "uForms.h"
#include "uMainThread.h"

#include <commctrl.h>

#include <algorithm>

namespace velmora {

TApplication Application;

// ---- TApplication ----------------------------------------------------------------------

LRESULT CALLBACK TApplication::AppWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Closing the application window (task bar) closes the main form.
  if (msg == WM_CLOSE) {
    if (Application.FMainForm) Application.FMainForm->Close();
    return 0;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}

void TApplication::Initialize() {
  if (FHandle) return;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  // Never shown: a zero-size popup whose text is the program's name on the task bar.
  FHandle = CreateHiddenWindow("VelmoraApplication", &AppWndProc, nullptr,
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FTitle.c_str());
}

void TApplication::SetTitle(const AnsiString& title) {
  FTitle = title;
  if (FHandle) SetWindowTextA(FHandle, title.c_str());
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
  if (FMainForm && ShowMainForm) FMainForm->Show();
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
  PostQuitMessage(0);
}

void TApplication::HandleMessage(MSG& msg) {
  try {
    if (PreTranslate(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  } catch (...) {
    HandleCurrentException();
  }
}

bool TApplication::PreTranslate(MSG& msg) {
  for (auto& [id, hook] : std::vector<std::pair<int, std::function<bool(MSG&)>>>(FMessageHooks))
    if (hook && hook(msg)) return true;
  if (msg.message == WM_CHAR) {
    TWinControl* control = TWinControl::FromHandle(msg.hwnd);
    if (control && control->OnKeyPress) {
      char key = static_cast<char>(msg.wParam);
      control->OnKeyPress(key);
      if (key == 0) return true;
      msg.wParam = static_cast<unsigned char>(key);
    }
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
