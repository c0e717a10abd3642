// End to end with the shipped build: the i686 Velmora.exe and the i686 stand-in engine under
// 32-bit Wine. Everything is slower under emulation, so one program start goes
// through every path where the program and the engine call each other: start-up settings,
// pages and their events, the check-in, the dcef:// scheme, a download, the commands, and an
// orderly shut-down with no reference left over. A wrong calling convention or record layout
// shows up here as a crash (reported with its exception code) or as a wrong value.
#include <gtest/gtest.h>

#include <regex>

#include "uE2E.h"

using namespace e2e;

namespace {

// The address the program is expected to use for the test service, built from the build's port.
// Expected journal lines and status texts are compared against it.
const std::string kBase = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT);
// The check-in address: it is both routed and expected on the POST request line.
const char* const kCheckInPath = "/admin/Public/appmakelogin";

// Menu command identifiers of the program's main menu.
constexpr int kGetSource = 1010, kGetText = 1011, kZoomIn = 1013, kZoomOut = 1014, kZoomReset = 1015,
              kShowDevTools = 1016, kCloseDevTools = 1017, kHookDom = 1019;

// The body is inserted as it is, not escaped, so callers can pass markup. The title is what the
// main window's caption is expected to follow.
std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Only angle brackets are replaced, while ampersands and quotes stay as they are, so "a < b && c"
// becomes "a &lt; b && c". This matches what the source and text views are expected to show.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// A "Content Type" for an extension of our own in both registry views, so that the 32-bit
// program's lookup finds it whichever view its class keys come from.
class TContentTypeKey {
 public:
  // FOk starts true and is ANDed per view. Because of the short-circuit, a failure in the first
  // view skips the create in the second view, leaves key null and makes Ok() false.
  TContentTypeKey(const std::string& ext, const std::string& type) : FExt(ext) {
    FOk = true;
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      HKEY key = nullptr;
      FOk = FOk &&
            RegCreateKeyExA(HKEY_CLASSES_ROOT, ext.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                            &key, nullptr) == ERROR_SUCCESS &&
            RegSetValueExA(key, "Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()),
                           static_cast<DWORD>(type.size() + 1)) == ERROR_SUCCESS;
      // The key handle is closed for each view whether or not the value was written.
      if (key) RegCloseKey(key);
    }
  }
  // Both views are deleted regardless of FOk, and results are ignored. RegDeleteKeyExA removes
  // only a key that has no subkeys.
  ~TContentTypeKey() {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
      RegDeleteKeyExA(HKEY_CLASSES_ROOT, FExt.c_str(), view, 0);
  }
  bool Ok() const { return FOk; }

 private:
  std::string FExt;
  bool FOk = false;
};

// What the journal says about the scheme load of url that starts at or after startAt: the
// handler's answer and the bytes the engine read on the I/O thread that ran it.
struct TSchemeLoad {
  bool Found = false;
  int Status = 0;
  std::string Mime;
  // Stays -2 when no get_response_headers line belongs to the load, so "no headers seen" differs
  // from any length the pattern accepts, negative ones included.
  long long Length = -2;
  long long BytesRead = 0;
  bool Cancelled = false;
};

// Finds the first "scheme create dcef url=<url>" line at or after startAt and remembers its thread
// tag. It then counts only that thread's lines: headers set Status, Mime and Length, and reads add
// to BytesRead. It stops at a cancel, at the next create on that thread, or once BytesRead reaches
// a known Length. For example, Length 6100 with reads of 4096 and 2004 stops at 6100.
TSchemeLoad SchemeLoad(const std::vector<std::string>& journal, const std::string& url, int startAt) {
  // A journal line is "[T<digits> <word>] <text>". Group 1 is the thread number and group 2 the
  // text; lines of any other shape are skipped.
  static const std::regex line(R"(^\[T(\d+) \w+\] (.*)$)");
  static const std::regex headers(R"(^scheme get_response_headers status=(-?\d+) mime=(\S*) length=(-?\d+))");
  static const std::regex read(R"(^scheme read_response bytes=(-?\d+) result=\d+)");
  TSchemeLoad load;
  std::string tid;
  // A negative startAt is treated as 0.
  for (size_t i = static_cast<size_t>(std::max(startAt, 0)); i < journal.size(); ++i) {
    std::smatch l, m;
    if (!std::regex_match(journal[i], l, line)) continue;
    const std::string text = l[2];
    if (!load.Found) {
      // This is an exact comparison, so url must be spelled just as the program journals it.
      if (text == "scheme create dcef url=" + url) {
        load.Found = true;
        tid = l[1];
      }
      continue;
    }
    // Lines of other threads that interleave with this load are ignored.
    if (l[1] != tid) continue;
    if (std::regex_search(text, m, headers)) {
      load.Status = std::stoi(m[1]);
      load.Mime = m[2];
      load.Length = std::stoll(m[3]);
    } else if (std::regex_search(text, m, read)) {
      load.BytesRead += std::stoll(m[1]);
      // With Length unknown (negative), reading continues until a cancel, another create or the
      // journal's end.
      if (load.Length >= 0 && load.BytesRead >= load.Length) break;
    } else if (text == "scheme cancel") {
      load.Cancelled = true;
      break;
    } else if (text.rfind("scheme create", 0) == 0) {
      break;
    }
  }
  return load;
}

// Checks a stage can begin: the program still runs. A crash is reported with its exit code
// and the journal's end, not left to show as a later time-out.
#define ASSERT_ALIVE(s) ASSERT_TRUE((s).App->Running()) << (s).Fate()

// Each test gets its own session S, built before the test body runs and closed or killed when the
// fixture is destroyed.
class I686 : public ::testing::Test {
 protected:
  // The developer tools window: opened, its source box read, closed again.
  std::string DevToolsSource() {
    // The journal size is taken before the command, so the waits below match only lines written
    // after it.
    int at = S.JournalSize();
    S.Command(kShowDevTools);
    HWND tools = nullptr;
    // The predicate also ends the wait when the process has ended. tools then stays null, and the
    // failure carries the program's fate.
    WaitUntil(
        [&] {
          for (HWND w : TopLevelWindows(S.App->ProcessId(), true))
            if (ClassNameOf(w) == "VelmoraEngineDevTools") return (tools = w) != nullptr;
          return !S.App->Running();
        },
        10000);
    if (!tools) {
      ADD_FAILURE() << "no developer tools window; " << S.Fate();
      return {};
    }
    EXPECT_GE(S.WaitJournal("\\] show_dev_tools$", at), 0);
    // The first Edit descendant is taken as the source box. ControlText reads it through
    // WM_GETTEXT across processes.
    HWND box = FindDescendant(tools, "Edit");
    std::string text = box ? ControlText(box) : "<no source box>";
    // The window is closed again so that the next call opens and finds a fresh one. The wait below
    // accepts it being either destroyed or only hidden.
    S.Command(kCloseDevTools);
    EXPECT_GE(S.WaitJournal("\\] close_dev_tools$", at), 0) << S.Fate();
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(tools) || !IsWindowVisible(tools); }, 10000))
        << "the developer tools stay open";
    return text;
  }

  // Navigates through the address box and waits for the main frame's load to end.
  int Load(const std::string& url, const std::string& status = "200") {
    // Returns the journal size before the navigation, not the index of the load's end, so callers
    // can search the load's own lines from there.
    int at = S.JournalSize();
    S.Navigate(url);
    int end = S.WaitJournal("event on_load_end frame=main status=" + status, at);
    EXPECT_GE(end, 0) << url << "; " << S.Fate();
    return at;
  }

  TSession S;
};

TEST_F(I686, OneStartThroughEveryPathOfTheEngineInterface) {
  // The warning text travels as UTF-8 inside the JSON, and the message box must show it converted
  // to the ANSI code page.
  const std::string info = "服务暂停使用";
  // A check-in answer with status -1 is expected to produce exactly one warning box carrying info,
  // and no further check-in request.
  S.Service.Route(kCheckInPath, [info](const TRequest&) {
    return TAnswer::Bytes(R"({"status":-1,"info":")" + info + R"(","data":{"newver":"1.0","upgrade":false}})",
                          "application/json;charset=utf-8");
  });
  // The text holds raw angle brackets, ampersands and a quote, and the title is non-ASCII. The
  // caption, the source view and the text view are all checked against this page.
  const std::string nextPage = Page("首页 Next", "<p>a < b && c > d \"q\" 首页</p>");
  S.Service.Route("/next", [nextPage](const TRequest&) { return TAnswer::Html(nextPage); });
  // 300000 bytes that are the same on every run, compared byte for byte with the saved file. The
  // attachment header supplies the name the save dialog should propose.
  const std::string payload = Payload(300000);
  S.Service.Route("/get", [payload](const TRequest&) {
    return TAnswer::Bytes(payload, "application/octet-stream", 200,
                          "Content-Disposition: attachment; filename=\"report.bin\"\r\n");
  });
  // Measures from before the launch until the home page has loaded, and is recorded as a test
  // property.
  const DWORD started = GetTickCount();
  ASSERT_TRUE(S.Launch(Page("Home",
                            "<p>intro</p><div><a href=\"/target/page?x=1\">target</a></div>"
                            "<p><a href=\"/next\">next</a></p>")))
      << S.Why;
  RecordProperty("start_to_home_page_ms", static_cast<int>(GetTickCount() - started));

  {
    SCOPED_TRACE("start-up order and the settings the engine receives");
    auto journal = S.App->Journal();
    ASSERT_FALSE(journal.empty());
    int init = S.FindJournal("\\] cef_initialize ");
    int factory = S.FindJournal("\\] cef_register_scheme_handler_factory dcef ");
    int browser = S.FindJournal("\\] cef_browser_create_sync ");
    // Anchored with $, so only the load of the base "/" itself matches.
    int home = S.FindJournal("\\] load_url main url=" + kBase + "/$");
    // factory and home are not asserted, but a missing line (-1) still makes one of the order
    // checks below fail.
    ASSERT_GE(init, 0);
    ASSERT_GE(browser, 0);
    // The size fields of the settings records the program hands to the engine must be exactly
    // these numbers; a record laid out differently shows up as another value.
    EXPECT_TRUE(std::regex_search(
        journal[init], std::regex("\\] cef_initialize size=144 cache_path=cache log_severity=99$")))
        << journal[init];
    EXPECT_NE(journal[browser].find("cef_browser_create_sync settings_size=168 "), std::string::npos)
        << journal[browser];
    EXPECT_EQ(S.CountJournal("\\] cef_initialize "), 1);
    EXPECT_EQ(S.CountJournal("add_custom_scheme dcef standard=1 local=0 display_isolated=0"), 1);
    EXPECT_LT(init, factory);
    EXPECT_LT(factory, browser);
    EXPECT_LT(browser, home);
    EXPECT_EQ(WindowText(S.Main), "Home") << "the caption follows the home page's title";
  }

  {
    SCOPED_TRACE("the check-in request, byte for byte, and its warning");
    ASSERT_ALIVE(S);
    ASSERT_TRUE(S.Service.WaitForRequests(kCheckInPath, 1, 10000)) << S.Fate();
    const TRequest req = S.Service.RequestsFor(kCheckInPath).at(0);
    // The head ends at the first blank line and the body is everything after it. The expected
    // Content-Length is the body's actual size, so the header and the body must agree.
    const size_t headEnd = req.Raw.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string body = req.Raw.substr(headEnd + 4);
    const std::vector<std::string> expected = {
        "POST /admin/Public/appmakelogin HTTP/1.0",
        "Host: 127.0.0.1:" + std::to_string(VELMORA_E2E_PORT),
        "Keep-Alive: 300",
        "Connection: keep-alive",
        "User-Agent: Mozilla/4.0 (compatible; Velmora)",
        "Content-Type: application/json;charset=utf-8",
        "Content-Length: " + std::to_string(body.size()),
    };
    // The whole header vector is compared, so both order and any extra header count.
    EXPECT_EQ(SplitLines(req.Raw.substr(0, headEnd)), expected);
    static const std::regex shape(
        R"re(^\{"apptype":"pc","appos":"win7","cpuid":"([0-9a-f]{64})","appver":"1\.0","logintime":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"\}$)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, shape)) << body;
    const std::string cpuid = MachineIdHash();
    // An empty hash means the machine identifier cannot be compared at all, hence an assertion
    // rather than an expectation.
    ASSERT_EQ(cpuid.size(), 64u) << "the prefix has no MachineGuid";
    EXPECT_EQ(m[1].str(), cpuid);

    HWND box = WaitMessageBox(S.App->ProcessId(), Ansi("警告"), 10000);
    ASSERT_NE(box, nullptr) << S.Fate();
    EXPECT_EQ(MessageBoxText(box), Ansi(info.c_str()));
    ClickButton(box, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 10000));
    // Dismissing the warning must not have caused a second check-in.
    EXPECT_EQ(S.Service.RequestsFor(kCheckInPath).size(), 1u);
  }

  TLink target;
  {
    SCOPED_TRACE("a hovered link reaches the status text");
    ASSERT_ALIVE(S);
    ASSERT_TRUE(S.WaitLink("/target/page?x=1", target)) << S.Fate();
    // Pointing at the link's centre should show its address resolved against kBase in the status
    // text.
    S.MouseMove(target.X + target.W / 2, target.Y + target.H / 2);
    EXPECT_TRUE(WaitUntil([&] { return S.StatusText() == kBase + "/target/page?x=1"; }, 5000))
        << S.StatusText();
    // A point 200 px right of the link and 300 px below it is taken to be clear of every link,
    // which empties the status text.
    S.MouseMove(target.X + target.W + 200, target.Y + 300);
    EXPECT_TRUE(WaitUntil([&] { return S.StatusText().empty(); }, 5000)) << S.StatusText();
  }

  {
    SCOPED_TRACE("Hook DOM puts the element path in the caption");
    ASSERT_ALIVE(S);
    int at = S.JournalSize();
    // Hook DOM registers a mouseover listener on BODY. The caption then shows the path from the
    // document down to the hovered element.
    S.Command(kHookDom);
    ASSERT_GE(S.WaitJournal("add_event_listener node=BODY type=mouseover", at), 0) << S.Fate();
    S.MouseMove(target.X + target.W / 2, target.Y + target.H / 2);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(S.Main) == "<#document><HTML><BODY><DIV><A>"; }, 5000))
        << WindowText(S.Main);
    S.MouseMove(target.X + target.W + 200, target.Y + 300);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(S.Main) == "<#document><HTML><BODY>"; }, 5000))
        << WindowText(S.Main);
  }

  {
    SCOPED_TRACE("zoom in, out and reset");
    ASSERT_ALIVE(S);
    int at = S.JournalSize();
    // From level 0 the commands give 0.5, 1, 0.5 and then 0 after the reset, which is the sequence
    // expected below.
    for (int id : {kZoomIn, kZoomIn, kZoomOut, kZoomReset}) S.Command(id);
    ASSERT_TRUE(
        WaitUntil([&] { return S.CountJournal("set_zoom_level ", at) == 4 || !S.App->Running(); }, 5000));
    std::vector<std::string> levels;
    auto journal = S.App->Journal();
    for (size_t i = static_cast<size_t>(at); i < journal.size(); ++i)
      if (auto p = journal[i].find("set_zoom_level level="); p != std::string::npos)
        levels.push_back(journal[i].substr(p + 21));
    EXPECT_EQ(levels, (std::vector<std::string>{"0.5", "1", "0.5", "0"})) << S.Fate();
  }

  {
    SCOPED_TRACE("a followed link's title becomes the caption, in the ANSI code page");
    ASSERT_ALIVE(S);
    TLink next;
    ASSERT_TRUE(S.WaitLink("/next", next)) << S.Fate();
    S.Click(next);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(S.Main) == Ansi("首页 Next"); }, 10000))
        << WindowText(S.Main);
    // Searched from the journal's start, with the URL anchored so that only the load of /next
    // matches.
    ASSERT_GE(S.WaitJournal("event on_load_end frame=main status=200 url=" + kBase + "/next$"), 0)
        << S.Fate();
  }

  {
    SCOPED_TRACE("the source view, seen in the developer tools");
    ASSERT_ALIVE(S);
    int at = S.JournalSize();
    S.Command(kGetSource);
    // The source view is loaded as a string at a /getsource address on any host. Its load end is
    // looked for only after that line.
    int loaded = S.WaitJournal("load_string url=http://[^/ ]+/getsource frame=main", at);
    ASSERT_GE(loaded, 0) << S.Fate();
    ASSERT_GE(S.WaitJournal("event on_load_end frame=main", loaded), 0) << S.Fate();
    // The page as the program holds it (in ANSI) is wrapped in a pre element with only its angle
    // brackets escaped.
    EXPECT_EQ(DevToolsSource(),
              "<html><body>Source:<pre>" + Escaped(Ansi(nextPage.c_str())) + "</pre></body></html>");
  }

  {
    SCOPED_TRACE("the text view");
    ASSERT_ALIVE(S);
    // The source view replaced the page, so /next is loaded again before the text command.
    Load(kBase + "/next");
    ASSERT_TRUE(WaitUntil([&] { return WindowText(S.Main) == Ansi("首页 Next"); }, 10000))
        << WindowText(S.Main);
    int at = S.JournalSize();
    S.Command(kGetText);
    int loaded = S.WaitJournal("load_string url=http://[^/ ]+/gettext frame=main", at);
    ASSERT_GE(loaded, 0) << S.Fate();
    ASSERT_GE(S.WaitJournal("event on_load_end frame=main", loaded), 0) << S.Fate();
    const std::string shown = DevToolsSource();
    EXPECT_EQ(shown.rfind("<html><body>Text:<pre>", 0), 0u) << shown;
    // The text view keeps the page's text with angle brackets escaped and drops the tags.
    EXPECT_NE(shown.find(Ansi("a &lt; b && c &gt; d \"q\" 首页")), std::string::npos) << shown;
    EXPECT_EQ(shown.find("<p>"), std::string::npos) << shown;
  }

  {
    SCOPED_TRACE("a dcef:// file and directory listing");
    ASSERT_ALIVE(S);
    TContentTypeKey type(".vmi686page", "text/html");
    ASSERT_TRUE(type.Ok());
    // The space in the directory name has to come through DcefUrl's percent-encoding and back.
    const std::string dir = S.Dir.File("site dir");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    const std::string file = dir + "\\fixture.vmi686page";
    // Small enough for the developer tools' source box to be read back whole.
    const std::string bytes = Page("Fixture i686", "<p>" + std::string(6000, 'x') + "</p><p>file end</p>");
    ASSERT_TRUE(WriteFileBytes(file, bytes));
    ASSERT_TRUE(WriteFileBytes(dir + "\\other.txt", "other"));

    const std::string fileUrl = DcefUrl(file);
    // at marks where this navigation's journal lines begin, so SchemeLoad ignores earlier loads.
    int at = Load(fileUrl);
    TSchemeLoad load = SchemeLoad(S.App->Journal(), fileUrl, at);
    ASSERT_TRUE(load.Found) << S.Fate();
    EXPECT_EQ(load.Status, 200);
    EXPECT_EQ(load.Mime, "text/html");
    EXPECT_EQ(load.Length, static_cast<long long>(bytes.size()));
    EXPECT_EQ(load.BytesRead, load.Length);
    EXPECT_FALSE(load.Cancelled);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(S.Main) == "Fixture i686"; }, 10000)) << WindowText(S.Main);
    EXPECT_TRUE(DevToolsSource() == bytes) << "the page source is not the file's bytes";

    // The trailing slash asks for the directory listing, which must name both files.
    const std::string dirUrl = DcefUrl(dir) + "/";
    at = Load(dirUrl);
    load = SchemeLoad(S.App->Journal(), dirUrl, at);
    ASSERT_TRUE(load.Found) << S.Fate();
    EXPECT_EQ(load.Status, 200);
    EXPECT_EQ(load.Mime, "text/html");
    EXPECT_GT(load.Length, 1000);
    EXPECT_EQ(load.BytesRead, load.Length);
    const std::string listing = DevToolsSource();
    EXPECT_NE(listing.find("fixture.vmi686page"), std::string::npos) << listing.substr(0, 2000);
    EXPECT_NE(listing.find("other.txt"), std::string::npos) << listing.substr(0, 2000);
  }

  {
    SCOPED_TRACE("a download saved through the save dialog");
    ASSERT_ALIVE(S);
    const std::string target = S.Dir.File("saved.bin");
    int at = S.JournalSize();
    // The attachment header turns this navigation into a download, which opens the save dialog.
    S.Navigate(kBase + "/get");
    HWND dialog = WaitFileDialog(S.App->ProcessId(), 15000);
    ASSERT_NE(dialog, nullptr) << S.Fate();
    EXPECT_EQ(ControlText(FileNameBox(dialog)), "report.bin") << "the suggested name is proposed";
    // The full target path is put into the name box before OK, so the file lands in the test's
    // directory.
    SendMessageA(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
    ClickButton(dialog, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000)) << "the dialog stays open";
    // Allowed 30 s for the 300000 bytes; the wait also ends if the program dies.
    EXPECT_TRUE(WaitUntil([&] { return S.StatusText() == "Download complete" || !S.App->Running(); }, 30000))
        << S.StatusText() << "; " << S.Fate();
    EXPECT_GE(S.WaitJournal("event complete", at), 0);
    EXPECT_TRUE(ReadFileBytes(target) == payload) << "the saved file differs from what was sent";
  }

  {
    SCOPED_TRACE("closing the window shuts down in order with nothing held");
    ASSERT_ALIVE(S);
    // The window is closed as a user would close it, not through the Exit command, and the process
    // must end with code 0.
    PostMessageA(S.Main, WM_CLOSE, 0, 0);
    const int code = S.App->WaitExit(30000);
    EXPECT_EQ(code, 0) << S.Fate();
    // Expected order: the parent window closes before cef_shutdown, and the library is unloaded
    // after it. After shutdown the reference count reports none held, and no leak or error line
    // appears anywhere.
    int closing = S.FindJournal("parent_window_will_close");
    int shutdown = S.FindJournal("\\] cef_shutdown$");
    int unloaded = S.FindJournal("library unloaded");
    EXPECT_GE(closing, 0) << S.Fate();
    ASSERT_GE(shutdown, 0) << S.Fate();
    EXPECT_LT(closing, shutdown);
    EXPECT_GT(unloaded, shutdown);
    EXPECT_GE(S.FindJournal(R"(\[ref\] none held)", shutdown), 0) << S.Fate();
    EXPECT_EQ(S.FindJournal(R"(\[ref\] still held)"), -1) << S.Fate();
    EXPECT_EQ(S.FindJournal(R"(\[ref\] release never given)"), -1) << S.Fate();
    EXPECT_EQ(S.FindJournal(R"(\[error\])"), -1) << S.Fate();
  }
}

}  // namespace
