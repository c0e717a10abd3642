// The self-update through the real Velmora.exe: the program, signed at test time, is offered
// an upgrade by the local service and either swaps in a good signed executable (notice, then
// the window closes 10 s after it is dismissed) or turns the download away without a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "uE2E.h"

namespace {

using namespace e2e;

const char* const KCheckInPath = "/admin/Public/appmakelogin";
const char* const KDownloadPath = "/download/new.exe";

std::string Signed(const std::string& name) {
  return std::string(VELMORA_E2E_SIGNED) + "\\" + name;
}

std::string DownloadUrl() {
  return "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + KDownloadPath;
}

std::string UpgradeOffer() {
  return R"({"status":0,"info":"","data":{"newver":"2.0","upgrade":true,"nowuse":true,"downloadurl":")" +
         DownloadUrl() + "\"}}";
}

// Files beside the executable that look like an update download
// (Velmora_<time stamp>_<random>.exe).
std::vector<std::string> DownloadFiles(const std::string& dir) {
  std::vector<std::string> found;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\Velmora_*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return found;
  do found.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

// The names in a directory, for failure messages.
std::string Listing(const std::string& dir) {
  std::string names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names += std::string(fd.cFileName) + " ";
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

TAnswer Executable(const std::string& bytes) {
  return TAnswer::Bytes(bytes, "application/octet-stream");
}

// Announces the whole file and sends half of it before closing.
TAnswer Truncated(const std::string& bytes) {
  TAnswer a;
  a.Packets.push_back("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n" +
                      bytes.substr(0, bytes.size() / 2));
  return a;
}

struct TUpdateCase {
  const char* Label;
  TAnswer Download;
  bool OlderBackup;  // a Velmora.old.exe from an earlier update lies beside the executable
  bool Swapped;
};

// Runs the program against a service that offers the update case's download, and checks what
// the program did with it.
void RunUpdateCase(const TUpdateCase& c, const std::string& program, const std::string& newVersion) {
  const std::string olderBackup = "an older backup";
  SCOPED_TRACE(c.Label);
  TSession s;
  const std::string exe = s.App->ExePath();
  const std::string backup = s.App->Dir() + "\\Velmora.old.exe";
  ASSERT_TRUE(WriteFileBytes(exe, program));
  if (c.OlderBackup) {
    ASSERT_TRUE(WriteFileBytes(backup, olderBackup));
  }
  s.Service.Route(KCheckInPath,
                  [](const TRequest&) { return TAnswer::Bytes(UpgradeOffer(), "application/json"); });
  s.Service.Route(KDownloadPath, [&c](const TRequest&) { return c.Download; });
  ASSERT_TRUE(s.Launch()) << s.Why;
  ASSERT_TRUE(s.Service.WaitForRequests(KDownloadPath, 1, 15000));
  const DWORD served = GetTickCount();
  const DWORD pid = s.App->ProcessId();

  if (c.Swapped) {
    // Generous: the first check in a fresh process loads the system's crypto libraries.
    HWND box = WaitMessageBox(pid, Ansi("提示"), 60000);
    ASSERT_NE(box, nullptr) << "files: " << Listing(s.App->Dir()) << "; Velmora.exe is "
                            << (ReadFileBytes(exe) == newVersion ? "the new version" : "unchanged");
    EXPECT_EQ(MessageBoxText(box), Ansi("升级完成，请重新打开软件！"));
    // The swap is done before the notice.
    EXPECT_TRUE(ReadFileBytes(exe) == newVersion) << "Velmora.exe is not the new version";
    EXPECT_TRUE(ReadFileBytes(backup) == program) << "Velmora.old.exe does not hold the old program";
    EXPECT_TRUE(DownloadFiles(s.App->Dir()).empty());
    // Left open for a while: nothing is timed from the notice itself.
    Pause(1500);
    EXPECT_TRUE(IsWindow(s.Main));
    const DWORD dismissed = GetTickCount();
    ClickButton(box, IDOK);
    // The program's own 10 s timer runs on the wall clock, emulated or not.
    EXPECT_FALSE(WaitUntilRealTime([&] { return !IsWindow(s.Main); }, 9000)) << "closed too early";
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(s.Main); }, 5000)) << "not closed";
    const DWORD closedAfter = GetTickCount() - dismissed;
    EXPECT_GE(closedAfter, 9500u);
    EXPECT_LE(closedAfter, 12500u);
    ::testing::Test::RecordProperty("closed_after_dismissal_ms", static_cast<int>(closedAfter));
    // The window's close shuts the engine down in order, and the process ends cleanly.
    EXPECT_EQ(s.App->WaitExit(10000), 0) << "the program did not end cleanly with its window; " << s.Fate();
    EXPECT_GE(s.FindJournal(" cef_shutdown$"), 0) << s.JournalTail();
    // The swapped-in executable is the one a restart runs: it starts and ends as it should.
    const std::string again = s.App->Dir() + "\\restart";
    ASSERT_TRUE(CreateDirectoryA(again.c_str(), nullptr));
    TVelmora restarted(again, true);
    ASSERT_TRUE(WriteFileBytes(restarted.ExePath(), ReadFileBytes(exe)));
    ASSERT_TRUE(restarted.Start()) << restarted.StartError();
    EXPECT_EQ(restarted.WaitExit(20000), 0) << restarted.Fate();
    return;
  }

  // Turned away: no trace and no word, judged 3 s after the download was served.
  HWND box = QuietMessageBox(pid, 3000);
  EXPECT_EQ(box, nullptr) << WindowText(box) << ": " << MessageBoxText(box);
  if (box) ClickButton(box, IDOK);
  EXPECT_TRUE(WaitUntil([&] { return DownloadFiles(s.App->Dir()).empty(); },
                        std::max<long>(0, 8000 - static_cast<long>(GetTickCount() - served))));
  EXPECT_TRUE(DownloadFiles(s.App->Dir()).empty());
  EXPECT_TRUE(ReadFileBytes(exe) == program) << "Velmora.exe was changed";
  if (c.OlderBackup) {
    EXPECT_EQ(ReadFileBytes(backup), olderBackup);
  } else {
    EXPECT_FALSE(FileExists(backup));
  }
  EXPECT_EQ(s.Service.RequestsFor(KDownloadPath).size(), 1u);
  EXPECT_TRUE(s.App->Running());
  EXPECT_TRUE(IsWindow(s.Main));
}

// The update offered, downloaded, checked and swapped in, and the program closed: on either
// engine (this case alone runs on the real engine too).
TEST(SelfUpdate, AGoodSignedExecutableIsSwappedIn) {
  const std::string program = ReadFileBytes(Signed("good_a.exe"));     // Velmora.exe signed with key A
  const std::string newVersion = ReadFileBytes(Signed("good_b.exe"));  // the next version, key A
  ASSERT_FALSE(program.empty()) << "the signing fixture did not run";
  ASSERT_FALSE(newVersion.empty());
  RunUpdateCase({"good signed executable", Executable(newVersion), false, true}, program, newVersion);
}

TEST(SelfUpdate, Table) {
  const std::string program = ReadFileBytes(Signed("good_a.exe"));
  const std::string newVersion = ReadFileBytes(Signed("good_b.exe"));
  ASSERT_FALSE(program.empty()) << "the signing fixture did not run";
  ASSERT_FALSE(newVersion.empty());
  const TUpdateCase cases[] = {
      {"good signed executable over an older backup", Executable(newVersion), true, true},
      {"unsigned", Executable(ReadFileBytes(Signed("unsigned_b.exe"))), false, false},
      {"signed by another key", Executable(ReadFileBytes(Signed("other_b.exe"))), false, false},
      {"tampered after signing", Executable(ReadFileBytes(Signed("tampered_b.exe"))), false, false},
      {"for another machine", Executable(ReadFileBytes(Signed("machine_b.exe"))), true, false},
      {"404 answer", TAnswer::Html("<html><body>not here</body></html>", 404), false, false},
      {"truncated transfer", Truncated(newVersion), false, false},
      {"empty body", Executable(""), false, false},
      // Validly signed by the right key, but not newer than the running program.
      {"older signed build", Executable(ReadFileBytes(Signed("older.exe"))), false, false},
      {"signed build of the same version", Executable(ReadFileBytes(Signed("same.exe"))), true, false},
      {"signature moved into a section", Executable(ReadFileBytes(Signed("forged_b.exe"))), false, false},
  };
  for (const auto& c : cases) RunUpdateCase(c, program, newVersion);
}

// The user closes the program while the update is still coming in: the service trickles it,
// or sends a little and then nothing more. The program ends cleanly either way, and nothing of
// the download is left beside the executable.
TEST(SelfUpdate, ClosedWhileTheUpdateDownloads) {
  const std::string program = ReadFileBytes(Signed("good_a.exe"));
  const std::string newVersion = ReadFileBytes(Signed("good_b.exe"));
  ASSERT_FALSE(program.empty()) << "the signing fixture did not run";
  constexpr size_t kPiece = 256, kPieces = 300;  // 30 s of trickle, far short of the whole file
  ASSERT_GT(newVersion.size(), kPiece * (kPieces + 1));
  for (const bool stalls : {false, true}) {
    SCOPED_TRACE(stalls ? "the service stalls" : "the service trickles");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    TSession s;
    const std::string exe = s.App->ExePath();
    ASSERT_TRUE(WriteFileBytes(exe, program));
    s.Service.Route(KCheckInPath,
                    [](const TRequest&) { return TAnswer::Bytes(UpgradeOffer(), "application/json"); });
    s.Service.Route(KDownloadPath, [&](const TRequest&) {
      TAnswer a;
      a.Packets.push_back("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(newVersion.size()) + "\r\nConnection: close\r\n\r\n" +
                          newVersion.substr(0, kPiece));
      for (size_t i = 1; i <= kPieces; ++i) a.Packets.push_back(newVersion.substr(i * kPiece, kPiece));
      a.PauseMs = 100;
      // Stalling: nothing after the first piece until the test is over.
      if (stalls) a.BeforePacket = [release](size_t) { WaitForSingleObject(release, 60000); };
      return a;
    });
    ASSERT_TRUE(s.Launch()) << s.Why;
    ASSERT_TRUE(s.Service.WaitForRequests(KDownloadPath, 1, 15000));
    // The download has begun: its file is there.
    ASSERT_TRUE(WaitUntil([&] { return DownloadFiles(s.App->Dir()).size() == 1; }, 15000));
    const std::string before = Listing(s.App->Dir());

    PostMessageA(s.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    const int code = s.App->WaitExit(30000);
    EXPECT_EQ(code, 0) << s.JournalTail();
    EXPECT_TRUE(DownloadFiles(s.App->Dir()).empty()) << "the partial update was left behind";
    EXPECT_TRUE(ReadFileBytes(exe) == program) << "Velmora.exe was changed";
    EXPECT_FALSE(FileExists(s.App->Dir() + "\\Velmora.old.exe"));
    // Nothing new beside the executable either: every name now was there while downloading.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((s.App->Dir() + "\\*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do EXPECT_NE(before.find(std::string(fd.cFileName) + " "), std::string::npos) << fd.cFileName;
    while (FindNextFileA(h, &fd));
    FindClose(h);
    EXPECT_EQ(s.Service.RequestsFor(KDownloadPath).size(), 1u);
    SetEvent(release);
    CloseHandle(release);
  }
}

}  // namespace
