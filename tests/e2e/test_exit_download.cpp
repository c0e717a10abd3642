// End to end: the window closed while a page download trickles in, or while its save dialog
// is still open. The program must end cleanly (exit code 0, no reference left with the
// engine), remove its temporary file and leave the chosen name as it was: absent when it was
// new, its old content when the user chose to overwrite an existing file.
#include <gtest/gtest.h>

#include "uE2E.h"

using namespace e2e;

namespace {

constexpr size_t kAnnounced = 2000000;
constexpr size_t kChunk = 1000;
constexpr size_t kTrickled = 5;  // chunks sent before the service holds the transfer

std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\vdl*.tmp").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

// The overwrite question (a message box of the process that is not the file dialog).
HWND WaitQuestion(DWORD pid, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : TopLevelWindows(pid, true))
          if (ClassNameOf(w) == "#32770" && !FileNameBox(w)) return (found = w) != nullptr;
        return false;
      },
      timeoutMs);
  return found;
}

// An event that releases the held transfer when the test ends, however it ends.
class TGate {
 public:
  TGate() : FEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~TGate() {
    Open();
    CloseHandle(FEvent);
  }
  void Open() { SetEvent(FEvent); }
  void Wait() const { WaitForSingleObject(FEvent, 120000); }

 private:
  HANDLE FEvent;
};

TEST(ExitDuringDownload, ClosingTheWindowEndsCleanlyAndLeavesNoPartialFile) {
  struct TCase {
    const char* What;
    bool Existing;
  } cases[] = {{"to a new name", false}, {"over an existing file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto gate = std::make_shared<TGate>();
    TSession s;
    std::string folder = s.Dir.File("saved");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string target = folder + "\\report.bin";
    if (c.Existing) ASSERT_TRUE(WriteFileBytes(target, "the user's old content"));

    // The service trickles a few small chunks, then holds the transfer far from its end.
    s.Service.Route("/get", [gate](const TRequest&) {
      TAnswer a;
      a.Packets.push_back("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(kAnnounced) +
                          "\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\n"
                          "Connection: close\r\n\r\n" +
                          std::string(kChunk, 'a'));
      for (size_t i = 1; i < kTrickled + 1; ++i) a.Packets.push_back(std::string(kChunk, 'b'));
      a.PauseMs = 100;
      a.BeforePacket = [gate](size_t i) {
        if (i >= kTrickled) gate->Wait();
      };
      return a;
    });
    ASSERT_TRUE(
        s.Launch("<html><head><title>Files</title></head><body><a href=\"/get\">get it</a></body></html>"))
        << s.Why;
    TLink link;
    ASSERT_TRUE(s.WaitLink("/get", link));
    s.Click(link);
    HWND dialog = WaitFileDialog(s.App->ProcessId(), 15000);
    ASSERT_NE(dialog, nullptr);
    SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
    ClickButton(dialog, IDOK);
    if (c.Existing) {
      HWND ask = WaitQuestion(s.App->ProcessId(), 10000);
      ASSERT_NE(ask, nullptr) << "no question before overwriting";
      ClickButton(ask, IDYES);
    }
    // Every trickled chunk has been written into the temporary file.
    std::string progress = "Downloading ... " + std::to_string(kTrickled * kChunk / 1000) + " Kb";
    ASSERT_TRUE(WaitUntil([&] { return s.StatusText() == progress; }, 20000)) << s.StatusText();
    ASSERT_EQ(TempFilesIn(folder).size(), 1u) << "the download writes beside the chosen name";
    ASSERT_EQ(s.FindJournal("event complete"), -1);

    // The user closes the window with its close box.
    int closing = s.JournalSize();
    PostMessageA(s.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    int code = s.App->WaitExit(30000);
    gate->Open();
    EXPECT_EQ(code, 0) << s.JournalTail();

    int shutdown = s.FindJournal(" cef_shutdown$", closing);
    ASSERT_GE(shutdown, 0) << s.JournalTail();
    EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0) << s.JournalTail();
    EXPECT_EQ(s.FindJournal(R"(\[ref\] still held)", closing), -1) << s.JournalTail();
    EXPECT_EQ(s.FindJournal("event complete", closing), -1);
    EXPECT_TRUE(TempFilesIn(folder).empty()) << "a temporary file is left";
    if (c.Existing)
      EXPECT_EQ(ReadFileBytes(target), "the user's old content");
    else
      EXPECT_FALSE(FileExists(target));
  }
}

TEST(ExitDuringDownload, ClosingWhileTheSaveDialogIsOpenStartsNoDownload) {
  TSession s;
  std::string folder = s.Dir.File("saved");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  s.Service.Route("/get", [](const TRequest&) {
    TAnswer a;
    a.Packets = {
        "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4000\r\n"
        "Content-Disposition: attachment; filename=\"report.bin\"\r\nConnection: close\r\n\r\n" +
        std::string(4000, 'c')};
    return a;
  });
  ASSERT_TRUE(
      s.Launch("<html><head><title>Files</title></head><body><a href=\"/get\">get it</a></body></html>"))
      << s.Why;
  TLink link;
  ASSERT_TRUE(s.WaitLink("/get", link));
  s.Click(link);
  HWND dialog = WaitFileDialog(s.App->ProcessId(), 15000);
  ASSERT_NE(dialog, nullptr);
  SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>((folder + "\\report.bin").c_str()));
  // The dialog disables the window; the task-bar button's close still reaches it, through
  // the hidden application window.
  HWND application = nullptr;
  for (HWND w : TopLevelWindows(s.App->ProcessId(), false))
    if (ClassNameOf(w) == "VelmoraApplication") application = w;
  ASSERT_NE(application, nullptr);
  int closing = s.JournalSize();
  PostMessageA(application, WM_CLOSE, 0, 0);
  EXPECT_EQ(s.App->WaitExit(30000), 0) << s.JournalTail();
  EXPECT_GE(s.FindJournal("event get_download_handler .* handler=0", closing), 0) << s.JournalTail();
  EXPECT_EQ(s.FindJournal("received_data", closing), -1);
  int shutdown = s.FindJournal(" cef_shutdown$", closing);
  ASSERT_GE(shutdown, 0) << s.JournalTail();
  EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0) << s.JournalTail();
  EXPECT_TRUE(TempFilesIn(folder).empty());
  EXPECT_FALSE(FileExists(folder + "\\report.bin"));
}

}  // namespace
