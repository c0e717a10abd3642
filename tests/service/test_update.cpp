// The self-update: file naming, the check of downloaded files, the swap, and the whole course
// from an upgrade offer to the closed window, against a loopback download host.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "uCheckIn.h"
#include "uDownloadFile.h"
#include "uDelayFunc.h"
#include "uNetIntf.h"
#include "uPubFunc.h"
#include "uServiceTest.h"
#include "uTestServer.h"
#include "uUpdateCheck.h"
#include "uWebFunc.h"

namespace velmora::test {
namespace {

std::string Signed(const char* name) {
  return FullPath(std::string("signed\\") + name);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(UpdateNames, Table) {
  SYSTEMTIME t{};
  t.wYear = 2026, t.wMonth = 12, t.wDay = 6, t.wHour = 20, t.wMinute = 15, t.wSecond = 33;
  struct {
    const char* Exe;
    const char* Download;
    const char* Backup;
  } cases[] = {
      {"D:\\Tools\\client.exe", "D:\\Tools\\client_2026-12-06 20-15-33.exe", "D:\\Tools\\client.old.exe"},
      {"D:\\Tools\\client", "D:\\Tools\\client_2026-12-06 20-15-33", "D:\\Tools\\client.old"},
      {"D:\\To.ols\\client", "D:\\To.ols\\client_2026-12-06 20-15-33", "D:\\To.ols\\client.old"},
      {"C:client", "C:client_2026-12-06 20-15-33", "C:client.old"},
      {"D:\\a.b\\c.d.exe", "D:\\a.b\\c.d_2026-12-06 20-15-33.exe", "D:\\a.b\\c.d.old.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateDownloadName(c.Exe, t), c.Download) << c.Exe;
    EXPECT_EQ(UpdateBackupName(c.Exe), c.Backup) << c.Exe;
  }
  SYSTEMTIME early{};
  early.wYear = 987, early.wMonth = 1, early.wDay = 2, early.wHour = 3, early.wMinute = 4, early.wSecond = 5;
  EXPECT_EQ(UpdateDownloadName("x.exe", early), "x_0987-01-02 03-04-05.exe");
  EXPECT_EQ(UpdateDownloadName("D:\\c.exe", t, "ab12"), "D:\\c_2026-12-06 20-15-33_ab12.exe");
  // The token that makes the name unguessable: 128 bits, fresh each time.
  const AnsiString one = RandomToken(16), two = RandomToken(16);
  EXPECT_EQ(one.size(), 32u);
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), AnsiString::npos) << one;
  EXPECT_NE(one, two);
}

TEST(UpdateCheck, KeyListAndFingerprints) {
  EXPECT_EQ(ParseKeyList(" AB12 ; ;cd:34;"), (std::vector<std::string>{"ab12", "cd34"}));
  EXPECT_TRUE(ParseKeyList("").empty());
  std::string signer, other, none;
  ASSERT_TRUE(SignerKeyFingerprint(Signed("good_a.exe"), signer));
  ASSERT_TRUE(SignerKeyFingerprint(Signed("other_b.exe"), other));
  EXPECT_FALSE(SignerKeyFingerprint(Signed("unsigned_b.exe"), none));
  // The same fingerprints as openssl computes from the certificates.
  EXPECT_EQ(signer, Trimmed(ReadFileBytes(Signed("signer.fp"))));
  EXPECT_EQ(other, Trimmed(ReadFileBytes(Signed("other.fp"))));
  EXPECT_EQ(DefaultAllowedKeys(Signed("good_a.exe")), std::vector<std::string>{signer});
  EXPECT_TRUE(DefaultAllowedKeys(Signed("unsigned_b.exe")).empty());
}

constexpr uint64_t kVersion1000 = 0x0001000000000000ull;  // 1.0.0.0, the stand-in's own

TEST(UpdateCheck, FileVersions) {
  struct {
    const char* File;
    bool Has;
    uint64_t Version;
  } cases[] = {
      {"good_a.exe", true, kVersion1000},
      {"good_b.exe", true, 0x0001000000000001ull},
      {"older.exe", true, 0x0000000900090009ull},
      {"same.exe", true, kVersion1000},
      {"noversion.exe", false, 0},
      {"signer.fp", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t version = 0;
    EXPECT_EQ(ExecutableFileVersion(Signed(c.File), version), c.Has) << c.File;
    if (c.Has) {
      EXPECT_EQ(VersionText(version), VersionText(c.Version)) << c.File;
    }
  }
  EXPECT_EQ(VersionText(0x0001000200030004ull), "1.2.3.4");
}

// What an update has to match, read from the running program: the stand-in's own.
TEST(UpdateCheck, ExecutableIdentity) {
  const std::string text = FreshDir("identity") + "\\text.exe";
  WriteFileBytes(text, "just some text, not a program");
  struct {
    std::string File;
    uint64_t Version;
    uint16_t Subsystem;
    std::u16string OriginalFilename, ProductName;
  } cases[] = {
      {Signed("good_a.exe"), kVersion1000, IMAGE_SUBSYSTEM_WINDOWS_CUI, u"client.exe",
       u"Velmora Test Client"},
      {Signed("gui_b.exe"), 0x0001000000000001ull, IMAGE_SUBSYSTEM_WINDOWS_GUI, u"client.exe",
       u"Velmora Test Client"},
      {Signed("othername_b.exe"), 0x0001000000000001ull, IMAGE_SUBSYSTEM_WINDOWS_CUI, u"other.exe",
       u"Velmora Test Client"},
      {Signed("otherproduct_b.exe"), 0x0001000000000001ull, IMAGE_SUBSYSTEM_WINDOWS_CUI, u"client.exe",
       u"Other Product"},
      // Without a version resource nothing is newer and no name matches.
      {Signed("noversion.exe"), UINT64_MAX, IMAGE_SUBSYSTEM_WINDOWS_CUI, u"", u""},
      {text, UINT64_MAX, 0, u"", u""},
      {Signed("no_such_file.exe"), UINT64_MAX, 0, u"", u""},
  };
  for (const auto& c : cases) {
    const TProgramIdentity id = ExecutableIdentity(c.File);
    EXPECT_EQ(VersionText(id.Version), VersionText(c.Version)) << c.File;
    EXPECT_EQ(id.Subsystem, c.Subsystem) << c.File;
    EXPECT_TRUE(id.OriginalFilename == c.OriginalFilename) << c.File;
    EXPECT_TRUE(id.ProductName == c.ProductName) << c.File;
  }
}

TEST(UpdateCheck, Table) {
  const std::string signer = Trimmed(ReadFileBytes(Signed("signer.fp")));
  const std::string other = Trimmed(ReadFileBytes(Signed("other.fp")));
  const std::string text = FreshDir("check") + "\\text.exe";
  WriteFileBytes(text, "just some text, not a program");
  struct {
    std::string File;
    std::vector<std::string> Keys;
    TUpdateCheck Expected;
    uint64_t Running = kVersion1000;
    std::string RunningFile = "good_a.exe";  // whose names and subsystem an update must match
  } cases[] = {
      {Signed("good_b.exe"), {signer}, TUpdateCheck::Ok},
      {Signed("good_b.exe"), {other, signer}, TUpdateCheck::Ok},
      {Signed("good_b.exe"), {other}, TUpdateCheck::KeyNotAllowed},
      {Signed("good_b.exe"), {}, TUpdateCheck::KeyNotAllowed},
      {Signed("other_b.exe"), {signer}, TUpdateCheck::KeyNotAllowed},
      {Signed("other_b.exe"), {other}, TUpdateCheck::Ok},
      {Signed("unsigned_b.exe"), {signer}, TUpdateCheck::Unsigned},
      {Signed("tampered_b.exe"), {signer}, TUpdateCheck::ImageHashMismatch},
      {Signed("machine_b.exe"), {signer}, TUpdateCheck::WrongMachine},
      {text, {signer}, TUpdateCheck::NotExecutable},
      {Signed("no_such_file.exe"), {signer}, TUpdateCheck::Unreadable},
      // Only a newer build: 1.0.0.1 over 1.0.0.0, but nothing older or the same.
      {Signed("older.exe"), {signer}, TUpdateCheck::NotNewer},
      {Signed("same.exe"), {signer}, TUpdateCheck::NotNewer},
      {Signed("good_b.exe"), {signer}, TUpdateCheck::NotNewer, 0x0001000000000001ull},
      {Signed("good_b.exe"), {signer}, TUpdateCheck::NotNewer, 0x0001000100000000ull},
      {Signed("good_a.exe"), {signer}, TUpdateCheck::Ok, 0x00000FFFFFFFFFFFull},
      {Signed("noversion.exe"), {signer}, TUpdateCheck::NoVersion},
      // The certificate table must be the file's tail, on an 8-byte boundary.
      {Signed("forged_b.exe"), {signer}, TUpdateCheck::BadCertificateTable},
      {Signed("trailing_b.exe"), {signer}, TUpdateCheck::BadCertificateTable},
      {Signed("misaligned_b.exe"), {signer}, TUpdateCheck::BadCertificateTable},
      // Signed by the allowed key and newer, but not this program: each differs from good_b.exe
      // in one property only.
      {Signed("dll_b.exe"), {signer}, TUpdateCheck::NotAProgram},
      {Signed("gui_b.exe"), {signer}, TUpdateCheck::WrongSubsystem},
      {Signed("othername_b.exe"), {signer}, TUpdateCheck::OtherFileName},
      {Signed("otherproduct_b.exe"), {signer}, TUpdateCheck::OtherProduct},
      // A running program without names accepts nothing, not even an update without names.
      {Signed("good_b.exe"), {signer}, TUpdateCheck::OtherFileName, kVersion1000, "noversion.exe"},
      {Signed("gui_b.exe"), {signer}, TUpdateCheck::Ok, kVersion1000, "gui_b.exe"},
  };
  for (const auto& c : cases) {
    TProgramIdentity running = ExecutableIdentity(Signed(c.RunningFile.c_str()));
    running.Version = c.Running;
    EXPECT_STREQ(UpdateCheckName(CheckUpdateFile(c.File, c.Keys, running)), UpdateCheckName(c.Expected))
        << c.File << " over " << c.RunningFile << " " << VersionText(c.Running);
  }
}

// The download's own kind of handle: read, write and delete, shared with readers only.
TFileHandle OpenLikeADownload(const std::string& path) {
  return TFileHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST(UpdateSwap, ThroughTheHandleAndBackWhenTheRenameFails) {
  const std::string dir = FreshDir("swap");
  const std::string exe = dir + "\\client.exe";
  WriteFileBytes(exe, "old program");
  WriteFileBytes(dir + "\\client.old.exe", "older backup");
  WriteFileBytes(dir + "\\new.exe", "new program");
  // The download's handle no longer valid, so the rename fails: the executable goes back
  // under its own name.
  EXPECT_EQ(SwapExecutable(exe, INVALID_HANDLE_VALUE), TSwapResult::Restored);
  EXPECT_EQ(ReadFileBytes(exe), "old program");
  TFileHandle download = OpenLikeADownload(dir + "\\new.exe");
  ASSERT_TRUE(download);
  // The backup's name taken by a directory that cannot be deleted: nothing moves.
  DeleteFileA((dir + "\\client.old.exe").c_str());
  CreateDirectoryA((dir + "\\client.old.exe").c_str(), nullptr);
  WriteFileBytes(dir + "\\client.old.exe\\keep", "x");
  EXPECT_EQ(SwapExecutable(exe, download.Get()), TSwapResult::BackupFailed);
  EXPECT_EQ(ReadFileBytes(exe), "old program");
  DeleteFileA((dir + "\\client.old.exe\\keep").c_str());
  RemoveDirectoryA((dir + "\\client.old.exe").c_str());
  EXPECT_EQ(SwapExecutable(exe, download.Get()), TSwapResult::Swapped);
  download.Reset();
  EXPECT_EQ(ReadFileBytes(exe), "new program");
  EXPECT_EQ(ReadFileBytes(dir + "\\client.old.exe"), "old program");
  EXPECT_FALSE(FileExists(dir + "\\new.exe"));
}

// When the new file cannot be moved in, the executable's name is filled again by whatever
// still works: the move back, a copy of the backup, or a copy of the checked new file; only
// when all of them fail is it left empty.
TEST(UpdateSwap, TheExecutablesNameIsFilledByWhateverStillWorks) {
  auto fails = [](auto&&...) { return false; };
  struct TCase {
    const char* Label;
    TSwapSteps Steps;
    TSwapResult Expected;
    const char* Exe;  // what is under the executable's name afterwards
    const char* Backup;
    bool DownloadLeft;
  };
  const TCase cases[] = {
      {"the rename works", {}, TSwapResult::Swapped, "new program", "old program", false},
      {"the rename fails: moved back", {fails}, TSwapResult::Restored, "old program", "<missing>", true},
      {"the move back fails too: copied back",
       {fails, fails},
       TSwapResult::Restored,
       "old program",
       "old program",
       true},
      {"the copy back fails too: the new one copied in",
       {fails, fails, fails},
       TSwapResult::Swapped,
       "new program",
       "old program",
       false},
      {"everything fails", {fails, fails, fails, fails}, TSwapResult::Lost, "<missing>", "old program", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string dir = FreshDir("swap_steps");
    const std::string exe = dir + "\\client.exe";
    WriteFileBytes(exe, "old program");
    WriteFileBytes(dir + "\\new.exe", "new program");
    TFileHandle download = OpenLikeADownload(dir + "\\new.exe");
    ASSERT_TRUE(download);
    EXPECT_EQ(SwapExecutable(exe, download.Get(), c.Steps), c.Expected);
    download.Reset();
    EXPECT_EQ(ReadFileBytes(exe), c.Exe);
    EXPECT_EQ(ReadFileBytes(dir + "\\client.old.exe"), c.Backup);
    EXPECT_EQ(FileExists(dir + "\\new.exe"), c.DownloadLeft);
  }
}

TEST(UpdateSwap, CopyOfAnOpenFile) {
  const std::string dir = FreshDir("copy_open");
  const std::string big = std::string(200000, 'b') + "end";
  WriteFileBytes(dir + "\\src.exe", big);
  TFileHandle src = OpenLikeADownload(dir + "\\src.exe");
  ASSERT_TRUE(src);
  SetFilePointer(src.Get(), 1000, nullptr, FILE_BEGIN);  // the whole file, wherever the handle stands
  EXPECT_TRUE(CopyOpenFileTo(src.Get(), dir + "\\copy.exe"));
  EXPECT_TRUE(ReadFileBytes(dir + "\\copy.exe") == big);
  // Never over an existing file, and nothing is left of a copy that failed.
  WriteFileBytes(dir + "\\taken.exe", "taken");
  EXPECT_FALSE(CopyOpenFileTo(src.Get(), dir + "\\taken.exe"));
  EXPECT_EQ(ReadFileBytes(dir + "\\taken.exe"), "taken");
  EXPECT_FALSE(CopyOpenFileTo(INVALID_HANDLE_VALUE, dir + "\\none.exe"));
  EXPECT_FALSE(FileExists(dir + "\\none.exe"));
  WriteFileBytes(dir + "\\empty.exe", "");
  TFileHandle empty = OpenLikeADownload(dir + "\\empty.exe");
  EXPECT_FALSE(CopyOpenFileTo(empty.Get(), dir + "\\empty_copy.exe"));
  EXPECT_FALSE(FileExists(dir + "\\empty_copy.exe"));
}

std::vector<UINT> GArmedPeriods;
UINT_PTR WINAPI RecordingSetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
  GArmedPeriods.push_back(ms);
  return ::SetTimer(wnd, id, ms, proc);
}

// The whole course: an upgrade offer → download → check → swap → notice → close armed.
TEST(SelfUpdate, Table) {
  const std::string goodA = ReadFileBytes(Signed("good_a.exe"));
  const std::string goodB = ReadFileBytes(Signed("good_b.exe"));
  ASSERT_GT(goodA.size(), 1000u);
  struct TCase {
    const char* Label;
    std::string Answer;  // what the download host sends for the update
    bool OlderBackup;
    bool Swapped;
    bool WaitForClose;  // wait the real 10 s for the close request (one case)
  };
  const TCase cases[] = {
      {"good signed update", HttpAnswer(200, goodB), false, true, true},
      {"older backup replaced", HttpAnswer(200, goodB), true, true, false},
      {"without content-length", HttpAnswer(200, goodB, -1), false, true, false},
      {"unsigned", HttpAnswer(200, ReadFileBytes(Signed("unsigned_b.exe"))), false, false, false},
      {"other key", HttpAnswer(200, ReadFileBytes(Signed("other_b.exe"))), false, false, false},
      {"tampered", HttpAnswer(200, ReadFileBytes(Signed("tampered_b.exe"))), true, false, false},
      {"404 with a signed body", HttpAnswer(404, goodB), false, false, false},
      {"truncated transfer", HttpAnswer(200, goodB.substr(0, goodB.size() / 2), goodB.size()), false, false,
       false},
      {"empty body", HttpAnswer(200, ""), false, false, false},
      {"older signed build", HttpAnswer(200, ReadFileBytes(Signed("older.exe"))), false, false, false},
      {"signed build of the same version", HttpAnswer(200, ReadFileBytes(Signed("same.exe"))), true, false,
       false},
      {"signed build without a version", HttpAnswer(200, ReadFileBytes(Signed("noversion.exe"))), false,
       false, false},
      {"signature moved into a section", HttpAnswer(200, ReadFileBytes(Signed("forged_b.exe"))), false, false,
       false},
      {"a DLL signed by the same key", HttpAnswer(200, ReadFileBytes(Signed("dll_b.exe"))), false, false,
       false},
      // Announced beyond the build's size cap (512 MiB): turned away before any byte is kept.
      {"announced beyond the size cap", HttpAnswer(200, goodB, 600ll * 1024 * 1024), false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTestServer server([&](const TServedRequest&) {
      TServedAnswer a;
      a.Bytes = c.Answer;
      return a;
    });
    const std::string dir = FreshDir("update");
    const std::string exe = dir + "\\client.exe";
    WriteFileBytes(exe, goodA);  // the running executable's stand-in, signed by the update key
    if (c.OlderBackup) WriteFileBytes(dir + "\\client.old.exe", "an older backup");
    TWebFunc web(exe);
    TNetIntf intf;
    TCheckIn checkIn(nullptr, &intf, &web, server.Url("/unused"));
    const int closesBefore = TestMainForm()->CloseRequests;
    GArmedPeriods.clear();
    TDelayProcManager::SetTimerHook = RecordingSetTimer;
    TBoxWatcher boxes(200);
    checkIn.AnswerReceived("appmakelogin", 200,
                           "{\"status\":0,\"data\":{\"upgrade\":true,\"downloadurl\":\"" +
                               server.Url("/dl/client.exe") + "\"}}");
    ASSERT_TRUE(PumpUntil([&] { return web.DownloadsHandled() == 1; }, 30000));
    TDelayProcManager::SetTimerHook = ::SetTimer;
    EXPECT_EQ(server.Hits("/dl/client.exe"), 1);
    // The worker lets go of the download's handle, and with it the file, as it finishes.
    EXPECT_TRUE(PumpUntil([&] { return FilesMatching(dir, "client_*").empty(); }, 30000))
        << "download file left behind";
    EXPECT_EQ(web.LastCheck() == TUpdateCheck::Ok, c.Swapped) << UpdateCheckName(web.LastCheck());
    const auto seen = boxes.Seen();
    if (c.Swapped) {
      EXPECT_EQ(ReadFileBytes(exe), goodB);
      EXPECT_EQ(ReadFileBytes(dir + "\\client.old.exe"), goodA);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].Caption, Ansi("\xE6\x8F\x90\xE7\xA4\xBA"));  // 提示
      EXPECT_EQ(seen[0].Text,
                Ansi("\xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x8C\xE8\xAF\xB7\xE9\x87"
                     "\x8D\xE6\x96\xB0\xE6\x89\x93\xE5\xBC\x80\xE8\xBD\xAF\xE4\xBB\xB6\xEF\xBC\x81"));
      EXPECT_EQ(GArmedPeriods, std::vector<UINT>{10000u});
      if (c.WaitForClose) {
        ASSERT_TRUE(PumpUntil([&] { return TestMainForm()->CloseRequests > closesBefore; }, 30000));
        EXPECT_GE(TestMainForm()->LastCloseAt - seen[0].DismissedAt, 9900u);
        EXPECT_EQ(TestMainForm()->CloseRequests, closesBefore + 1);
      } else {
        // Let the armed close fire inside this case rather than the next one.
        ASSERT_TRUE(PumpUntil([&] { return TestMainForm()->CloseRequests > closesBefore; }, 30000));
      }
    } else {
      EXPECT_EQ(ReadFileBytes(exe), goodA);
      EXPECT_EQ(ReadFileBytes(dir + "\\client.old.exe"), c.OlderBackup ? "an older backup" : "<missing>");
      EXPECT_TRUE(seen.empty());
      EXPECT_TRUE(GArmedPeriods.empty());
      PumpFor(100);
      EXPECT_EQ(TestMainForm()->CloseRequests, closesBefore);
    }
  }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

struct TDownloadOutcome {
  bool Done = false;
  AnsiString Url, FileName;
  bool Success = false;
  bool HadFile = false;
};

TDownloadOutcome Download(const std::string& url, const std::string& file,
                          uint64_t maxBytes = UpdateMaxBytes()) {
  TDownloadOutcome out;
  new TDownloadFileThread(
      url, file,
      [&](const AnsiString& u, const AnsiString& f, bool ok, TFileHandle& handle) {
        // Closed here, so that the file can be read as soon as the outcome is known.
        const bool hadFile = handle.Valid();
        handle.Reset();
        out = {true, u, f, ok, hadFile};
      },
      {}, maxBytes);
  PumpUntil([&] { return out.Done; }, 20000);
  return out;
}

// The transfer on its own: what counts as complete, the size cap, a file that exists already,
// and that a second download of the same URL fetches the resource again rather than an
// earlier copy.
TEST(DownloadFile, Table) {
  const std::string full(3000, 'x');
  struct {
    const char* Label;
    std::string Answer;
    bool Success;
    std::string Written;
    uint64_t MaxBytes = UpdateMaxBytes();
  } cases[] = {
      {"exactly 1024 bytes", HttpAnswer(200, std::string(1024, 'k')), true, std::string(1024, 'k')},
      {"close-delimited", HttpAnswer(200, full, -1), true, full},
      {"exactly the cap", HttpAnswer(200, full), true, full, 3000},
      {"404", HttpAnswer(404, full), false, ""},
      {"short of content-length", HttpAnswer(200, full.substr(0, 100), 3000), false, ""},
      {"empty", HttpAnswer(200, ""), false, ""},
      {"announced beyond the cap", HttpAnswer(200, full), false, "", 2999},
      {"close-delimited beyond the cap", HttpAnswer(200, full, -1), false, "", 2999},
      {"content-length no number", HttpAnswer(200, full, -1, "Content-Length: 12x\r\n"), false, ""},
  };
  const std::string dir = FreshDir("download");
  int n = 0;
  for (const auto& c : cases) {
    TTestServer server([&](const TServedRequest&) {
      TServedAnswer a;
      a.Bytes = c.Answer;
      return a;
    });
    const std::string file = dir + "\\f" + std::to_string(++n) + ".bin";
    const TDownloadOutcome out = Download(server.Url("/f"), file, c.MaxBytes);
    ASSERT_TRUE(out.Done) << c.Label;
    EXPECT_EQ(out.Url, server.Url("/f")) << c.Label;
    EXPECT_EQ(out.FileName, file) << c.Label;
    EXPECT_EQ(out.Success, c.Success) << c.Label;
    if (c.Success) {
      EXPECT_TRUE(out.HadFile) << c.Label;
      EXPECT_EQ(ReadFileBytes(file), c.Written) << c.Label;
    }
  }
  const TDownloadOutcome refused =
      Download("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/f", dir + "\\r.bin");
  EXPECT_TRUE(refused.Done);
  EXPECT_FALSE(refused.Success);
  EXPECT_FALSE(refused.HadFile);

  int served = 0;
  TTestServer changing([&](const TServedRequest&) {
    TServedAnswer a;
    a.Bytes = HttpAnswer(200, "version " + std::to_string(++served), -2,
                         "Cache-Control: max-age=3600\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
    return a;
  });
  EXPECT_TRUE(Download(changing.Url("/same"), dir + "\\1.bin").Success);
  EXPECT_TRUE(Download(changing.Url("/same"), dir + "\\2.bin").Success);
  EXPECT_EQ(ReadFileBytes(dir + "\\1.bin"), "version 1");
  EXPECT_EQ(ReadFileBytes(dir + "\\2.bin"), "version 2");
  // A file of that name already there (put there by someone else) is never written into.
  WriteFileBytes(dir + "\\taken.bin", "somebody else's");
  const TDownloadOutcome taken = Download(changing.Url("/same"), dir + "\\taken.bin");
  EXPECT_FALSE(taken.Success);
  EXPECT_FALSE(taken.HadFile);
  EXPECT_EQ(ReadFileBytes(dir + "\\taken.bin"), "somebody else's");
}

// Somebody else who can create files in the folder: between the download and the swap the
// file cannot be written, renamed or deleted by anyone else, so the file moved in is the one
// that was checked.
TEST(SelfUpdate, NoOtherWriterWhileTheCheckedFileIsHeld) {
  const std::string goodB = ReadFileBytes(Signed("good_b.exe"));
  TTestServer server([&](const TServedRequest&) {
    TServedAnswer a;
    a.Bytes = HttpAnswer(200, goodB);
    return a;
  });
  const std::string dir = FreshDir("writer");
  const std::string exe = dir + "\\client.exe";
  WriteFileBytes(exe, ReadFileBytes(Signed("good_a.exe")));
  TWebFunc web(exe);
  struct TAttempt {
    bool Called = false;
    std::vector<std::string> Listed;
    DWORD WriteError = 0, RenameError = 0, DeleteError = 0;
    bool Wrote = false, Renamed = false, Deleted = false;
  } attempt;
  web.OnChecked = [&](const AnsiString& name) {
    attempt.Called = true;
    attempt.Listed = FilesMatching(dir, "client_*");
    HANDLE w =
        CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    attempt.WriteError = GetLastError();
    if (w != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      attempt.Wrote = WriteFile(w, "MZ evil", 7, &written, nullptr) && written == 7;
      CloseHandle(w);
    }
    attempt.Renamed = MoveFileA(name.c_str(), (dir + "\\moved.exe").c_str());
    attempt.RenameError = GetLastError();
    attempt.Deleted = DeleteFileA(name.c_str());
    attempt.DeleteError = GetLastError();
  };
  bool updated = false;
  web.UpdateSelf(server.Url("/dl/client.exe"), [&] { updated = true; });
  ASSERT_TRUE(PumpUntil([&] { return web.DownloadsHandled() == 1; }, 30000));
  ASSERT_TRUE(attempt.Called);
  ASSERT_EQ(attempt.Listed.size(), 1u);
  // client_<time stamp>_<32 random hex digits>.exe
  EXPECT_EQ(attempt.Listed[0].size(), std::string("client_2026-12-06 20-15-33_").size() + 32 + 4)
      << attempt.Listed[0];
  EXPECT_FALSE(attempt.Wrote);
  EXPECT_EQ(attempt.WriteError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(attempt.Renamed);
  EXPECT_EQ(attempt.RenameError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(attempt.Deleted);
  EXPECT_EQ(attempt.DeleteError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(updated);
  EXPECT_TRUE(ReadFileBytes(exe) == goodB) << "the installed file is not the checked one";
  EXPECT_FALSE(FileExists(dir + "\\moved.exe"));
  EXPECT_TRUE(FilesMatching(dir, "client_*").empty());
}

// An executable that the update cannot replace: found out before any download, and then
// nothing is fetched, nothing is shown and nothing changes.
TEST(SelfUpdate, AnExecutableThatCannotBeReplacedFetchesNothing) {
  const std::string goodA = ReadFileBytes(Signed("good_a.exe"));
  const std::string goodB = ReadFileBytes(Signed("good_b.exe"));
  struct TCase {
    const char* Label;
    std::string Exe;       // empty: a writable folder of the test's own
    bool LockExe = false;  // another program holds the executable without sharing deletion
    bool Fetched = false;
  };
  // The root of the Linux system's sysfs: a folder that nobody, not even root, can create a
  // file in, as a user cannot in a program folder under Program Files.
  const TCase cases[] = {
      {"folder that cannot be written", "Z:\\sys\\client.exe"},
      {"executable held without sharing deletion", "", true},
      {"writable folder", "", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTestServer server([&](const TServedRequest&) {
      TServedAnswer a;
      a.Bytes = HttpAnswer(200, goodB);
      return a;
    });
    const std::string dir = FreshDir("unwritable");
    const std::string exe = c.Exe.empty() ? dir + "\\client.exe" : c.Exe;
    if (c.Exe.empty()) WriteFileBytes(exe, goodA);
    TFileHandle lock;
    if (c.LockExe) {
      lock.Reset(CreateFileA(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(lock);
    }
    EXPECT_EQ(CanReplaceExecutable(exe), !c.LockExe && c.Exe.empty());
    TWebFunc web(exe);
    bool updated = false;
    TBoxWatcher boxes(50);
    web.UpdateSelf(server.Url("/dl/client.exe"), [&] { updated = true; });
    // Decided before UpdateSelf returns: a download is under way or it is not.
    EXPECT_EQ(web.DownloadsStarted(), c.Fetched ? 1 : 0);
    if (c.Fetched) ASSERT_TRUE(PumpUntil([&] { return web.DownloadsHandled() == 1; }, 30000));
    PumpFor(100);
    EXPECT_EQ(server.Hits("/dl/client.exe"), c.Fetched ? 1 : 0);
    EXPECT_EQ(updated, c.Fetched);
    if (!c.Fetched) EXPECT_TRUE(boxes.Seen().empty());
    lock.Reset();
    if (c.Exe.empty()) {
      EXPECT_EQ(ReadFileBytes(exe) == goodB, c.Fetched);
      // The probe file is gone again.
      EXPECT_TRUE(FilesMatching(dir, "velmora-probe-*").empty());
    }
  }
}

// The largest growth of the process's working set while fn runs, sampled every few ms.
size_t PeakGrowth(const std::function<void()>& fn) {
  auto workingSet = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<size_t>(counters.WorkingSetSize);
  };
  const size_t before = workingSet();
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{before};
  std::thread sampler([&] {
    while (!done) {
      const size_t now = workingSet();
      if (now > peak) peak = now;
      Sleep(5);
    }
  });
  fn();
  done = true;
  sampler.join();
  const size_t top = std::max(peak.load(), workingSet());
  return top > before ? top - before : 0;
}

// A 32 MiB update is downloaded and checked (every byte hashed) without the program holding
// it in memory: the working set grows by a small part of the file's size.
TEST(SelfUpdate, LargeUpdateIsCheckedInPieces) {
  const std::string big = ReadFileBytes(Signed("big_b.exe"));
  ASSERT_GT(big.size(), size_t{32} << 20);
  // Handed over, not copied, when the request comes: the peer's own copy is not measured.
  std::string answer = HttpAnswer(200, big);
  TTestServer server([&](const TServedRequest&) {
    TServedAnswer a;
    a.Bytes = std::move(answer);
    return a;
  });
  const std::string dir = FreshDir("big");
  const std::string exe = dir + "\\client.exe";
  WriteFileBytes(exe, ReadFileBytes(Signed("good_a.exe")));
  TWebFunc web(exe);
  const size_t growth = PeakGrowth([&] {
    web.UpdateSelf(server.Url("/dl/big.exe"), [] {});
    ASSERT_TRUE(PumpUntil([&] { return web.DownloadsHandled() == 1; }, 120000));
  });
  // The whole file went through the check: its hash was computed and found not to match.
  EXPECT_STREQ(UpdateCheckName(web.LastCheck()), UpdateCheckName(TUpdateCheck::ImageHashMismatch));
  // Half the file: holding it whole would take all 32 MiB.
  EXPECT_LT(growth, size_t{16} << 20) << "working set grew by " << growth;
  RecordProperty("growth_kib", static_cast<int>(growth >> 10));
  EXPECT_TRUE(FilesMatching(dir, "client_*").empty());
}

// Closing the program while the update downloads: the update object stops the worker, which
// notices between reads, and nothing of the download is left, however far it got.
TEST(SelfUpdate, StoppedWhileTheHostTrickles) {
  const std::string goodB = ReadFileBytes(Signed("good_b.exe"));
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with content-length" : "close-delimited");
    auto sent = std::make_shared<std::atomic<size_t>>(0);
    TTestServer server([&](const TServedRequest&) {
      TServedAnswer a;
      a.Bytes = HttpAnswer(200, goodB, announced ? -2 : -1);
      a.PieceBytes = 64;
      a.PieceGapMs = 100;
      a.Sent = sent;
      return a;
    });
    const std::string dir = FreshDir("trickle");
    const std::string exe = dir + "\\client.exe";
    WriteFileBytes(exe, ReadFileBytes(Signed("good_a.exe")));
    bool updated = false;
    auto web = std::make_unique<TWebFunc>(exe);
    web->UpdateSelf(server.Url("/dl/late.exe"), [&] { updated = true; });
    // Some of the body has arrived: the file exists and holds part of it.
    ASSERT_TRUE(
        PumpUntil([&] { return sent->load() > 1000 && FilesMatching(dir, "client_*").size() == 1; }, 20000));
    const ULONGLONG before = GetTickCount64();
    web.reset();
    RecordProperty(announced ? "stop_ms_content_length" : "stop_ms_close_delimited",
                   static_cast<int>(GetTickCount64() - before));
    // The file goes with the worker's handle: gone means the worker has let go of it.
    EXPECT_TRUE(PumpUntil([&] { return FilesMatching(dir, "client_*").empty(); }, 30000));
    EXPECT_LT(sent->load(), goodB.size()) << "the transfer went on to its end";
    EXPECT_FALSE(updated);
    EXPECT_EQ(ReadFileBytes(exe), ReadFileBytes(Signed("good_a.exe")));
    EXPECT_EQ(FilesMatching(dir, "*").size(), 1u);
  }
}

// A download whose report cannot be delivered any more (the update object is gone before
// the host even answered): the completion finds no object and removes the file.
TEST(SelfUpdate, DownloadEndingAfterTheUpdateObjectIsGone) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TTestServer server([&](const TServedRequest&) {
    WaitForSingleObject(release, 5000);
    TServedAnswer a;
    a.Bytes = HttpAnswer(200, ReadFileBytes(Signed("good_b.exe")));
    return a;
  });
  const std::string dir = FreshDir("late");
  const std::string exe = dir + "\\client.exe";
  WriteFileBytes(exe, ReadFileBytes(Signed("good_a.exe")));
  bool updated = false;
  auto web = std::make_unique<TWebFunc>(exe);
  web->UpdateSelf(server.Url("/dl/late.exe"), [&] { updated = true; });
  ASSERT_TRUE(PumpUntil([&] { return server.Hits("/dl/late.exe") == 1; }, 30000));
  web.reset();  // waits a bounded time for the worker, which is still waiting for the answer
  SetEvent(release);
  // The transfer ends and its completion, finding no object, removes the file: give the
  // transfer its time, then wait for the file to go, however slow the machine.
  PumpFor(1500);
  EXPECT_TRUE(PumpUntil([&] { return FilesMatching(dir, "client_*").empty(); }, 30000));
  EXPECT_FALSE(updated);
  EXPECT_EQ(ReadFileBytes(exe), ReadFileBytes(Signed("good_a.exe")));
  CloseHandle(release);
}

}  // namespace
}  // namespace velmora::test

// The in-process SHA-256 against the standard's test vectors, including the message lengths
// around the padding boundary (55, 56 and 64 bytes) and a multi-block message.
TEST(Sha256, StandardVectors) {
  struct Case {
    const char* label;
    std::string message;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"56 bytes, two padding blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"112 bytes",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"55 bytes", std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {"64 bytes", std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmora::Sha256Hex(c.message), c.digest) << c.label;
}

namespace velmora::test {
namespace {

// When each deferred call was armed, and for how long.
struct TArmed {
  UINT Ms;
  ULONGLONG At;
};
std::vector<TArmed> GArmed;
UINT_PTR WINAPI TimedSetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
  GArmed.push_back({ms, GetTickCount64()});
  return ::SetTimer(wnd, id, ms, proc);
}

// A swap that fails: no notice, no close, the old program under its name whenever it can be,
// and a checked new program never deleted while the program's own name is empty.
TEST(SelfUpdate, AFailedSwapShowsNothingAndClosesNothing) {
  const std::string goodA = ReadFileBytes(Signed("good_a.exe"));
  const std::string goodB = ReadFileBytes(Signed("good_b.exe"));
  struct TCase {
    const char* Label;
    TSwapResult Expected;
  };
  const TCase cases[] = {
      {"the backup's name is taken: nothing moves", TSwapResult::BackupFailed},
      {"the rename fails: the program is moved back", TSwapResult::Restored},
      {"the rename and the move back fail", TSwapResult::Lost},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTestServer server([&](const TServedRequest&) {
      TServedAnswer a;
      a.Bytes = HttpAnswer(200, goodB);
      return a;
    });
    const std::string dir = FreshDir("failed_swap");
    const std::string exe = dir + "\\client.exe";
    const std::string backup = dir + "\\client.old.exe";
    WriteFileBytes(exe, goodA);
    TWebFunc web(exe);
    switch (c.Expected) {
      case TSwapResult::BackupFailed:
        // A directory that cannot be deleted holds the backup's name.
        CreateDirectoryA(backup.c_str(), nullptr);
        WriteFileBytes(backup + "\\keep", "x");
        break;
      case TSwapResult::Restored:
        // The real swap, with a handle the rename cannot use.
        web.SwapHook = [](const AnsiString& path, HANDLE) {
          return SwapExecutable(path, INVALID_HANDLE_VALUE);
        };
        break;
      default:
        // The program moved aside, then neither the new one nor the old one back in.
        web.SwapHook = [](const AnsiString& path, HANDLE) {
          MoveFileExA(path.c_str(), UpdateBackupName(path).c_str(), MOVEFILE_WRITE_THROUGH);
          return TSwapResult::Lost;
        };
        break;
    }
    TNetIntf intf;
    TCheckIn checkIn(nullptr, &intf, &web, server.Url("/unused"));
    const int closesBefore = TestMainForm()->CloseRequests;
    GArmed.clear();
    TDelayProcManager::SetTimerHook = TimedSetTimer;
    TBoxWatcher boxes(50);
    checkIn.AnswerReceived("appmakelogin", 200,
                           "{\"status\":0,\"data\":{\"upgrade\":true,\"downloadurl\":\"" +
                               server.Url("/dl/client.exe") + "\"}}");
    ASSERT_TRUE(PumpUntil([&] { return web.DownloadsHandled() == 1; }, 30000));
    PumpFor(300);
    TDelayProcManager::SetTimerHook = ::SetTimer;
    EXPECT_EQ(web.LastCheck(), TUpdateCheck::Ok) << UpdateCheckName(web.LastCheck());
    EXPECT_EQ(web.LastSwap(), c.Expected);
    EXPECT_TRUE(boxes.Seen().empty()) << "a notice after a failed swap";
    EXPECT_TRUE(GArmed.empty()) << "a close armed after a failed swap";
    EXPECT_EQ(TestMainForm()->CloseRequests, closesBefore);
    if (c.Expected == TSwapResult::Lost) {
      // Nothing under the program's name: the old program is the backup, and the checked new
      // one stays under its download name.
      EXPECT_FALSE(FileExists(exe));
      EXPECT_EQ(ReadFileBytes(backup), goodA);
      const auto kept = FilesMatching(dir, "client_*");
      ASSERT_EQ(kept.size(), 1u) << "the checked new program was deleted";
      EXPECT_EQ(ReadFileBytes(dir + "\\" + kept[0]), goodB);
    } else {
      EXPECT_EQ(ReadFileBytes(exe), goodA);
      EXPECT_TRUE(PumpUntil([&] { return FilesMatching(dir, "client_*").empty(); }, 30000))
          << "the download is removed when the program keeps its name";
    }
    if (c.Expected == TSwapResult::BackupFailed) {
      DeleteFileA((backup + "\\keep").c_str());
      RemoveDirectoryA(backup.c_str());
    }
  }
}

TCheckIn* GUpdating = nullptr;
std::atomic<ULONGLONG> GUpdateDoneReturnedAt{0};
void CALLBACK UpdateDoneInsideTheBox(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  GUpdating->UpdateDone();
  GUpdateDoneReturnedAt = GetTickCount64();
}

// The swap completes while the service's warning is open: the notice waits behind the warning,
// and the 10 s close is counted from the moment the notice has been closed, not from the
// moment UpdateDone returned.
TEST(SelfUpdate, TheCloseWaitsForTheNoticeQueuedBehindAWarning) {
  TNetIntf intf;
  TWebFunc web(FreshDir("notice_queued") + "\\client.exe");
  TCheckIn checkIn(nullptr, &intf, &web, "http://127.0.0.1:9/unused");
  GUpdating = &checkIn;
  GUpdateDoneReturnedAt = 0;
  const int closesBefore = TestMainForm()->CloseRequests;
  GArmed.clear();
  TDelayProcManager::SetTimerHook = TimedSetTimer;
  std::vector<TSeenBox> seen;
  {
    TBoxWatcher boxes(500);
    // The update's completion comes inside the warning box's message loop.
    ASSERT_NE(SetTimer(nullptr, 0, 50, &UpdateDoneInsideTheBox), 0u);
    ShowWarning("service says no");
    seen = boxes.Seen();
  }
  TDelayProcManager::SetTimerHook = ::SetTimer;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Text, "service says no");
  EXPECT_EQ(seen[1].Caption, Ansi("\xE6\x8F\x90\xE7\xA4\xBA"));  // 提示
  ASSERT_NE(GUpdateDoneReturnedAt.load(), 0u);
  EXPECT_LT(GUpdateDoneReturnedAt.load(), seen[0].DismissedAt)
      << "the notice did not wait behind the warning";
  ASSERT_EQ(GArmed.size(), 1u);
  EXPECT_EQ(GArmed[0].Ms, 10000u);
  EXPECT_GE(GArmed[0].At, seen[1].DismissedAt) << "the close was armed before the notice was closed";
  ASSERT_TRUE(PumpUntil([&] { return TestMainForm()->CloseRequests > closesBefore; }, 30000));
  EXPECT_GE(TestMainForm()->LastCloseAt - seen[1].DismissedAt, 9900u);
  EXPECT_EQ(TestMainForm()->CloseRequests, closesBefore + 1);
  GUpdating = nullptr;
}

// The update's close and its notice come 10 s after the swap; by then the user may have closed
// the window. Neither makes the main window (and with it a browser) anew.
TEST(SelfUpdate, AfterTheMainWindowHasClosedTheNoticeAndTheCloseMakeNothing) {
  auto closed = TForm::New<TTestMainForm>();
  Application.SetMainForm(closed.get());
  closed->Handle();
  DestroyWindow(closed->Handle());  // as the user's close does; the quit waits in the queue
  ASSERT_FALSE(closed->HandleAllocated());
  TNetIntf intf;
  TWebFunc web(FreshDir("closed_window") + "\\client.exe");
  TCheckIn checkIn(nullptr, &intf, &web, "http://127.0.0.1:9/unused");
  GArmed.clear();
  TDelayProcManager::SetTimerHook = TimedSetTimer;
  {
    TBoxWatcher boxes(50);
    checkIn.UpdateDone();
    checkIn.CloseMainWindow("");
    PumpFor(300);
    EXPECT_TRUE(boxes.Seen().empty()) << "a notice shown for a window that is gone";
  }
  TDelayProcManager::SetTimerHook = ::SetTimer;
  EXPECT_TRUE(GArmed.empty()) << "a close armed for a window that is gone";
  EXPECT_FALSE(closed->HandleAllocated()) << "the closed main window was made anew";
  EXPECT_EQ(closed->CloseRequests, 0);
  Application.SetMainForm(TestMainForm());
  closed.reset();
}

}  // namespace
}  // namespace velmora::test
