// Saving a download as the engine drives it: chunk by chunk into the file, with the progress
// reaching the window at most ten times a second and its last state always shown at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "uDownloads.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// The window as the tracker sees it, recording each status text with the (test) time it came.
class TRecordingView : public TDownloadView {
 public:
  explicit TRecordingView(const uint64_t& now) : FNow(now) {}
  void SetStatusText(const AnsiString& text) override {
    Texts.push_back(text);
    Times.push_back(FNow);
  }
  void SetStatusBarVisible(bool visible) override { Visible = visible; }
  HWND ProgressWindow() const override { return nullptr; }
  bool WindowOpen() const override { return Open; }
  void Defer() override { ++Defers; }
  // The user's answer to the save dialog: a name, or a cancel when empty.
  bool ChooseTarget(const AnsiString& suggestedName, AnsiString& target) override {
    Suggested.push_back(suggestedName);
    if (Choice.empty()) return false;
    target = Choice;
    return true;
  }
  void ShowError(const AnsiString& text) override { Errors.push_back(text); }

  // The progress texts seen, and their times.
  std::vector<std::string> Progress() const {
    std::vector<std::string> out;
    for (const auto& t : Texts)
      if (t.rfind("Downloading ... ", 0) == 0) out.push_back(t);
    return out;
  }
  std::vector<std::string> Texts;
  std::vector<uint64_t> Times;
  std::vector<std::string> Errors;  // what the user was told
  bool Visible = false;
  bool Open = true;
  int Defers = 0;
  std::vector<std::string> Suggested;  // each save dialog shown, with the name it proposed
  std::string Choice;

 private:
  const uint64_t& FNow;
};

std::string FreshFolder(const char* name) {
  std::string folder = std::string(".\\") + name;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileA((folder + "\\" + fd.cFileName).c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string ReadFileBytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

int FilesIn(const std::string& folder) {
  int n = 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return n;
}

// A tracker on a recording view and a clock the test moves by hand.
class Downloads : public testing::Test {
 protected:
  Downloads() : View(Now), Tracker(&View, [this] { return Now; }) {}

  // A confirmed download into `folder`\\file.bin, as the window starts it.
  ICefDownloadHandler Start(const std::string& folder, int64_t length) {
    ICefDownloadHandler handler;
    EXPECT_TRUE(Tracker.Start(folder + "\\file.bin", length, handler));
    EXPECT_TRUE(handler);
    return handler;
  }
  // One chunk as the engine delivers it; the engine's answer.
  static int Feed(const ICefDownloadHandler& handler, int bytes) {
    std::vector<char> data(static_cast<size_t>(bytes), 'x');
    return handler.Raw()->received_data(handler.Raw(), data.data(), bytes);
  }
  static void Complete(const ICefDownloadHandler& handler) { handler.Raw()->complete(handler.Raw()); }

  uint64_t Now = 5000;
  TRecordingView View;
  TDownloadTracker Tracker;
};

}  // namespace

TEST_F(Downloads, ManyQuickChunksReachTheWindowAtMostTenTimesASecond) {
  const std::string folder = FreshFolder("quick");
  // A thousand chunks of a thousand bytes in one second of the clock.
  ICefDownloadHandler handler = Start(folder, 1000000);
  EXPECT_TRUE(View.Visible);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Feed(handler, 1000), 1000) << "chunk " << i;
    ++Now;
  }
  const size_t beforeEnd = View.Progress().size();
  EXPECT_GE(beforeEnd, 2u);
  EXPECT_LE(beforeEnd, 10u);
  // Updates are at least the interval apart, and go forward.
  for (size_t i = 1; i < View.Times.size(); ++i)
    EXPECT_GE(View.Times[i] - View.Times[i - 1], kProgressIntervalMs) << "update " << i;
  long last = -1;
  for (const auto& text : View.Progress()) {
    long kb = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "Downloading ... %ld Kb", &kb), 1) << text;
    EXPECT_GT(kb, last) << text;
    last = kb;
  }
  EXPECT_LT(last, 1000) << "the last chunk came within the interval and is held";

  Complete(handler);
  // The end shows the final count first, then the completion.
  ASSERT_GE(View.Texts.size(), 2u);
  EXPECT_EQ(View.Texts[View.Texts.size() - 2], "Downloading ... 1000 Kb");
  EXPECT_EQ(View.Texts.back(), "Download complete");
  EXPECT_EQ(View.Progress().size(), beforeEnd + 1);
  handler = ICefDownloadHandler();
  EXPECT_EQ(Tracker.Running(), 0);
  EXPECT_EQ(FileSize(folder + "\\file.bin"), 1000000);
}

TEST_F(Downloads, TheLastProgressIsShownWhenADownloadEndsEitherWay) {
  struct Case {
    const char* label;
    bool completes;
    std::vector<std::string> endTexts;  // after the first chunk's text
  } cases[] = {
      {"completed", true, {"Downloading ... 1500 Kb", "Download complete"}},
      {"broken off", false, {"Downloading ... 1500 Kb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = FreshFolder(c.completes ? "end_completed" : "end_broken");
    View.Texts.clear();
    View.Times.clear();
    Now += 10000;
    // The clock stands still: only the first chunk gets through before the end.
    ICefDownloadHandler handler = Start(folder, 1500000);
    ASSERT_EQ(Feed(handler, 999), 999);
    for (int i = 0; i < 1499; ++i) ASSERT_EQ(Feed(handler, 1000), 1000);
    ASSERT_EQ(Feed(handler, 1), 1);
    EXPECT_EQ(View.Texts, std::vector<std::string>{"Downloading ... 0 Kb"});
    if (c.completes) Complete(handler);
    handler = ICefDownloadHandler();  // the engine lets go of the handler
    std::vector<std::string> expected{"Downloading ... 0 Kb"};
    expected.insert(expected.end(), c.endTexts.begin(), c.endTexts.end());
    EXPECT_EQ(View.Texts, expected);
    EXPECT_EQ(Tracker.Running(), 0);
    EXPECT_EQ(FileSize(folder + "\\file.bin"), c.completes ? 1500000 : -1);
    EXPECT_EQ(FilesIn(folder), c.completes ? 1 : 0) << "the temporary file is gone";
  }
}

TEST_F(Downloads, HeldProgressReachesTheWindowWithoutFurtherChunks) {
  const std::string folder = FreshFolder("held");
  ICefDownloadHandler handler = Start(folder, 0);
  ASSERT_EQ(Feed(handler, 2000), 2000);
  ASSERT_EQ(Feed(handler, 3000), 3000);
  EXPECT_EQ(View.Progress(), std::vector<std::string>{"Downloading ... 2 Kb"});
  // The transfer stalls; the held count still comes once the interval is over.
  EXPECT_TRUE(PumpUntil([&] { return View.Progress().size() == 2; }, 10000));
  EXPECT_EQ(View.Texts.back(), "Downloading ... 5 Kb");
  handler = ICefDownloadHandler();
  EXPECT_EQ(View.Texts.back(), "Downloading ... 5 Kb") << "nothing new to show at the end";
  EXPECT_EQ(View.Progress().size(), 2u);
}

TEST_F(Downloads, ClosingTheWindowDropsHeldProgressAndStopsTheDownloads) {
  const std::string folder = FreshFolder("closing");
  ICefDownloadHandler handler = Start(folder, 0);
  ASSERT_EQ(Feed(handler, 1000), 1000);
  ASSERT_EQ(Feed(handler, 1000), 1000);  // held
  const auto seen = View.Texts;
  Tracker.AbandonAll();
  EXPECT_EQ(View.Texts, seen);
  EXPECT_EQ(Feed(handler, 1000), 0) << "the engine is told to stop";
  Complete(handler);
  handler = ICefDownloadHandler();
  EXPECT_EQ(View.Texts, seen);
  EXPECT_EQ(FilesIn(folder), 0);
  ICefDownloadHandler refused;
  EXPECT_FALSE(Tracker.Start(folder + "\\later.bin", 0, refused));
  EXPECT_FALSE(refused);
}

TEST_F(Downloads, CompleteReplacesTheChosenFileOnlyWithEveryAnnouncedByte) {
  // complete() only says the transfer ended. Each row: the bytes announced and received, and
  // whether the chosen file is held open (no delete sharing) when it comes.
  struct TCase {
    const char* Label;
    int64_t Announced;
    int Received;
    bool Held;
  } cases[] = {
      {"every byte", 3000, 3000, false},
      {"no length announced", -1, 2500, false},
      {"cut short", 3000, 2000, false},
      {"target held open", 3000, 3000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string folder = FreshFolder("complete");
    const std::string target = folder + "\\file.bin";
    ASSERT_TRUE(WriteFileBytes(target, "the old content"));
    View.Errors.clear();
    ICefDownloadHandler handler = Start(folder, c.Announced);
    for (int sent = 0; sent < c.Received; sent += 500) ASSERT_EQ(Feed(handler, 500), 500);
    HANDLE viewer = INVALID_HANDLE_VALUE;
    if (c.Held) {
      viewer = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    }
    Complete(handler);
    handler = ICefDownloadHandler();
    if (viewer != INVALID_HANDLE_VALUE) CloseHandle(viewer);
    // What the user is told waits for the window's own handler.
    Tracker.RunDeferred();
    const bool whole = c.Announced < 0 || c.Received == c.Announced;
    if (whole && !c.Held) {
      EXPECT_EQ(FileSize(target), c.Received);
      EXPECT_TRUE(View.Errors.empty());
      EXPECT_EQ(View.Texts.back(), "Download complete");
      EXPECT_EQ(FilesIn(folder), 1);
    } else if (!whole) {
      EXPECT_EQ(ReadFileBytes(target), "the old content");
      EXPECT_EQ(View.Errors, std::vector<std::string>{CutShortText(target, c.Received, c.Announced)});
      EXPECT_EQ(FilesIn(folder), 1) << "the temporary file is gone";
    } else {
      // The finished data stays, under the temporary name the user is told.
      EXPECT_EQ(ReadFileBytes(target), "the old content");
      ASSERT_EQ(View.Errors.size(), 1u);
      const std::string& told = View.Errors[0];
      const std::string mark = "It was kept as \"";
      const size_t at = told.find(mark);
      ASSERT_NE(at, std::string::npos) << told;
      const std::string kept = told.substr(at + mark.size(), told.size() - at - mark.size() - 2);
      EXPECT_EQ(told.rfind("The download could not be saved as \"" + target + "\". ", 0), 0u) << told;
      EXPECT_EQ(FileSize(kept), c.Received) << kept;
      EXPECT_EQ(FilesIn(folder), 2);
      DeleteFileA(kept.c_str());
    }
    EXPECT_EQ(Tracker.Running(), 0);
  }
}

namespace {

// A download as the engine starts it: the handler at once, the save dialog later. The
// process's temporary folder is one of the test's own, so that its files can be counted.
class DeferredDownloads : public Downloads {
 protected:
  void SetUp() override {
    Spool = FreshFolder("spool");
    char full[MAX_PATH] = {};
    GetFullPathNameA(Spool.c_str(), MAX_PATH, full, nullptr);
    SetEnvironmentVariableA("TMP", full);
    SetEnvironmentVariableA("TEMP", full);
  }
  void TearDown() override {
    SetEnvironmentVariableA("TMP", nullptr);
    SetEnvironmentVariableA("TEMP", nullptr);
  }
  ICefDownloadHandler Begin(int64_t length) {
    ICefDownloadHandler handler;
    EXPECT_TRUE(Tracker.Begin("report.bin", length, handler));
    EXPECT_TRUE(handler);
    return handler;
  }
  std::string Spool;
};

}  // namespace

TEST_F(DeferredDownloads, TheSaveDialogComesAfterTheCallbackAndTheDataFollowsTheChoice) {
  // Each row: when the user answers (before or after the engine's complete()), and how.
  struct TCase {
    const char* Label;
    bool AnswerAfterEnd;
    bool Cancel;
  } cases[] = {
      {"saved while the data still comes", false, false},
      {"saved after the transfer ended", true, false},
      {"cancelled while the data still comes", false, true},
      {"cancelled after the transfer ended", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string folder = FreshFolder("chosen");
    const std::string target = folder + "\\report.bin";
    ASSERT_TRUE(WriteFileBytes(target, "the old content"));
    View.Suggested.clear();
    View.Errors.clear();
    const int defersBefore = View.Defers;
    ICefDownloadHandler handler = Begin(4000);
    // Nothing modal inside the engine's call: the dialog is only asked for.
    EXPECT_TRUE(View.Suggested.empty());
    EXPECT_EQ(View.Defers, defersBefore + 1);
    EXPECT_EQ(FilesIn(Spool), 1) << "the data goes into the temporary folder meanwhile";
    ASSERT_EQ(Feed(handler, 1000), 1000);
    ASSERT_EQ(Feed(handler, 1000), 1000);
    if (c.AnswerAfterEnd) {
      ASSERT_EQ(Feed(handler, 2000), 2000);
      Complete(handler);
      EXPECT_EQ(ReadFileBytes(target), "the old content") << "in place before the user chose";
    }
    View.Choice = c.Cancel ? "" : target;
    Tracker.RunDeferred();
    EXPECT_EQ(View.Suggested, std::vector<std::string>{"report.bin"});
    EXPECT_EQ(FilesIn(Spool), 0) << "the temporary folder keeps nothing";
    if (!c.AnswerAfterEnd) {
      if (c.Cancel) {
        EXPECT_EQ(Feed(handler, 1000), 0) << "the engine is told to stop";
        EXPECT_EQ(Feed(handler, 1000), 0) << "the chunk after a stop is not written either";
      } else {
        EXPECT_EQ(FilesIn(folder), 2) << "the data moved beside the chosen name";
        ASSERT_EQ(Feed(handler, 2000), 2000);
      }
      Complete(handler);
    }
    handler = ICefDownloadHandler();
    Tracker.RunDeferred();
    if (c.Cancel) {
      EXPECT_EQ(ReadFileBytes(target), "the old content");
      EXPECT_EQ(FilesIn(folder), 1);
    } else {
      EXPECT_EQ(ReadFileBytes(target), std::string(4000, 'x'));
      EXPECT_EQ(View.Texts.back(), "Download complete");
      EXPECT_EQ(FilesIn(folder), 1);
    }
    EXPECT_TRUE(View.Errors.empty());
    EXPECT_EQ(Tracker.Running(), 0);
    EXPECT_EQ(Tracker.AwaitingEngine(), 0);
  }
}

TEST_F(DeferredDownloads, AFailedWriteEndsTheDownloadAndNothingAfterItReplacesTheUsersFile) {
  // The engine sends one more chunk after a 0, then complete(): with a length announced or
  // not, the user's file stays as it was.
  for (int64_t announced : {int64_t{-1}, int64_t{3000}}) {
    SCOPED_TRACE(announced < 0 ? "no length announced" : "length announced");
    const std::string folder = FreshFolder("failed_write");
    const std::string target = folder + "\\file.bin";
    ASSERT_TRUE(WriteFileBytes(target, "the old content"));
    View.Errors.clear();
    // A temporary file that cannot be written: opened for reading only.
    const std::string temp = folder + "\\vdl0001.tmp";
    ASSERT_TRUE(WriteFileBytes(temp, ""));
    TFileHandle readOnly(CreateFileA(temp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(readOnly);
    auto* own = new TCefStreamDownloadHandler(new TFileStream(std::move(readOnly)), true, temp, target,
                                              announced, &Tracker);
    ICefDownloadHandler handler = own->AsHandler();
    EXPECT_EQ(Feed(handler, 1000), 0) << "a failed write stops the download";
    EXPECT_EQ(FilesIn(folder), 1) << "the partial file is removed at once";
    EXPECT_EQ(Feed(handler, 500), 0);
    Complete(handler);
    handler = ICefDownloadHandler();
    Tracker.RunDeferred();
    EXPECT_EQ(ReadFileBytes(target), "the old content");
    EXPECT_EQ(FilesIn(folder), 1);
    EXPECT_NE(View.Texts.empty() ? "" : View.Texts.back(), "Download complete");
    ASSERT_EQ(View.Errors.size(), 1u) << "the user is told once";
    EXPECT_EQ(View.Errors[0].rfind("Cannot create file \"" + target + "\". ", 0), 0u) << View.Errors[0];
  }
}

TEST_F(DeferredDownloads, ClosingStopsEveryDownloadAndWaitsForTheEnginesEnd) {
  const std::string folder = FreshFolder("cancel_all");
  View.Choice = folder + "\\chosen.bin";
  ICefDownloadHandler chosen = Begin(-1);
  Tracker.RunDeferred();
  ICefDownloadHandler waiting = Begin(-1);  // its dialog not yet shown
  ASSERT_EQ(Feed(chosen, 1000), 1000);
  ASSERT_EQ(Feed(waiting, 1000), 1000);
  View.Suggested.clear();
  Tracker.CancelAll();
  EXPECT_EQ(FilesIn(folder), 0) << "temporary files go at once";
  EXPECT_EQ(FilesIn(Spool), 0);
  EXPECT_EQ(Tracker.AwaitingEngine(), 2) << "the engine has not ended them yet";
  Tracker.RunDeferred();
  EXPECT_TRUE(View.Suggested.empty()) << "no dialog for a download of a closing window";
  EXPECT_EQ(Feed(chosen, 1000), 0);
  EXPECT_EQ(Feed(waiting, 1000), 0);
  Complete(chosen);
  EXPECT_EQ(Tracker.AwaitingEngine(), 1);
  // An engine that lets go of a handler without complete() has ended it too.
  waiting = ICefDownloadHandler();
  EXPECT_EQ(Tracker.AwaitingEngine(), 0);
  chosen = ICefDownloadHandler();
  EXPECT_EQ(FileSize(folder + "\\chosen.bin"), -1);
  ICefDownloadHandler refused;
  EXPECT_FALSE(Tracker.Begin("late.bin", 0, refused));
  EXPECT_FALSE(refused);
}

TEST_F(DeferredDownloads, ALateRequestAfterTheWindowHasGoneMakesNothing) {
  View.Open = false;
  ICefDownloadHandler handler;
  EXPECT_FALSE(Tracker.Begin("report.bin", 1000, handler));
  EXPECT_FALSE(handler);
  EXPECT_EQ(View.Defers, 0) << "nothing is asked of the window";
  EXPECT_EQ(FilesIn(Spool), 0);
  EXPECT_EQ(Tracker.Running(), 0);
}

TEST_F(DeferredDownloads, BoxesWaitForTheWindowsOwnHandlerAndComeInOrder) {
  const std::string folder = FreshFolder("boxes");
  ICefDownloadHandler shortOne = Start(folder, 3000);
  ASSERT_EQ(Feed(shortOne, 1000), 1000);
  Complete(shortOne);  // cut short
  shortOne = ICefDownloadHandler();
  // A target that is a folder cannot be written.
  ICefDownloadHandler refused;
  EXPECT_FALSE(Tracker.Start(folder, 0, refused));
  EXPECT_TRUE(View.Errors.empty()) << "a box inside the engine's call";
  Tracker.RunDeferred();
  EXPECT_EQ(View.Errors, (std::vector<std::string>{CutShortText(folder + "\\file.bin", 1000, 3000),
                                                   CannotCreateFileText(folder, ERROR_ACCESS_DENIED)}));
}

TEST(DownloadFolders, TheFolderIsFoundByCharacterNotByByte) {
  ASSERT_EQ(GetACP(), 936u) << "the machines the program runs on use code page 936";
  // 0x95 0x5C is one character of code page 936 whose second byte is the byte of "\".
  const std::string ch = "\x95\x5C";
  struct TCase {
    const char* Label;
    std::string Path;
    size_t Folder;
  } cases[] = {
      {"plain", "C:\\dir\\file.bin", 7},
      {"no folder", "file.bin", 0},
      {"drive only", "C:file.bin", 2},
      {"forward slash", "C:/dir/file.bin", 7},
      {"character in the file name", "C:\\dir\\" + ch + ".bin", 7},
      {"character at the folder's end", "C:\\dir" + ch + "\\file.bin", 9},
      {"file name of one character", "C:\\dir\\" + ch, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(FolderPartLength(c.Path), c.Folder);
  }
}

TEST_F(Downloads, ADownloadIsSavedWhereASecondByteLooksLikeABackslash) {
  ASSERT_EQ(GetACP(), 936u);
  const std::string ch = "\x95\x5C";
  const std::string folder = FreshFolder(("dl" + ch).c_str());
  for (const std::string& name : {std::string("file.bin"), ch + ".bin"}) {
    SCOPED_TRACE(name);
    const std::string target = folder + "\\" + name;
    DeleteFileA(target.c_str());
    ICefDownloadHandler handler;
    ASSERT_TRUE(Tracker.Start(target, 2000, handler));
    ASSERT_EQ(Feed(handler, 2000), 2000);
    Complete(handler);
    handler = ICefDownloadHandler();
    Tracker.RunDeferred();
    EXPECT_TRUE(View.Errors.empty()) << (View.Errors.empty() ? "" : View.Errors[0]);
    EXPECT_EQ(FileSize(target), 2000);
    EXPECT_EQ(FilesIn(folder), name == "file.bin" ? 1 : 2);
  }
}
