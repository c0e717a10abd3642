// End to end: dcef:// URLs of a fixture directory loaded by the real Velmora.exe through the
// stand-in engine, observed through the engine's journal: what the handler answered, how many
// bytes the engine read, and on which threads the handler's operations ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

#include "uE2E.h"

using namespace e2e;

namespace {

// An extension of our own whose HKEY_CLASSES_ROOT key carries a "Content Type", so that the
// handler's registry lookup gives the engine a type it shows as a page (Wine's registry has
// no "Content Type" values of its own, which would turn every file into a download).
const char* const kPageExt = ".vmschemepage";

// The local path the handler derives from a DcefUrl: host letter, ":", then the path.
std::string HandlerPath(const std::string& windowsPath) {
  return std::string(1, static_cast<char>(tolower(static_cast<unsigned char>(windowsPath[0])))) +
         windowsPath.substr(1);
}

struct TLine {
  std::string Tid, Thread, Text;
};

TLine Parse(const std::string& line) {
  static const std::regex re(R"(^\[T(\d+) (\w+)\] (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, re)) return {};
  return {m[1], m[2], m[3]};
}

// What the journal says about one scheme load: the I/O thread that ran it and what the
// engine got from the handler on that thread.
struct TSchemeLoad {
  bool Found = false;
  std::string IoTid, IoThread;
  int ProcessResult = -1;
  int Status = 0;
  std::string Mime;
  long long Length = -2;
  long long BytesRead = 0;
  int Reads = 0;
  int ReadsFalse = 0;
};

TSchemeLoad SchemeLoad(const std::vector<std::string>& journal, const std::string& url, int startAt = 0) {
  // Loads interleave on the I/O thread while the handlers work on threads of their own, so the
  // engine names the URL on its header and read lines.
  static const std::regex headers(
      R"(^scheme get_response_headers status=(-?\d+) mime=(\S*) length=(-?\d+).* url=(\S*)$)");
  static const std::regex read(R"(^scheme read_response bytes=(-?\d+) result=(\d+) url=(\S*)$)");
  TSchemeLoad load;
  size_t i = static_cast<size_t>(std::max(startAt, 0));
  for (; i < journal.size(); ++i) {
    TLine l = Parse(journal[i]);
    if (l.Text == "scheme create dcef url=" + url) {
      load.Found = true;
      load.IoTid = l.Tid;
      load.IoThread = l.Thread;
      break;
    }
  }
  if (!load.Found) return load;
  bool processed = false;
  for (++i; i < journal.size(); ++i) {
    TLine l = Parse(journal[i]);
    if (l.Tid != load.IoTid) continue;
    std::smatch m;
    // process_request is called in the same step as create: the next answer on the thread.
    if (!processed && l.Text.rfind("scheme process_request result=", 0) == 0) {
      load.ProcessResult = std::stoi(l.Text.substr(30));
      processed = true;
    } else if (std::regex_search(l.Text, m, headers) && m[4] == url) {
      load.Status = std::stoi(m[1]);
      load.Mime = m[2];
      load.Length = std::stoll(m[3]);
    } else if (std::regex_search(l.Text, m, read) && m[3] == url) {
      ++load.Reads;
      load.BytesRead += std::stoll(m[1]);
      if (m[2] == "0") ++load.ReadsFalse;
      if (load.Length >= 0 && load.BytesRead >= load.Length) break;
    } else if (l.Text == "scheme create dcef url=" + url) {
      break;  // a later load of the same URL
    }
  }
  return load;
}

std::string MainTid(const std::vector<std::string>& journal) {
  for (auto& line : journal) {
    TLine l = Parse(line);
    if (l.Thread == "main") return l.Tid;
  }
  return "";
}

// The browser window: the engine's child window somewhere inside the main window.
HWND FindBrowserWindow(HWND parent) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassNameOf(child) == EngineViewClass()) return child;
    if (HWND inner = FindBrowserWindow(child)) return inner;
  }
  return nullptr;
}

// The program started against the local service, its home page loaded.
class TSchemeSession {
 public:
  TSchemeSession() : Fixture(Work.Path() + "\\fixture") {
    CreateDirectoryA(Fixture.c_str(), nullptr);
    CreateDirectoryA((Work.Path() + "\\app").c_str(), nullptr);
    App = std::make_unique<TVelmora>(Work.Path() + "\\app");
    Service.Start(VELMORA_E2E_PORT);
  }
  ~TSchemeSession() {
    if (App && App->Running()) {
      if (Main && IsWindow(Main)) PostMessageA(Main, WM_COMMAND, MAKEWPARAM(1002, 0), 0);  // Exit
      if (App->WaitExit(10000) < 0) App->Kill();
    }
    App.reset();
    Service.Stop();
  }

  // Says which step failed, with the end of the journal.
  bool Launch(const std::string& homePage) {
    Service.Route("/", [homePage](const TRequest&) { return TAnswer::Html(homePage); });
    if (!App->Start()) return Failed("the program did not start");
    Main = App->WaitMainWindow(20000);
    if (!Main) return Failed("no main window");
    WaitUntil([&] { return (Browser = FindBrowserWindow(Main)) != nullptr; }, 10000);
    if (!Browser) return Failed("no browser window");
    int at = App->WaitJournal(
        "load_url main url=http://127\\.0\\.0\\.1:" + std::to_string(VELMORA_E2E_PORT) + "/$", 10000);
    if (at < 0) return Failed("the home page was not asked for");
    if (App->WaitJournal("event on_load_end frame=main .*url=http://127\\.0\\.0\\.1:" +
                             std::to_string(VELMORA_E2E_PORT) + "/$",
                         10000, at) < 0)
      return Failed("the home page did not load");
    // Another program listening on the same port may have answered instead.
    if (Service.RequestsFor("/").empty())
      return Failed("the home page came from another service on the port");
    return true;
  }

  bool Failed(const std::string& what) const {
    std::string tail;
    auto journal = App->Journal();
    for (size_t i = journal.size() > 30 ? journal.size() - 30 : 0; i < journal.size(); ++i)
      tail += journal[i] + "\n";
    ADD_FAILURE() << what << "; journal ends with:\n" << tail;
    return false;
  }

  // The link to url as the engine laid it out.
  bool WaitLink(const std::string& url, TLink& link) const {
    return WaitUntil(
        [&] {
          for (auto& line : App->Journal()) {
            static const std::regex re(
                R"(layout link x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+) frame=\S+ url=(\S*))");
            std::smatch m;
            if (std::regex_search(line, m, re) && m[5] == url) {
              link.X = std::stoi(m[1]);
              link.Y = std::stoi(m[2]);
              link.W = std::stoi(m[3]);
              link.H = std::stoi(m[4]);
              link.Url = url;
              return true;
            }
          }
          return false;
        },
        10000, 30);
  }

  void Click(const TLink& link) const {
    PostMessageA(Browser, WM_MOUSEMOVE, 0, link.Center());
    PostMessageA(Browser, WM_LBUTTONDOWN, MK_LBUTTON, link.Center());
    PostMessageA(Browser, WM_LBUTTONUP, 0, link.Center());
  }

  // Waits for the engine to have read everything the handler announced for url.
  TSchemeLoad WaitLoaded(const std::string& url, DWORD timeoutMs = 20000) const {
    TSchemeLoad load;
    WaitUntil(
        [&] {
          load = SchemeLoad(App->Journal(), url);
          return load.ReadsFalse > 0 || (load.Length >= 0 && load.BytesRead >= load.Length);
        },
        timeoutMs, 30);
    return load;
  }

  TTempDir Work;
  std::string Fixture;
  TTestService Service;
  std::unique_ptr<TVelmora> App;
  HWND Main = nullptr;
  HWND Browser = nullptr;
};

std::string NotFoundPage(const std::string& path) {
  return "<html><head><meta http-equiv=\"content-type\" content=\"text/html; "
         "charset=UTF-8\"/></head><body><h1>" +
         path + "</h1><h2>not found</h2></body></html>";
}

std::string FixturePage(const std::string& title, const std::string& linkUrl, size_t padding) {
  return "<html><head><title>" + title + "</title></head><body><p>" + std::string(padding, 'x') +
         "</p><p><a href=\"" + linkUrl + "\">next fixture link</a></p></body></html>";
}

}  // namespace

// A file, a directory and a missing path, each in a frame of the home page: the handler's
// status, type and length reach the engine, the engine reads exactly the announced bytes, and
// the frame ends its load with that status.
TEST(SchemeEndToEnd, FileDirectoryAndMissingPathInFrames) {
  TContentTypeKey type(kPageExt, "text/html");
  ASSERT_TRUE(type.Ok());
  TSchemeSession s;
  // Larger than the engine's largest read (1 MiB), so the body takes several reads.
  const std::string page = FixturePage("Framed fixture", "dcef://c/nowhere", (1 << 20) + 100000);
  const std::string file = s.Fixture + "\\page" + kPageExt;
  ASSERT_TRUE(WriteFileBytes(file, page));
  ASSERT_TRUE(CreateDirectoryA((s.Fixture + "\\sub dir").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(s.Fixture + "\\sub dir\\a.txt", "a"));
  const std::string missing = s.Fixture + "\\missing" + kPageExt;

  struct TCase {
    std::string Name, Url;
    int Status;
    std::string Mime;
    long long Length;  // -1: not known beforehand (the listing page)
  } cases[] = {
      {"file", DcefUrl(file), 200, "text/html", static_cast<long long>(page.size())},
      {"directory", DcefUrl(s.Fixture + "\\sub dir") + "/", 200, "text/html", -1},
      {"missing", DcefUrl(missing), 404, "text/html",
       static_cast<long long>(NotFoundPage(HandlerPath(missing)).size())},
  };
  std::string home = "<html><head><title>Home</title></head><body>";
  for (auto& c : cases) home += "<iframe name=\"" + c.Name + "\" src=\"" + c.Url + "\"></iframe>";
  home += "</body></html>";
  ASSERT_TRUE(s.Launch(home));

  for (auto& c : cases) {
    SCOPED_TRACE(c.Name + " " + c.Url);
    TSchemeLoad load = s.WaitLoaded(c.Url);
    ASSERT_TRUE(load.Found || s.Failed("no load of " + c.Url));
    EXPECT_EQ(load.IoThread, "io");
    EXPECT_EQ(load.ProcessResult, 1);
    EXPECT_EQ(load.Status, c.Status);
    EXPECT_EQ(load.Mime, c.Mime);
    if (c.Length >= 0) {
      EXPECT_EQ(load.Length, c.Length);
    }
    EXPECT_GT(load.Length, 0);
    EXPECT_EQ(load.BytesRead, load.Length);
    EXPECT_EQ(load.ReadsFalse, 0);
    EXPECT_GE(s.App->WaitJournal(
                  "event on_load_end frame=\\S+ status=" + std::to_string(c.Status) +
                      " url=" + std::regex_replace(c.Url, std::regex(R"([.+?^$()\[\]{}|\\*])"), "\\$&") + "$",
                  10000),
              0);
  }
  // The file's body took more than one read; the listing is the template and its lines.
  EXPECT_GT(SchemeLoad(s.App->Journal(), cases[0].Url).Reads, 1);
  EXPECT_GT(SchemeLoad(s.App->Journal(), cases[1].Url).Length, 1000);

  // The engine called the handler on its one I/O thread; every signal of the three loads
  // came from the scheme's own file-work threads, which did the disk work meanwhile, never
  // from inside a call on the I/O thread nor from the main thread.
  auto journal = s.App->Journal();
  const std::string ioTid = SchemeLoad(journal, cases[0].Url).IoTid;
  const std::string mainTid = MainTid(journal);
  int headers = 0, bytes = 0;
  for (auto& line : journal) {
    TLine l = Parse(line);
    if (l.Text == "scheme headers_available" || l.Text == "scheme bytes_available") {
      EXPECT_EQ(l.Thread, "other") << line;
      EXPECT_NE(l.Tid, ioTid) << line;
      EXPECT_NE(l.Tid, mainTid) << line;
      ++(l.Text == "scheme headers_available" ? headers : bytes);
    }
  }
  EXPECT_EQ(headers, 3);
  // One with the headers each, and one for each time the file's reads had to be waited for.
  EXPECT_GE(bytes, 3);
}

// A user clicks a link to a fixture file: the main frame shows the file's own page (its title
// and its link come from the file's bytes), and the engine read the file's full length.
TEST(SchemeEndToEnd, ClickedLinkLoadsTheFileIntoTheMainFrame) {
  TContentTypeKey type(kPageExt, "text/html");
  ASSERT_TRUE(type.Ok());
  TSchemeSession s;
  const std::string file = s.Fixture + "\\clicked page" + kPageExt;
  const std::string nextUrl = DcefUrl(s.Fixture) + "/next-target-e2e";
  const std::string page = FixturePage("Clicked fixture 41", nextUrl, 5000);
  ASSERT_TRUE(WriteFileBytes(file, page));
  const std::string url = DcefUrl(file);
  ASSERT_TRUE(s.Launch("<html><head><title>Home</title></head><body><p><a href=\"" + url +
                       "\">the fixture</a></p></body></html>"));
  TLink link;
  ASSERT_TRUE(s.WaitLink(url, link));
  const int before = static_cast<int>(s.App->Journal().size());
  s.Click(link);

  ASSERT_GE(s.App->WaitJournal("event on_load_end frame=main status=200", 20000, before), 0);
  TSchemeLoad load = SchemeLoad(s.App->Journal(), url, before);
  ASSERT_TRUE(load.Found);
  EXPECT_EQ(load.Status, 200);
  EXPECT_EQ(load.Mime, "text/html");
  EXPECT_EQ(load.Length, static_cast<long long>(page.size()));
  EXPECT_EQ(load.BytesRead, load.Length);
  EXPECT_GE(s.App->FindJournal("event on_title_change title=Clicked fixture 41$", before), 0);
  TLink next;
  EXPECT_TRUE(s.WaitLink(nextUrl, next));
}

namespace {

// Holds a thread of the program (by the id the journal shows) and lets it go again; every
// hold still in place is released at destruction, so a failed check leaves nothing frozen.
class TThreadHold {
 public:
  explicit TThreadHold(const std::string& tid)
      : FThread(tid.empty() ? nullptr : OpenThread(THREAD_SUSPEND_RESUME, FALSE, std::stoul(tid))) {}
  ~TThreadHold() {
    while (FHeld > 0) Resume();
    if (FThread) CloseHandle(FThread);
  }
  bool Ok() const { return FThread != nullptr; }
  bool Hold() {
    if (SuspendThread(FThread) == static_cast<DWORD>(-1)) return false;
    ++FHeld;
    return true;
  }
  void Resume() {
    if (FHeld > 0 && ResumeThread(FThread) != static_cast<DWORD>(-1)) --FHeld;
  }

 private:
  HANDLE FThread;
  int FHeld = 0;
};

}  // namespace

// The handler's operations run on the engine's I/O thread and never wait for the main thread
// (whose page engine may be waiting for the I/O thread). The test holds the main thread from
// the moment the handler is made: the listing of some thousand entries is still built on a
// file-work thread, announced from there and read on the I/O thread meanwhile.
TEST(SchemeEndToEnd, HandlerOperationsRunOnTheIoThreadWhileTheMainThreadIsHeld) {
  TSchemeSession s;
  const std::string dir = s.Fixture + "\\many";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  const int entries = 3000;
  for (int i = 0; i < entries; ++i) {
    char name[32];
    snprintf(name, sizeof name, "\\entry-%05d.txt", i);
    HANDLE h = CreateFileA((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  const std::string url = DcefUrl(dir) + "/";
  ASSERT_TRUE(s.Launch("<html><head><title>Home</title></head><body><p><a href=\"" + url +
                       "\">many</a></p></body></html>"));
  TLink link;
  ASSERT_TRUE(s.WaitLink(url, link) || s.Failed("no link to " + url));
  const std::string mainTid = MainTid(s.App->Journal());
  TThreadHold mainThread(mainTid);
  ASSERT_TRUE(mainThread.Ok()) << "main thread " << mainTid;
  const int before = static_cast<int>(s.App->Journal().size());
  s.Click(link);

  // Let the main thread run in slices of about a millisecond until the I/O thread has made
  // the handler, and keep it held from there.
  int created = -1;
  for (DWORD start = GetTickCount(); created < 0 && GetTickCount() - start < 20000;) {
    ASSERT_TRUE(mainThread.Hold());
    auto journal = s.App->Journal();
    for (int i = before; i < static_cast<int>(journal.size()) && created < 0; ++i)
      if (Parse(journal[i]).Text == "scheme create dcef url=" + url) created = i;
    if (created >= 0) break;
    mainThread.Resume();
    Sleep(1);
  }
  ASSERT_GE(created, 0);
  auto journal = s.App->Journal();
  const std::string ioTid = Parse(journal[created]).Tid;
  EXPECT_EQ(Parse(journal[created]).Thread, "io");
  ASSERT_NE(ioTid, mainTid);

  // The main thread stays held while the whole answer is made and read.
  const std::string io = "^\\[T" + ioTid + " io\\] ";
  ASSERT_GE(s.App->WaitJournal("^\\[T\\d+ other\\] scheme headers_available$", 20000, created), 0);
  ASSERT_GE(s.App->WaitJournal(io + "scheme process_request result=1$", 10000, created), 0);
  ASSERT_GE(s.App->WaitJournal(io + "scheme get_response_headers status=200 mime=text/html length=", 10000,
                               created),
            0);
  ASSERT_GE(s.App->WaitJournal(io + "scheme read_response bytes=[1-9]", 10000, created), 0);
  mainThread.Resume();

  TSchemeLoad load = s.WaitLoaded(url);
  ASSERT_TRUE(load.Found);
  EXPECT_EQ(load.IoTid, ioTid);
  EXPECT_EQ(load.Status, 200);
  EXPECT_EQ(load.BytesRead, load.Length);
  // Every entry has its row: a listing of 3,000 names is far longer than the template.
  EXPECT_GT(load.Length, entries * 40LL);
  EXPECT_GE(s.App->WaitJournal("event on_load_end frame=main status=200", 20000, created), 0);
}

#ifdef VELMORA_E2E_LARGE_FOLDER
// A folder of 100,000 entries in a frame, an http page in the frame beside it: the listing is
// built on the scheme's own threads, so the http frame loads while it is being made instead of
// waiting behind it on the engine's one I/O thread, and the listing still arrives whole.
TEST(SchemeEndToEnd, HttpFrameLoadsBesideTheListingOfALargeFolder) {
  TSchemeSession s;
  const std::string folder = VELMORA_E2E_LARGE_FOLDER;
  ASSERT_NE(GetFileAttributesA((folder + "\\99999.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the folder is made by the test fixture e2e_large_folder";
  const std::string listingUrl = DcefUrl(folder) + "/";
  const std::string besideUrl = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + "/beside";
  s.Service.Route("/beside", [](const TRequest&) {
    return TAnswer::Html("<html><head><title>Beside</title></head><body>beside</body></html>");
  });
  // The frames come after the home page: the engine ends a page's own load only once every
  // frame of it has, and the large listing takes its time.
  s.Service.Route("/pair", [&](const TRequest&) {
    return TAnswer::Html("<html><head><title>Pair</title></head><body><iframe name=\"listing\" src=\"" +
                         listingUrl + "\"></iframe><iframe name=\"beside\" src=\"" + besideUrl +
                         "\"></iframe></body></html>");
  });
  ASSERT_TRUE(s.Launch("<html><head><title>Home</title></head><body>home</body></html>"));
  NavigateByAddressBox(s.Main, "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + "/pair");
  auto escaped = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.+?^$()\[\]{}|\\*])"), "\\$&");
  };
  const int besideEnd =
      s.App->WaitJournal("event on_load_end frame=\\S+ status=200 url=" + escaped(besideUrl) + "$", 60000);
  ASSERT_GE(besideEnd, 0) << "the http frame did not load";
  // The listing's headers were not out yet when the http frame had loaded: it did not wait.
  const int headers = s.App->WaitJournal("scheme get_response_headers status=200 mime=text/html", 600000);
  ASSERT_GE(headers, 0) << "the listing never came";
  EXPECT_GT(headers, besideEnd) << "the http frame waited for the listing";
  TSchemeLoad load = s.WaitLoaded(listingUrl, 600000);
  ASSERT_TRUE(load.Found);
  EXPECT_EQ(load.Status, 200);
  EXPECT_EQ(load.BytesRead, load.Length);
  EXPECT_GT(load.Length, 100000LL * 40) << "every entry has its row";
  EXPECT_GE(
      s.App->WaitJournal("event on_load_end frame=\\S+ status=200 url=" + escaped(listingUrl) + "$", 600000),
      0);
}
#endif

namespace {

// The ids of the scheme's file-work threads (threads of neither the program's main thread nor
// the engine's that signalled the engine), from the journal's lines at or after startAt.
std::set<std::string> SignallingThreads(const std::vector<std::string>& journal, int startAt = 0) {
  std::set<std::string> tids;
  for (size_t i = static_cast<size_t>(std::max(startAt, 0)); i < journal.size(); ++i) {
    TLine l = Parse(journal[i]);
    if (l.Thread == "other" && (l.Text == "scheme headers_available" || l.Text == "scheme bytes_available"))
      tids.insert(l.Tid);
  }
  return tids;
}

}  // namespace

// A listing held back on its file-work thread, as a slow drive would hold it, and an http page
// in the frame beside it: the engine's one I/O thread is not kept waiting, so the http frame
// loads and the window answers while the listing is held, and the listing arrives whole once
// let go. A first listing starts the file-work thread, which then waits for work; the test
// holds it there, so the next listing is queued for it and waits as long as the test likes.
// Small enough for either engine (the folder of 100,000 entries shows the same without a hold,
// on the stand-in).
TEST(SchemeEndToEnd, HttpFrameLoadsBesideAListingHeldBack) {
  TSession s;
  const std::string fixture = s.Dir.File("fixture");
  ASSERT_TRUE(CreateDirectoryA(fixture.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((fixture + "\\warm").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(fixture + "\\warm\\a.txt", "a"));
  const std::string held = fixture + "\\held";
  ASSERT_TRUE(CreateDirectoryA(held.c_str(), nullptr));
  const int entries = 50;
  for (int i = 0; i < entries; ++i) {
    char name[32];
    snprintf(name, sizeof name, "\\entry-%02d.txt", i);
    ASSERT_TRUE(WriteFileBytes(held + name, "x"));
  }
  const std::string warmUrl = DcefUrl(fixture + "\\warm") + "/";
  const std::string listingUrl = DcefUrl(held) + "/";
  const std::string base = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT);
  const std::string besideUrl = base + "/beside";
  s.Service.Route("/pair", [&](const TRequest&) {
    return TAnswer::Html("<html><head><title>Pair</title></head><body><iframe name=\"listing\" src=\"" +
                         listingUrl + "\"></iframe><iframe name=\"beside\" src=\"" + besideUrl +
                         "\"></iframe></body></html>");
  });
  s.Service.Route("/beside", [](const TRequest&) {
    return TAnswer::Html("<html><head><title>Beside</title></head><body>beside</body></html>");
  });
  ASSERT_TRUE(s.Launch("<html><head><title>Home</title></head><body><iframe src=\"" + warmUrl +
                       "\"></iframe></body></html>"))
      << s.Why;
  auto escaped = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.+?^$()\[\]{}|\\*])"), "\\$&");
  };
  ASSERT_GE(s.WaitJournal("event on_load_end frame=sub status=200 url=" + escaped(warmUrl) + "$", 0, 20000),
            0)
      << s.JournalTail();

  // Hold every file-work thread there is; each waits for work by now (a listing is one task).
  const std::set<std::string> workers = SignallingThreads(s.App->Journal());
  ASSERT_FALSE(workers.empty()) << "no file-work thread answered the first listing" << s.JournalTail();
  std::vector<std::unique_ptr<TThreadHold>> holds;
  for (const auto& tid : workers) {
    holds.push_back(std::make_unique<TThreadHold>(tid));
    ASSERT_TRUE(holds.back()->Ok() && holds.back()->Hold()) << "file-work thread " << tid;
  }

  const int before = s.JournalSize();
  s.Navigate(base + "/pair");
  const std::string io = R"(^\[T\d+ io\] )";
  const int created =
      s.WaitJournal(io + "scheme create dcef url=" + escaped(listingUrl) + "$", before, 20000);
  ASSERT_GE(created, 0) << s.JournalTail();
  EXPECT_GE(s.WaitJournal(io + "scheme process_request result=1$", created, 10000), 0) << s.JournalTail();
  // The http frame loads, and the window answers, while the listing is held.
  EXPECT_GE(
      s.WaitJournal("event on_load_end frame=\\S+ status=200 url=" + escaped(besideUrl) + "$", before, 30000),
      0)
      << "the http frame waited for the held listing" << s.JournalTail();
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutA(s.Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, Scaled(5000), &answer), 0)
      << "the window does not answer";
  EXPECT_EQ(s.FindJournal("scheme get_response_headers .*url=" + escaped(listingUrl) + "$", before), -1)
      << "the listing was not held";

  const int released = s.JournalSize();
  for (auto& h : holds) h->Resume();
  // The held thread made the listing once let go, and the engine read all of it.
  EXPECT_GE(s.WaitJournal(R"(^\[T\d+ other\] scheme headers_available$)", released, 20000), 0)
      << s.JournalTail();
  for (const auto& tid : SignallingThreads(s.App->Journal(), released))
    EXPECT_EQ(workers.count(tid), 1u) << "the listing was made by thread " << tid << ", not a held one";
  TSchemeLoad load;
  ASSERT_TRUE(WaitUntil(
      [&] {
        load = SchemeLoad(s.App->Journal(), listingUrl, before);
        return load.ReadsFalse > 0 || (load.Length >= 0 && load.BytesRead >= load.Length);
      },
      20000, 30))
      << s.JournalTail();
  EXPECT_EQ(load.IoThread, "io");
  EXPECT_EQ(load.Status, 200);
  EXPECT_EQ(load.BytesRead, load.Length);
  EXPECT_GT(load.Length, entries * 40LL) << "every entry has its row";
  EXPECT_GE(s.WaitJournal("event on_load_end frame=\\S+ status=200 url=" + escaped(listingUrl) + "$",
                          released, 20000),
            0)
      << s.JournalTail();
}
