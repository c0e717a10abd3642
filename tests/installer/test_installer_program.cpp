// The installed program, the i686 Velmora.exe of a signed release, started the way its
// Start-menu shortcut starts it: shown with the service's home page and closed by the user;
// and updated in place from a signed newer release that the local service offers. Then the
// uninstall takes the updated program and the copy of the previous one as well.
#include <gtest/gtest.h>

#include "uE2E.h"
#include "uInstallerTest.h"

namespace {

using namespace installer;
using namespace e2e;

const char* const KCheckInPath = "/admin/Public/appmakelogin";
const char* const KDownloadPath = "/download/Velmora.exe";
const char* const KHomePage = "<html><head><title>Installed</title></head><body>home</body></html>";
// A 32-bit process starts through emulation here: several times slower, more so on a busy machine.
const DWORD KStartMs = 300000;

// The installed program, started from what its shortcut says.
class TInstalledProgram {
 public:
  ~TInstalledProgram() {
    if (FInfo.hProcess) {
      if (WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(FInfo.hProcess, 99);
        WaitForSingleObject(FInfo.hProcess, 30000);
      }
      CloseHandle(FInfo.hProcess);
      CloseHandle(FInfo.hThread);
    }
  }
  bool Start(const TShortcut& shortcut, const std::string& journal) {
    // Wine's 32-bit side runs under the emulator, which needs the address space reserved.
    SetEnvironmentVariableA("QEMU_RESERVED_VA", "0xbf000000");
    SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", journal.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = "\"" + shortcut.Target + "\"";
    BOOL ok = CreateProcessA(shortcut.Target.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             shortcut.WorkingDir.c_str(), &si, &FInfo);
    SetEnvironmentVariableA("VELMORA_ENGINE_JOURNAL", nullptr);
    return ok != 0;
  }
  DWORD Pid() const { return FInfo.dwProcessId; }
  HWND WaitMainWindow(DWORD timeoutMs) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
          for (HWND w : TopLevelWindows(FInfo.dwProcessId, true))
            if (ClassNameOf(w) == "TMainForm") found = w;
          return found != nullptr;
        },
        timeoutMs, 100);
    return found;
  }
  bool WaitExit(DWORD timeoutMs) const {
    return WaitUntil([&] { return WaitForSingleObject(FInfo.hProcess, 0) == WAIT_OBJECT_0; }, timeoutMs, 100);
  }

 private:
  PROCESS_INFORMATION FInfo{};
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VELMORA_INSTALLER_I686)
      GTEST_SKIP() << "this machine's Wine cannot start 32-bit programs (no wine32)";
    ASSERT_FALSE(ReadFileBytes(OldRelease().Msi()).empty()) << "the release fixture did not run";
    RemoveAnyInstallation();
    ASSERT_EQ(InstallSilently(OldRelease()), 0);
    Shortcut = ReadShortcut(ShortcutPath());
    ASSERT_TRUE(Shortcut.Found);
    ASSERT_NE(Service.Start(VELMORA_E2E_PORT), 0) << "the service port is taken";
    Service.Route("/", [](const TRequest&) { return TAnswer::Html(KHomePage); });
  }
  void TearDown() override {
    Service.Stop();
    RemoveAnyInstallation();
  }
  TShortcut Shortcut;
  TTestService Service;
  TTempDir Scratch;
};

TEST_F(Program, StartsShowsTheHomePageAndCloses) {
  Service.Route(KCheckInPath, [](const TRequest&) {
    return TAnswer::Bytes(R"({"status":0,"info":"","data":{"upgrade":false}})", "application/json");
  });
  TInstalledProgram app;
  ASSERT_TRUE(app.Start(Shortcut, Scratch.File("journal.txt"))) << SystemMessage(GetLastError());
  HWND main = app.WaitMainWindow(KStartMs);
  ASSERT_NE(main, nullptr) << "no main window";
  EXPECT_TRUE(Service.WaitForRequests("/", 1, 60000)) << "the home page was not asked for";
  EXPECT_TRUE(WaitUntil([&] { return WindowText(main) == "Installed"; }, 60000)) << WindowText(main);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(Service.WaitForRequests(KCheckInPath, 1, 60000)) << "no check-in";
  // The user closes the window.
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(app.WaitExit(120000)) << "the program did not end with its window";
}

TEST_F(Program, UpdatesItselfFromASignedNewerRelease) {
  const std::string older = ReadFileBytes(OldRelease().Program());
  const std::string newer = ReadFileBytes(NewRelease().Program());
  ASSERT_FALSE(newer.empty());
  const std::string url = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + KDownloadPath;
  Service.Route(KCheckInPath, [url](const TRequest&) {
    return TAnswer::Bytes(
        R"({"status":0,"info":"","data":{"newver":"1.1.0.0","upgrade":true,"nowuse":true,"downloadurl":")" +
            url + "\"}}",
        "application/json");
  });
  Service.Route(KDownloadPath,
                [newer](const TRequest&) { return TAnswer::Bytes(newer, "application/octet-stream"); });

  TInstalledProgram app;
  ASSERT_TRUE(app.Start(Shortcut, Scratch.File("journal.txt"))) << SystemMessage(GetLastError());
  ASSERT_NE(app.WaitMainWindow(KStartMs), nullptr) << "no main window";
  ASSERT_TRUE(Service.WaitForRequests(KDownloadPath, 1, 120000)) << "the update was not downloaded";
  HWND box = WaitMessageBox(app.Pid(), Ansi("提示"), 120000);
  ASSERT_NE(box, nullptr) << "no notice of the update";
  EXPECT_EQ(MessageBoxText(box), Ansi("升级完成，请重新打开软件！"));
  const std::string dir = InstallDir();
  EXPECT_TRUE(ReadFileBytes(dir + "\\Velmora.exe") == newer) << "the installed program was not replaced";
  EXPECT_EQ(FileVersionOf(dir + "\\Velmora.exe"), "1.1.0.0");
  EXPECT_TRUE(ReadFileBytes(dir + "\\Velmora.old.exe") == older) << "no copy of the previous program";
  ClickButton(box, IDOK);
  EXPECT_TRUE(app.WaitExit(120000)) << "the program did not close after the update";

  // The uninstall takes the updated program and the previous one's copy.
  ASSERT_EQ(UninstallSilently(), 0);
  EXPECT_FALSE(DirectoryExists(dir)) << "left: " << ::testing::PrintToString(FilesUnder(dir));
  EXPECT_FALSE(UninstallEntryExists());
}

}  // namespace
