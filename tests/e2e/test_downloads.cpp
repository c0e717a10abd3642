// End to end: a page's download saved through the real save dialog, answered as a user would,
// with progress in the status text; cancelling, overwriting, broken transfers and a target
// that cannot be written.
#include <gtest/gtest.h>

#include "uE2E.h"

using namespace e2e;

namespace {

constexpr size_t kSize = 1500000;

std::string AttachmentHead(size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(length) +
         "\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\nConnection: close\r\n\r\n";
}

// A message box of the process that is not the file dialog itself.
HWND WaitOtherBox(DWORD pid, DWORD timeoutMs) {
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

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = S.Dir.File("saved");
    CreateDirectoryA(Folder.c_str(), nullptr);
    Target = Folder + "\\report.bin";
  }

  // Starts the program on a page with a link to the download and clicks it; returns the
  // save dialog.
  HWND StartDownload(TRoute route) {
    S.Service.Route("/get", std::move(route));
    // The real engine tells nobody where it laid the link out: there the page starts the
    // download itself.
    const char* refresh = RealEngineLane() ? "<meta http-equiv=\"refresh\" content=\"0; url=/get\">" : "";
    if (!S.Launch(std::string("<html><head><title>Files</title>") + refresh +
                  "</head><body><a href=\"/get\">get it</a></body></html>"))
      return nullptr;
    if (!RealEngineLane()) {
      TLink link;
      if (!S.WaitLink("/get", link)) return nullptr;
      S.Click(link);
    }
    return WaitFileDialog(S.App->ProcessId(), 15000);
  }

  // Types the name and presses Save; answers the overwrite question when one comes.
  void Save(HWND dialog, const std::string& name, bool expectOverwriteQuestion) {
    HWND box = FileNameBox(dialog);
    SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ClickButton(dialog, IDOK);
    if (expectOverwriteQuestion) {
      HWND ask = WaitOtherBox(S.App->ProcessId(), 10000);
      ASSERT_NE(ask, nullptr) << "no question before overwriting";
      ClickButton(ask, IDYES);
    }
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000)) << "the dialog stays open";
  }

  TSession S;
  std::string Folder, Target;
};

TEST_F(Downloads, SavesTheAttachmentByteForByteWithProgress) {
  const std::string payload = Payload(kSize);
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND dialog = StartDownload([payload, gate](const TRequest&) {
    TAnswer a;
    a.Packets = {AttachmentHead(kSize) + payload.substr(0, 500), payload.substr(500, 700000),
                 payload.substr(700500)};
    a.BeforePacket = [gate](size_t i) {
      if (i == 1) WaitForSingleObject(gate, 30000);
    };
    a.HangMs = 1500;  // the connection stays open a moment after the last byte
    return a;
  });
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ControlText(FileNameBox(dialog)), "report.bin") << "the suggested name is proposed";

  // The engine is pumped inside the dialog's own loop.
  int at = S.JournalSize();
  EXPECT_TRUE(WaitUntil([&] { return S.CountJournal("cef_do_message_loop_work calls=", at) >= 2; }, 15000));
  ASSERT_TRUE(IsWindow(dialog));

  Save(dialog, Target, false);
  std::vector<std::string> seen;
  auto watch = [&] {
    std::string t = S.StatusText();
    if (seen.empty() || seen.back() != t) seen.push_back(t);
    return t;
  };
  EXPECT_TRUE(WaitUntil([&] { return watch() == "Downloading ... 0 Kb"; }, 10000)) << watch();
  SetEvent(gate);
  EXPECT_TRUE(WaitUntil([&] { return watch() == "Download complete"; }, 30000)) << watch();
  CloseHandle(gate);

  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), "Download complete");
  long last = -1;
  for (auto& t : seen) {
    long kb = 0;
    if (sscanf(t.c_str(), "Downloading ... %ld Kb", &kb) != 1) continue;
    EXPECT_GE(kb, last) << "progress goes forward";
    last = kb;
  }
  // The last progress text comes in the same pump turn as completion: the journal shows that
  // every byte went through received_data (1500000 / 1000 = 1500) before complete.
  EXPECT_GE(S.WaitJournal("event received_data bytes=500 result=500"), 0);
  int complete = S.WaitJournal("event complete");
  ASSERT_GE(complete, 0);
  long long delivered = 0;
  auto journal = S.App->Journal();
  for (int i = 0; i < complete; ++i) {
    long long bytes = 0, result = 0;
    auto p = journal[i].find("event received_data ");
    if (p != std::string::npos &&
        sscanf(journal[i].c_str() + p, "event received_data bytes=%lld result=%lld", &bytes, &result) == 2) {
      EXPECT_EQ(bytes, result) << "every chunk written whole";
      delivered += bytes;
    }
  }
  EXPECT_EQ(delivered, static_cast<long long>(kSize));
  EXPECT_EQ(S.FindJournal("received_data", complete), -1);
  std::string saved = ReadFileBytes(Target);
  EXPECT_EQ(saved.size(), kSize);
  EXPECT_TRUE(saved == payload) << "the file differs from what was sent";
  EXPECT_TRUE(TempFilesIn(Folder).empty());
}

TEST_F(Downloads, CancelLeavesNoFile) {
  HWND dialog = StartDownload([](const TRequest&) {
    TAnswer a;
    a.Packets = {AttachmentHead(kSize) + Payload(kSize)};
    return a;
  });
  ASSERT_NE(dialog, nullptr);
  SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Target.c_str()));
  // The handler was given at once (the dialog comes after the engine's call has returned),
  // never "download" without a handler.
  EXPECT_GE(S.FindJournal("event get_download_handler .* result=1 handler=1"), 0) << S.JournalTail();
  EXPECT_EQ(S.FindJournal("download without a handler"), -1);
  int cancelled = S.JournalSize();
  ClickButton(dialog, IDCANCEL);
  // The download is stopped at its next chunk (or was over already) and the engine ends it;
  // nothing is taken after the stop.
  if (S.FindJournal("event complete") < 0) {
    const int stopped = S.WaitJournal("event received_data bytes=\\d+ result=0", cancelled, 20000);
    EXPECT_GE(stopped, 0) << S.JournalTail();
    EXPECT_GE(S.WaitJournal("event complete", cancelled, 20000), 0) << S.JournalTail();
    if (stopped >= 0) {
      EXPECT_EQ(S.FindJournal("event received_data bytes=\\d+ result=[1-9]", stopped), -1) << S.JournalTail();
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return TempFilesIn(S.App->TempDir()).empty(); }, 10000));
  EXPECT_FALSE(FileExists(Target));
  EXPECT_TRUE(TempFilesIn(Folder).empty());
  EXPECT_TRUE(TempFilesIn(S.Dir.Path()).empty());
}

TEST_F(Downloads, AnExistingFileIsReplacedAfterAskingNotAppendedTo) {
  const std::string payload = Payload(kSize);
  ASSERT_TRUE(WriteFileBytes(Target, std::string(kSize + 300000, 'o')));
  HWND dialog = StartDownload([payload](const TRequest&) {
    TAnswer a;
    a.Packets = {AttachmentHead(kSize) + payload};
    return a;
  });
  ASSERT_NE(dialog, nullptr);
  Save(dialog, Target, true);
  EXPECT_TRUE(WaitUntil([&] { return S.StatusText() == "Download complete"; }, 30000)) << S.StatusText();
  std::string saved = ReadFileBytes(Target);
  EXPECT_EQ(saved.size(), kSize);
  EXPECT_TRUE(saved == payload);
  EXPECT_TRUE(TempFilesIn(Folder).empty());
}

TEST_F(Downloads, ABrokenTransferLeavesTheChosenNameUntouched) {
  const std::string payload = Payload(kSize);
  struct TCase {
    const char* What;
    bool Existing;
  } cases[] = {{"over an existing file", true}, {"to a new name", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Existing) {
      ASSERT_TRUE(WriteFileBytes(Target, "the old content"));
    }
    HWND dialog;
    // The transfer may end while the save dialog is still open: the engine's complete() comes
    // whenever it ends, and the program puts the data in place (or not) once a name is chosen.
    const int at = c.Existing ? 0 : S.JournalSize();
    if (c.Existing) {
      dialog = StartDownload([payload](const TRequest&) {
        TAnswer a;
        a.Packets = {AttachmentHead(kSize) + payload.substr(0, 400000)};  // then the connection closes
        return a;
      });
    } else {
      // A second download in the same program.
      TLink link;
      ASSERT_TRUE(S.WaitLink("/get", link));
      S.Click(link);
      dialog = WaitFileDialog(S.App->ProcessId(), 15000);
    }
    ASSERT_NE(dialog, nullptr);
    Save(dialog, Target, c.Existing);
    // The engine says only that the transfer ended; the program counts the bytes and tells.
    ASSERT_GE(
        S.WaitJournal("event complete \\(transfer cut short after 400000 of 1500000 bytes\\)", at, 20000), 0)
        << S.JournalTail();
    HWND told = WaitOtherBox(S.App->ProcessId(), 10000);
    ASSERT_NE(told, nullptr) << "the user is not told";
    EXPECT_EQ(MessageBoxText(told), "The download of \"" + Target +
                                        "\" was cut short after 400000 of 1500000 bytes; \"" + Target +
                                        "\" was left as it was.");
    if (c.Existing) {
      EXPECT_EQ(ReadFileBytes(Target), "the old content") << "replaced while the box is open";
    }
    ClickButton(told, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(told); }, 10000));
    if (c.Existing) {
      EXPECT_EQ(ReadFileBytes(Target), "the old content");
    } else {
      EXPECT_FALSE(FileExists(Target));
    }
    EXPECT_TRUE(TempFilesIn(Folder).empty());
    EXPECT_NE(S.StatusText(), "Download complete");
    if (c.Existing) {
      ASSERT_TRUE(DeleteFileA(Target.c_str()));
    }
  }
}

TEST_F(Downloads, AnUncreatableTargetIsReportedAndLeavesNothing) {
  // The chosen file is held open without sharing by another program.
  ASSERT_TRUE(WriteFileBytes(Target, "held open"));
  HANDLE held = CreateFileA(Target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HWND dialog = StartDownload([](const TRequest&) {
    TAnswer a;
    a.Packets = {AttachmentHead(kSize) + Payload(kSize)};
    return a;
  });
  ASSERT_NE(dialog, nullptr);
  HWND box = FileNameBox(dialog);
  SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Target.c_str()));
  ClickButton(dialog, IDOK);
  // The overwrite question first, then the program's own message.
  HWND ask = WaitOtherBox(S.App->ProcessId(), 10000);
  ASSERT_NE(ask, nullptr);
  ClickButton(ask, IDYES);
  HWND error = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (HWND w : TopLevelWindows(S.App->ProcessId(), true))
          if (ClassNameOf(w) == "#32770" && w != ask && !FileNameBox(w) &&
              MessageBoxText(w).rfind("Cannot create", 0) == 0)
            return (error = w) != nullptr;
        return false;
      },
      10000));
  EXPECT_EQ(MessageBoxText(error),
            "Cannot create file \"" + Target + "\". " + SystemMessage(ERROR_SHARING_VIOLATION));
  ClickButton(error, IDOK);
  // The download taken at once is stopped at its next chunk, or was over already.
  EXPECT_GE(S.WaitJournal("event complete", 0, 20000), 0) << S.JournalTail();
  EXPECT_TRUE(WaitUntil([&] { return TempFilesIn(S.App->TempDir()).empty(); }, 10000));
  CloseHandle(held);
  EXPECT_EQ(ReadFileBytes(Target), "held open");
  EXPECT_TRUE(TempFilesIn(Folder).empty());
  // The program goes on.
  EXPECT_TRUE(S.App->Running());
  EXPECT_EQ(WindowText(S.Main), "Files");
}

}  // namespace
