// End to end: the window closed while the engine still works: while a page download comes
// in, stalls, or while its save dialog is still open, and while pages still load. The engine
// stops on a fatal check when a browser is closed or shut down while a download runs, so the
// program must stop each download the way the engine allows and wait for its end before it
// closes anything; a stalled transfer, which the engine never ends, must not end the process
// on that check either. In every case the program ends with exit code 0, removes its
// temporary files and leaves the chosen name as it was: absent when it was new, its old
// content when the user chose to overwrite an existing file. The download starts from the
// address box, as a user starts one on either engine.
#include <gtest/gtest.h>

#include "uE2E.h"

using namespace e2e;

namespace {

const std::string kBase = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT);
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
    bool Stalled;  // the service holds the transfer: no data comes to answer a stop to
  } cases[] = {{"coming in, to a new name", false, false},
               {"coming in, over an existing file", true, false},
               {"stalled, to a new name", false, true},
               {"stalled, over an existing file", true, true}};
  for (const auto& c : cases) {
    // The engine does the same whatever the name; the real engine, slow to start, is spared
    // the cases that differ only in the program's own handling of an existing file.
    if (RealEngineLane() && c.Existing) continue;
    SCOPED_TRACE(c.What);
    auto gate = std::make_shared<TGate>();
    TSession s;
    std::string folder = s.Dir.File("saved");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string target = folder + "\\report.bin";
    if (c.Existing) {
      ASSERT_TRUE(WriteFileBytes(target, "the user's old content"));
    }

    // The service trickles small chunks far from the announced end: held after a few when
    // the transfer stalls, on and on (until the program stops reading) when it does not.
    const bool stalled = c.Stalled;
    s.Service.Route("/get", [gate, stalled](const TRequest&) {
      TAnswer a;
      a.Packets.push_back("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(kAnnounced) +
                          "\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\n"
                          "Connection: close\r\n\r\n" +
                          std::string(kChunk, 'a'));
      for (size_t i = 1; i < kAnnounced / kChunk; ++i) a.Packets.push_back(std::string(kChunk, 'b'));
      a.PauseMs = stalled ? 100 : 200;
      a.BeforePacket = [gate, stalled](size_t i) {
        if (stalled && i >= kTrickled) gate->Wait();
      };
      return a;
    });
    ASSERT_TRUE(s.Launch()) << s.Why;
    s.Navigate(kBase + "/get");
    HWND dialog = WaitFileDialog(s.App->ProcessId(), 15000);
    ASSERT_NE(dialog, nullptr);
    SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
    ClickButton(dialog, IDOK);
    if (c.Existing) {
      HWND ask = WaitQuestion(s.App->ProcessId(), 10000);
      ASSERT_NE(ask, nullptr) << "no question before overwriting";
      ClickButton(ask, IDYES);
    }
    // The chunks so far are in the temporary file beside the chosen name.
    std::string progress = "Downloading ... " + std::to_string(kTrickled * kChunk / 1000) + " Kb";
    if (c.Stalled)
      ASSERT_TRUE(WaitUntil([&] { return s.StatusText() == progress; }, 20000)) << s.StatusText();
    else
      ASSERT_TRUE(WaitUntil([&] { return s.StatusText().rfind("Downloading ... ", 0) == 0; }, 20000))
          << s.StatusText();
    ASSERT_TRUE(WaitUntil([&] { return TempFilesIn(folder).size() == 1; }, 10000))
        << "the download writes beside the chosen name";
    ASSERT_EQ(s.FindJournal("event complete"), -1);

    // The user closes the window with its close box.
    int closing = s.JournalSize();
    PostMessageA(s.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    int code = s.App->WaitExit(Scaled(30000));
    gate->Open();
    EXPECT_EQ(code, 0) << s.Fate();
    EXPECT_EQ(s.FindJournal(R"(\[fatal\])"), -1) << s.JournalTail();
    EXPECT_EQ(s.FindJournal(R"(\[ref\] still held)", closing), -1) << s.JournalTail();
    const int shutdown = s.FindJournal(" cef_shutdown$", closing);
    if (c.Stalled) {
      // Nothing came to answer a stop to: the engine is neither closed nor shut down.
      EXPECT_EQ(shutdown, -1) << s.JournalTail();
      EXPECT_EQ(s.FindJournal("event on_before_close", closing), -1) << s.JournalTail();
    } else {
      // Stopped at the next chunk, ended by the engine, and only then closed.
      const int stopped = s.FindJournal("event received_data bytes=\\d+ result=0", closing);
      EXPECT_GE(stopped, 0) << s.JournalTail();
      const int complete = s.FindJournal("event complete", closing);
      EXPECT_GT(complete, stopped) << s.JournalTail();
      ASSERT_GT(shutdown, complete) << s.JournalTail();
      EXPECT_GT(s.FindJournal("event on_before_close", closing), complete) << s.JournalTail();
      EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0) << s.JournalTail();
    }
    EXPECT_TRUE(TempFilesIn(folder).empty()) << "a temporary file is left";
    EXPECT_TRUE(TempFilesIn(s.App->TempDir()).empty()) << "a temporary file is left";
    if (c.Existing)
      EXPECT_EQ(ReadFileBytes(target), "the user's old content");
    else
      EXPECT_FALSE(FileExists(target));
  }
}

TEST(ExitDuringDownload, ClosingWhileTheSaveDialogIsOpenKeepsNoFile) {
  // The data is all in (complete() has come) or still coming while the user has not chosen.
  struct TCase {
    const char* What;
    bool AllIn;
  } cases[] = {{"the transfer over", true}, {"the transfer still coming", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSession s;
    std::string folder = s.Dir.File("saved");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const bool allIn = c.AllIn;
    s.Service.Route("/get", [allIn](const TRequest&) {
      TAnswer a;
      const size_t length = allIn ? 4000 : kAnnounced;
      a.Packets.push_back(
          "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
          std::to_string(length) +
          "\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\nConnection: close\r\n\r\n" +
          std::string(allIn ? length : kChunk, 'c'));
      if (!allIn) {
        for (size_t i = 1; i < length / kChunk; ++i) a.Packets.push_back(std::string(kChunk, 'd'));
        a.PauseMs = 200;
      }
      return a;
    });
    ASSERT_TRUE(s.Launch()) << s.Why;
    s.Navigate(kBase + "/get");
    HWND dialog = WaitFileDialog(s.App->ProcessId(), 15000);
    ASSERT_NE(dialog, nullptr);
    // The handler was given at once; the data waits in the program's temporary folder.
    EXPECT_GE(s.FindJournal("event get_download_handler .* result=1 handler=1"), 0) << s.JournalTail();
    if (c.AllIn) {
      ASSERT_GE(s.WaitJournal("event complete", 0, 20000), 0) << s.JournalTail();
    } else {
      ASSERT_GE(s.WaitJournal("event received_data bytes=", 0, 20000), 0) << s.JournalTail();
    }
    EXPECT_EQ(TempFilesIn(s.App->TempDir()).size(), 1u);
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
    EXPECT_EQ(s.App->WaitExit(Scaled(30000)), 0) << s.Fate();
    EXPECT_EQ(s.FindJournal(R"(\[fatal\])"), -1) << s.JournalTail();
    int shutdown = s.FindJournal(" cef_shutdown$", closing);
    ASSERT_GE(shutdown, 0) << s.JournalTail();
    if (!c.AllIn) {
      EXPECT_GE(s.FindJournal("event received_data bytes=\\d+ result=0", closing), 0) << s.JournalTail();
      EXPECT_LT(s.FindJournal("event complete", closing), shutdown) << s.JournalTail();
    }
    EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0) << s.JournalTail();
    EXPECT_TRUE(TempFilesIn(folder).empty());
    EXPECT_TRUE(TempFilesIn(s.App->TempDir()).empty());
    EXPECT_FALSE(FileExists(folder + "\\report.bin"));
  }
}

}  // namespace

namespace {

// A file of `size` bytes that costs no disk: a hole.
bool MakeSparseFile(const std::string& path, LONGLONG size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = size;
  const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

}  // namespace

// The window closed while a page still loads: a sub-frame's http page that the service holds
// after its first bytes, and a sub-frame's dcef:// file far too large to be read by then. The
// engine tells the program on_before_close first and ends those loads after it (their
// on_load_end, and two cancel() calls for the scheme handler); the program, already without
// its window and browser, takes them without harm and shuts down with nothing held.
TEST(ExitDuringLoad, ClosingTheWindowWhilePagesLoadEndsCleanly) {
  auto gate = std::make_shared<TGate>();
  TSession s;
  TContentTypeKey type(".vmexitpage", "text/html");
  ASSERT_TRUE(type.Ok());
  const std::string big = s.Dir.File("big.vmexitpage");
  ASSERT_TRUE(MakeSparseFile(big, 1LL << 30));
  const std::string bigUrl = DcefUrl(big);
  s.Service.Route("/slow", [gate](const TRequest&) {
    TAnswer a;
    a.Packets.push_back(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n"
        "<html><head><title>Slow</title></head><body>" +
        std::string(4000, 'x'));
    a.Packets.push_back(std::string(95900, 'x'));
    a.BeforePacket = [gate](size_t) { gate->Wait(); };
    return a;
  });
  s.Service.Route("/frames", [bigUrl](const TRequest&) {
    return TAnswer::Html(
        "<html><head><title>Frames</title></head><body><iframe src=\"/slow\"></iframe>"
        "<iframe src=\"" +
        bigUrl + "\"></iframe></body></html>");
  });
  ASSERT_TRUE(s.Launch()) << s.Why;
  // A page whose frames are still loading, opened from the address box: the real engine ends
  // a page's own load only after its frames'.
  const int opened = s.JournalSize();
  s.Navigate(kBase + "/frames");
  // Both loads are under way: the page's answer has begun, the file's reads have begun, and
  // the engine has told the program that each frame loads.
  ASSERT_TRUE(s.Service.WaitForRequests("/slow", 1, 20000));
  const int created = s.WaitJournal("scheme create dcef url=" + bigUrl + "$", opened, 20000);
  ASSERT_GE(created, 0) << s.JournalTail();
  ASSERT_GE(s.WaitJournal("scheme read_response bytes=[1-9]", created, 20000), 0) << s.JournalTail();
  for (const std::string& url : {kBase + "/slow", bigUrl})
    ASSERT_GE(s.WaitJournal("event on_load_start frame=sub url=" + url + "$", opened, 20000), 0)
        << s.JournalTail();

  const int closing = s.JournalSize();
  ASSERT_EQ(s.FindJournal("event on_load_end frame=sub", opened), -1) << "a frame finished before the close\n"
                                                                      << s.JournalTail();
  PostMessageA(s.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
  const int code = s.App->WaitExit(Scaled(30000));
  gate->Open();
  EXPECT_EQ(code, 0) << s.Fate();
  EXPECT_EQ(s.FindJournal(R"(\[fatal\]|\[error\])"), -1) << s.JournalTail();
  const int beforeClose = s.FindJournal("event on_before_close", closing);
  ASSERT_GE(beforeClose, 0) << s.JournalTail();
  const int shutdown = s.FindJournal(" cef_shutdown$", closing);
  ASSERT_GE(shutdown, 0) << s.JournalTail();
  EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0) << s.JournalTail();
  // What the engine did after on_before_close, which the program had to survive: both
  // frames' loads ended, and the file's handler was cancelled twice.
  EXPECT_EQ(s.CountJournal("event on_load_end frame=sub status=200", beforeClose), 2) << s.JournalTail();
  EXPECT_EQ(s.CountJournal("scheme cancel$", beforeClose), 2) << s.JournalTail();
  // The page's own load ends last, after both of its frames', as on every load of the engine.
  const int firstSub = s.FindJournal("event on_load_end frame=sub status=200", beforeClose);
  const int secondSub = s.FindJournal("event on_load_end frame=sub status=200", firstSub + 1);
  const int page = s.FindJournal("event on_load_end frame=main status=200", beforeClose);
  ASSERT_GE(page, 0) << "the page's load did not end" << s.JournalTail();
  EXPECT_GT(page, secondSub) << s.JournalTail();
}
