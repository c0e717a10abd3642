// End to end against the stand-in's threads and download ends, as the real engine has them:
// page script that waits on the I/O thread while dcef:// loads run there, downloads whose
// transfer or final move fails, credentials asked on the I/O thread while the window closes,
// pages that keep loading while a box is open, and an engine that does not start. The page
// script and the credentials run on the real engine too; the held download and the alert need
// the stand-in's exact transfer steps and script lines, the failed start its fault.
#include <gtest/gtest.h>

#include "uE2E.h"

using namespace e2e;

namespace {

std::string AttachmentHead(size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(length) +
         "\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\nConnection: close\r\n\r\n";
}

// A message box of the process that is not a file dialog, optionally one whose text starts so.
HWND WaitBox(DWORD pid, DWORD timeoutMs, const std::string& textStart = "") {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : TopLevelWindows(pid, true))
          if (ClassNameOf(w) == "#32770" && !FileNameBox(w) && MessageBoxText(w).rfind(textStart, 0) == 0)
            return (found = w) != nullptr;
        return false;
      },
      timeoutMs);
  return found;
}

// A gate a service route waits at (on the service's thread) until the test opens it.
struct TGate {
  HANDLE Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~TGate() {
    SetEvent(Event);
    CloseHandle(Event);
  }
  void Open() const { SetEvent(Event); }
  void Wait() const { WaitForSingleObject(Event, Scaled(60000)); }
};

// Starts the program, then goes to a page of two frames: one whose page the service holds back
// at /slow until the gate opens, and the one at other. The frames come after the home page: the
// engine ends a page's own load only once every frame of it has.
bool LaunchThenTwoFrames(TSession& s, const TGate& slow, const std::string& title, const std::string& other) {
  s.Service.Route("/slow", [&slow](const TRequest&) {
    slow.Wait();
    return TAnswer::Html("<html><head><title>Slow</title></head><body>late</body></html>");
  });
  s.Service.Route("/frames", [title, other](const TRequest&) {
    return TAnswer::Html("<html><head><title>" + title +
                         "</title></head><body><iframe src=\"/slow\"></iframe>" + "<iframe src=\"" + other +
                         "\"></iframe></body></html>");
  });
  if (!s.Launch()) return false;
  s.Navigate("http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + "/frames");
  return true;
}

// Every run of the program against the stand-in shows its I/O thread at work.
void ExpectIoThreadAtWork(const TSession& s) {
  EXPECT_GT(s.CountJournal(R"(^\[T\d+ io\] )"), 0) << "no journal line of the engine's I/O thread";
}

class EngineThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = S.Dir.File("saved");
    CreateDirectoryA(Folder.c_str(), nullptr);
    Target = Folder + "\\report.bin";
  }
  // Types the name and presses Save; answers the overwrite question when one comes.
  void Save(HWND dialog, const std::string& name, bool expectOverwriteQuestion) {
    SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ClickButton(dialog, IDOK);
    if (expectOverwriteQuestion) {
      HWND ask = WaitBox(S.App->ProcessId(), 10000);
      ASSERT_NE(ask, nullptr) << "no question before overwriting";
      ClickButton(ask, IDYES);
    }
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000)) << "the dialog stays open";
  }
  // Two frames after the home page: one whose page the service holds back at `slow`, and one
  // whose answer is the download (a frame's download leaves the other frame loading).
  bool LaunchWithDownload(TRoute download, const TGate& slow) {
    S.Service.Route("/get", std::move(download));
    return LaunchThenTwoFrames(S, slow, "Files", "/get");
  }
  // With the box open, the held frame is let go and finishes loading: the engine is pumped
  // inside the box's loop, which the program marked for it.
  void ExpectPageLoadsWhileBoxIsOpen(HWND box, const TGate& slow, int since) {
    EXPECT_GE(S.FindJournal(R"(cef_set_osmodal_loop 1 depth=\d+$)", since), 0) << S.JournalTail();
    slow.Open();
    EXPECT_GE(S.WaitJournal("event on_load_end frame=sub status=200", since, 20000), 0) << S.JournalTail();
    EXPECT_TRUE(IsWindow(box)) << "the box closed by itself";
    int closing = S.JournalSize();
    ClickButton(box, IDOK);
    EXPECT_GE(S.WaitJournal(R"(cef_set_osmodal_loop 0 depth=\d+$)", closing, 10000), 0) << S.JournalTail();
  }
  TSession S;
  std::string Folder, Target;
};

TEST_F(EngineThreads, ScriptWaitingOnTheIoThreadWhileDcefLoadsRunThereDoesNotHang) {
  // dcef:// frames load while the page's script, in a loop, reads cookies and loads dcef://
  // and http:// synchronously: each of those blocks the main thread until the I/O thread has
  // done its part, which it can only if the scheme handler never waits for the main thread.
  // The page counts what its loads brought and shows it in its title; the stand-in, which
  // plays the script's steps rather than running it, says the same in its journal. The page
  // is itself a dcef:// page, so that its dcef:// loads are of its own origin (the real engine
  // makes none from an http page), and the service lets it read the http answer.
  TContentTypeKey type(".vmthreadspage", "text/html");
  ASSERT_TRUE(type.Ok());
  const std::string fixture = S.Dir.File("fixture");
  ASSERT_TRUE(CreateDirectoryA(fixture.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((fixture + "\\one").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((fixture + "\\two").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(fixture + "\\data.bin", std::string(1000, 'd')));
  ASSERT_TRUE(WriteFileBytes(fixture + "\\one\\a.txt", "a"));
  S.Service.Route("/data", [](const TRequest&) {
    return TAnswer::Html("twelve bytes", 200, "Access-Control-Allow-Origin: *\r\n");
  });
  const int runs = 15;
  const std::string page =
      "<html><head><title>Threads</title></head><body>"
      "<iframe src=\"" +
      DcefUrl(fixture + "\\one") +
      "/\"></iframe>"
      "<iframe src=\"" +
      DcefUrl(fixture + "\\two") +
      "/\"></iframe>"
      "<script>var dcef = 0, http = 0, cookies = 0;"
      " for (var i = 0; i < " +
      std::to_string(runs) +
      "; i++) {"
      " var c = document.cookie; if (typeof c == \"string\") cookies++;"
      " var x = new XMLHttpRequest();"
      " try { x.open(\"GET\", \"" +
      DcefUrl(fixture + "\\data.bin") +
      "\", false); x.send(); if (x.responseText.length == 1000) dcef++; } catch (e) {}"
      " x = new XMLHttpRequest();"
      " try { x.open(\"GET\", \"http://127.0.0.1:" +
      std::to_string(VELMORA_E2E_PORT) +
      "/data\", false); x.send(); if (x.responseText == \"twelve bytes\") http++; } catch (e) {} }"
      " document.title = \"done cookies=\" + cookies + \" dcef=\" + dcef + \" http=\" + http;"
      "</script></body></html>";
  const std::string pageFile = fixture + "\\threads.vmthreadspage";
  ASSERT_TRUE(WriteFileBytes(pageFile, page));
  ASSERT_TRUE(S.Launch()) << S.Why;
  S.Navigate(DcefUrl(pageFile));
  const std::string all = std::to_string(runs);
  if (RealEngineLane()) {
    ASSERT_GE(S.WaitJournal("event on_title_change title=done ", 0, 120000), 0) << S.Fate();
    EXPECT_GE(S.FindJournal("event on_title_change title=done cookies=" + all + " dcef=" + all +
                            " http=" + all + "$"),
              0)
        << S.JournalTail();
  } else {
    ASSERT_GE(S.WaitJournal("script done url=.* runs=" + all, 0, 120000), 0) << S.Fate();
    EXPECT_EQ(S.CountJournal("script document.cookie read ok=1$"), runs);
    EXPECT_EQ(S.CountJournal(R"(script sync load url=dcef://\S+data\.bin status=200 bytes=1000 complete=1$)"),
              runs);
    EXPECT_EQ(S.CountJournal(R"(script sync load url=http://\S+/data status=200 bytes=12 complete=1$)"),
              runs);
    // The program's request handler was asked for the cookie manager of each cookie read, on
    // the I/O thread (a call the adapter in front of the real engine does not journal).
    EXPECT_EQ(S.CountJournal(R"(^\[T\d+ io\] event get_cookie_manager result=0$)"), runs);
  }
  EXPECT_GE(S.WaitJournal("event on_load_end frame=sub status=200", 0, 20000), 0);
  // The handler answered on the I/O thread, and nothing waited out its time.
  EXPECT_GT(S.CountJournal(R"(^\[T\d+ io\] scheme read_response bytes=1000 )"), 0);
  // The program's request handler was asked on the I/O thread before each request.
  EXPECT_GT(S.CountJournal(R"(^\[T\d+ io\] event on_before_resource_load result=0$)"), 2 * runs);
  EXPECT_EQ(S.FindJournal(R"(\[error\])"), -1) << S.JournalTail();
  ExpectIoThreadAtWork(S);
  EXPECT_EQ(S.Exit(), 0) << S.Fate();
}

TEST_F(EngineThreads, ADownloadWhoseTargetIsHeldKeepsItsDataAndSaysWhere) {
  const size_t size = 300000;
  const std::string payload = Payload(size);
  ASSERT_TRUE(WriteFileBytes(Target, "the old content"));
  TGate slow, rest;
  ASSERT_TRUE(LaunchWithDownload(
      [&](const TRequest&) {
        TAnswer a;
        a.Packets = {AttachmentHead(size) + payload.substr(0, 1000), payload.substr(1000)};
        a.BeforePacket = [&rest](size_t) { rest.Wait(); };
        return a;
      },
      slow))
      << S.Why;
  HWND dialog = WaitFileDialog(S.App->ProcessId(), 15000);
  ASSERT_NE(dialog, nullptr);
  Save(dialog, Target, true);
  ASSERT_GE(S.WaitJournal("event received_data bytes=1000 ", 0, 20000), 0);
  // A viewer opens the chosen file (no delete sharing) before the download ends.
  HANDLE viewer =
      CreateFileA(Target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  int since = S.JournalSize();
  rest.Open();
  HWND box = WaitBox(S.App->ProcessId(), Scaled(20000), "The download could not be saved as");
  ASSERT_NE(box, nullptr) << S.JournalTail();
  const std::string text = MessageBoxText(box);
  const std::string mark = "It was kept as \"";
  const size_t at = text.find(mark);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string kept = text.substr(at + mark.size(), text.size() - at - mark.size() - 2);
  EXPECT_EQ(text.substr(text.size() - 2), "\".") << text;
  EXPECT_EQ(kept.rfind(Folder + "\\", 0), 0u) << kept;
  EXPECT_EQ(ReadFileBytes(kept), payload) << "the finished data was not kept";
  EXPECT_EQ(ReadFileBytes(Target), "the old content");
  // The box follows the engine's complete(), once it has returned: the page goes on loading
  // meanwhile.
  ExpectPageLoadsWhileBoxIsOpen(box, slow, since);
  CloseHandle(viewer);
  EXPECT_EQ(ReadFileBytes(kept), payload) << "the kept file went away";
  ExpectIoThreadAtWork(S);
}

TEST(EngineBoxes, PagesGoOnLoadingWhileEachKindOfBoxIsOpen) {
  // A session per case, each on the service's port.
  // The dialog and the boxes a download brings, which the engine's calls lead to: the save
  // dialog (get_download_handler), a transfer cut short (complete()) and a file that cannot
  // be created (the choice). None may open inside the engine's call, where the engine does
  // no work of its own: the page's other frame must finish loading while each is open.
  const size_t size = 200000;
  const std::string payload = Payload(size);
  struct TCase {
    const char* What;
    bool CutShort;
    const char* BoxStart;  // null: the save dialog itself
  } cases[] = {{"save dialog", true, nullptr},
               {"cut short", true, "The download of"},
               {"cannot create", false, "Cannot create file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSession s;
    TGate slow;
    const std::string folder = s.Dir.File("saved");
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string target = folder + "\\report.bin";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (!c.CutShort) {
      ASSERT_TRUE(WriteFileBytes(target, "held"));
      held = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    s.Service.Route("/get", [&](const TRequest&) {
      TAnswer a;
      a.Packets = {AttachmentHead(size) + payload.substr(0, c.CutShort ? 5000 : size)};
      return a;
    });
    ASSERT_TRUE(LaunchThenTwoFrames(s, slow, "Files", "/get")) << s.Why;
    HWND dialog = WaitFileDialog(s.App->ProcessId(), 15000);
    ASSERT_NE(dialog, nullptr);
    if (!c.BoxStart) {
      EXPECT_GE(s.FindJournal(R"(cef_set_osmodal_loop 1 depth=\d+$)"), 0) << s.JournalTail();
      slow.Open();
      EXPECT_GE(s.WaitJournal("event on_load_end frame=sub status=200", 0, 20000), 0) << s.JournalTail();
      EXPECT_TRUE(IsWindow(dialog));
      int closing = s.JournalSize();
      ClickButton(dialog, IDCANCEL);
      EXPECT_GE(s.WaitJournal(R"(cef_set_osmodal_loop 0 depth=\d+$)", closing, 10000), 0) << s.JournalTail();
      EXPECT_TRUE(s.App->Running());
      ExpectIoThreadAtWork(s);
      EXPECT_EQ(s.Exit(), 0) << s.Fate();
      continue;
    }
    SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
    int since = s.JournalSize();
    ClickButton(dialog, IDOK);
    if (!c.CutShort) {
      HWND ask = WaitBox(s.App->ProcessId(), 10000, "");
      ASSERT_NE(ask, nullptr);
      ClickButton(ask, IDYES);
    }
    HWND box = WaitBox(s.App->ProcessId(), Scaled(20000), c.BoxStart);
    ASSERT_NE(box, nullptr) << s.JournalTail();
    EXPECT_GE(s.FindJournal(R"(cef_set_osmodal_loop 1 depth=\d+$)", since), 0) << s.JournalTail();
    slow.Open();
    EXPECT_GE(s.WaitJournal("event on_load_end frame=sub status=200", since, 20000), 0) << s.JournalTail();
    EXPECT_TRUE(IsWindow(box));
    int closing = s.JournalSize();
    ClickButton(box, IDOK);
    EXPECT_GE(s.WaitJournal(R"(cef_set_osmodal_loop 0 depth=\d+$)", closing, 10000), 0) << s.JournalTail();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_TRUE(s.App->Running());
    ExpectIoThreadAtWork(s);
    // Each kind of box leaves the program free to end at once.
    EXPECT_EQ(s.Exit(), 0) << s.Fate();
  }
}

TEST(EngineBoxes, APageAlertIsTheEnginesOwnBoxAndTheWindowClosesCleanlyUnderIt) {
  // The program leaves script dialogs to the engine. As on the real engine, prompt() shows
  // nothing, and alert() opens a system box owned by the main window inside the pump call,
  // during which the engine does none of its own work: the other frame waits.
  TSession s;
  TGate slow;
  s.Service.Route("/alert", [](const TRequest&) {
    return TAnswer::Html(
        "<html><body><script>var n = prompt(\"your name?\"); alert(\"hello from the page\");</script>"
        "</body></html>");
  });
  ASSERT_TRUE(LaunchThenTwoFrames(s, slow, "Alert", "/alert")) << s.Why;
  HWND box = WaitBox(s.App->ProcessId(), Scaled(20000), "hello from the page");
  ASSERT_NE(box, nullptr) << s.JournalTail();
  EXPECT_EQ(GetWindow(box, GW_OWNER), s.Main);
  EXPECT_GE(s.FindJournal("script prompt text=your name\\? handled=0"), 0) << s.JournalTail();
  EXPECT_GE(s.FindJournal("script prompt returned null"), 0) << s.JournalTail();
  EXPECT_GE(s.FindJournal("script alert text=hello from the page handled=0"), 0) << s.JournalTail();
  const int open = s.FindJournal("script alert box open");
  ASSERT_GE(open, 0);
  slow.Open();
  Sleep(QuietScaled(1000));
  EXPECT_EQ(s.FindJournal("event on_load_end frame=sub status=200 url=.*/slow", open), -1)
      << "engine work inside the box";
  // The window closes under the box (the box disables it: the close comes as the update's
  // or the task bar's does, as a close message).
  const int closing = s.JournalSize();
  PostMessageA(s.Main, WM_CLOSE, 0, 0);
  EXPECT_EQ(s.App->WaitExit(Scaled(30000)), 0) << s.Fate();
  EXPECT_GE(s.FindJournal("script alert box closed", closing), 0) << s.JournalTail();
  const int shutdown = s.FindJournal(" cef_shutdown$", closing);
  ASSERT_GE(shutdown, 0) << s.JournalTail();
  EXPECT_GE(s.FindJournal(R"(\[ref\] none held)", shutdown), 0) << s.JournalTail();
  EXPECT_EQ(s.FindJournal(R"(\[error\])"), -1) << s.JournalTail();
}

TEST_F(EngineThreads, ALoginRequestWhileTheWindowClosesEndsCleanly) {
  // Frames that demand credentials are still arriving, each asking on the I/O thread, while
  // the window closes and the control cuts its link on the main thread.
  S.Service.Route("/auth*", [](const TRequest&) {
    Sleep(20);
    return TAnswer::Html("<html><body>denied</body></html>", 401,
                         "WWW-Authenticate: Basic realm=\"vendor\"\r\n");
  });
  std::string page = "<html><head><title>Login</title></head><body>";
  for (int i = 0; i < 30; ++i) page += "<iframe src=\"/auth" + std::to_string(i) + "\"></iframe>";
  page += "</body></html>";
  ASSERT_TRUE(S.Launch(page)) << S.Why;
  ASSERT_GE(S.WaitJournal(R"(^\[T\d+ io\] event get_auth_credentials result=0$)", 0, 20000), 0) << S.Fate();
  int closing = S.JournalSize();
  PostMessageA(S.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(S.App->WaitExit(Scaled(30000)), 0) << S.Fate();
  int shutdown = S.FindJournal(" cef_shutdown$", closing);
  ASSERT_GE(shutdown, 0) << S.JournalTail();
  EXPECT_GE(S.FindJournal(R"(\[ref\] none held)", shutdown), 0) << S.JournalTail();
  EXPECT_EQ(S.FindJournal(R"(event get_auth_credentials result=1)"), -1);
  EXPECT_EQ(S.FindJournal(R"(^\[T\d+ main\] event get_auth_credentials)"), -1) << "asked on the main thread";
  ExpectIoThreadAtWork(S);
}

TEST(EngineStart, AFailedEngineStartStopsWithAClearMessage) {
  TTempDir dir;
  TVelmora app(dir.Path());
  SetEnvironmentVariableA("VELMORA_ENGINE_FAIL_INITIALIZE", "1");
  const bool started = app.Start();
  SetEnvironmentVariableA("VELMORA_ENGINE_FAIL_INITIALIZE", nullptr);
  ASSERT_TRUE(started) << app.StartError();
  HWND box = WaitMessageBox(app.ProcessId(), "", Scaled(20000));
  ASSERT_NE(box, nullptr) << "no message";
  EXPECT_EQ(MessageBoxText(box), "The browser engine could not be started.");
  EXPECT_EQ(app.MainWindow(), nullptr) << "a main window despite the failed start";
  ClickButton(box, IDOK);
  EXPECT_EQ(app.WaitExit(Scaled(20000)), 1) << app.Fate();
  EXPECT_GE(app.FindJournal("cef_initialize .* failing on request result=0"), 0);
  // Nothing was registered with, or created by, the engine that did not start.
  EXPECT_EQ(app.FindJournal("cef_register_scheme_handler_factory"), -1);
  EXPECT_EQ(app.FindJournal("cef_browser_create"), -1);
  EXPECT_EQ(app.FindJournal("cef_do_message_loop_work"), -1);
}

}  // namespace
