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
