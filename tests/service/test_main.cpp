// The service tests' main: the main thread and the support objects the service needs, and
// the shared helpers of uServiceTest.h.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "uDelayFunc.h"
#include "uForms.h"
#include "uInstance.h"
#include "uMainThread.h"
#include "uPubFunc.h"
#include "uServiceTest.h"
#include "uSocketLib.h"

namespace velmora::test {

namespace {
std::unique_ptr<TTestMainForm> GMainForm;
}

TTestMainForm* TestMainForm() {
  return GMainForm.get();
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= end) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Application.ProcessMessages();
  }
  return true;
}

void PumpFor(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  PumpUntil([&] { return GetTickCount64() >= end; }, ms + 100);
}

AnsiString Ansi(const char* utf8) {
  return Utf8ToAnsi(utf8);
}

TBoxWatcher::TBoxWatcher(DWORD dismissAfterMs) : FDismissAfter(dismissAfterMs), FThread([this] { Run(); }) {}

TBoxWatcher::~TBoxWatcher() {
  FStop = true;
  FThread.join();
}

std::vector<TSeenBox> TBoxWatcher::Seen() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSeen;
}

void TBoxWatcher::Run() {
  while (!FStop) {
    struct TFind {
      HWND Box = nullptr;
    } find;
    EnumWindows(
        [](HWND wnd, LPARAM param) CALLBACK -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(wnd, &pid);
          char cls[32] = {};
          GetClassNameA(wnd, cls, sizeof(cls));
          if (pid == GetCurrentProcessId() && IsWindowVisible(wnd) && strcmp(cls, "#32770") == 0) {
            reinterpret_cast<TFind*>(param)->Box = wnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    if (find.Box) {
      TSeenBox seen;
      char text[1024] = {};
      GetWindowTextA(find.Box, text, sizeof(text));
      seen.Caption = text;
      text[0] = '\0';
      GetDlgItemTextA(find.Box, 0xFFFF, text, sizeof(text));  // the message box's text
      seen.Text = text;
      Sleep(FDismissAfter);
      // Recorded before the box goes away, so the code that showed it sees the record.
      seen.DismissedAt = GetTickCount64();
      {
        std::lock_guard<std::mutex> lock(FLock);
        FSeen.push_back(seen);
      }
      PostMessageA(find.Box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      while (!FStop && IsWindow(find.Box)) Sleep(10);
    }
    Sleep(20);
  }
}

bool TTestMainForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == WM_CLOSE) {
    ++CloseRequests;
    LastCloseAt = GetTickCount64();
    result = 0;
    return true;
  }
  return TCommForm::WndProc(msg, wParam, lParam, result);
}

std::string ReadFileBytes(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string data;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof(buf), &n, nullptr) && n > 0) data.append(buf, n);
  CloseHandle(f);
  return data;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(f);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FullPath(const std::string& relative) {
  char buf[MAX_PATH * 2];
  const DWORD n = GetFullPathNameA(relative.c_str(), sizeof(buf), buf, nullptr);
  return std::string(buf, n);
}

std::string FreshDir(const std::string& name) {
  const std::string dir = FullPath("work\\" + name);
  CreateDirectoryA(FullPath("work").c_str(), nullptr);
  for (const auto& f : FilesMatching(dir, "*")) {
    const std::string p = dir + "\\" + f;
    if (!DeleteFileA(p.c_str())) RemoveDirectoryA(p.c_str());
  }
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

std::vector<std::string> FilesMatching(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\" + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string n = fd.cFileName;
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

}  // namespace velmora::test

int main(int argc, char** argv) {
  using namespace velmora;
  testing::InitGoogleTest(&argc, argv);
  SetMainThread();
  Application.Initialize();
  TMainThread::Initialize();
  TSocketLibrary sockets;
  std::optional<TProcessObject<TDelayProcManager>> scheduler;
  scheduler.emplace(std::make_unique<TDelayProcManager>());
  std::optional<TProcessObject<TPubFunc>> notifications;
  notifications.emplace(std::make_unique<TPubFunc>());
  // A main window, as in the program: notifications go through it and the update closes it.
  test::GMainForm = TForm::New<test::TTestMainForm>();
  test::GMainForm->SetCaption("Velmora service test");
  test::GMainForm->Handle();
  Application.SetMainForm(test::GMainForm.get());
  const int result = RUN_ALL_TESTS();
  Application.SetMainForm(nullptr);
  test::GMainForm.reset();
  notifications.reset();
  scheduler.reset();
  TMainThread::Shutdown();
  return result;
}
