// The wrappers over the engine's browser, frame and DOM objects, and the download handler
// base, against the stand-in engine (part of the engine test run, which starts the engine).
#include <gtest/gtest.h>

#include <float.h>

#include <atomic>
#include <string>

#include "BrowserTestWindow.h"
#include "uCefDownloadHandler.h"
#include "uCefLib.h"

using namespace velmora;
using namespace velmora::test;

TEST(BrowserWrappers, FloatingPointExceptionsAreMaskedOnceTheEngineIsLoaded) {
  ASSERT_TRUE(BrowserEngineLoaded());
  EXPECT_EQ(_control87(0, 0) & _MCW_EM, static_cast<unsigned>(_MCW_EM));
}

TEST(BrowserWrappers, BrowserAndFrameOperationsReachTheEngine) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/second")));
  ICefBrowser b = w.Crm->Browser();
  ICefFrame main = b.GetMainFrame();
  ASSERT_TRUE(main);
  EXPECT_TRUE(main.IsMain());
  EXPECT_EQ(Utf8(main.GetUrl()), Utf8(Server().Url("/second")));
  EXPECT_FALSE(b.IsPopup());
  EXPECT_NE(main.GetSource().find(u"<title>Second</title>"), std::u16string::npos);
  EXPECT_NE(main.GetText().find(u"two"), std::u16string::npos);

  // History: back and forward follow the engine's answers.
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/frame")));
  EXPECT_TRUE(b.CanGoBack());
  EXPECT_FALSE(b.CanGoForward());
  w.Events.clear();
  b.GoBack();
  ASSERT_TRUE(w.WaitFor([](const TEvent& e) { return e.Kind == "end" && e.OwnBrowser && e.MainFrame; }));
  EXPECT_TRUE(b.CanGoForward());
  EXPECT_EQ(Utf8(b.GetMainFrame().GetUrl()), Utf8(Server().Url("/second")));

  // Each row: an operation and the journal line the engine writes for it.
  struct TRow {
    const char* Name;
    std::function<void()> Do;
    const char* Line;
  } rows[] = {
      {"execute script", [&] { main.ExecuteJavaScript(u"alert('x');", u"about:blank", 0); },
       "execute_java_script code=alert('x'); url=about:blank line=0"},
      {"print", [&] { main.Print(); }, "] print"},
      {"dev tools", [&] { b.ShowDevTools(); }, "show_dev_tools"},
      {"close dev tools", [&] { b.CloseDevTools(); }, "close_dev_tools"},
      {"load string", [&] { main.LoadString(u"<html><body>s</body></html>", u"http://v.example/getsource"); },
       "load_string url=http://v.example/getsource"},
  };
  for (const TRow& row : rows) {
    size_t before = TJournal::Count(row.Line);
    row.Do();
    EXPECT_TRUE(PumpUntil([&] { return TJournal::Count(row.Line) > before; }, 3000)) << row.Name;
  }

  // Zoom: the engine takes a new level later, on a following pump, and keeps it.
  b.SetZoomLevel(0.5);
  EXPECT_TRUE(PumpUntil([&] { return b.GetZoomLevel() == 0.5; }, 3000));
  b.SetZoomLevel(0);
  EXPECT_TRUE(PumpUntil([&] { return b.GetZoomLevel() == 0.0; }, 3000));
}

TEST(BrowserWrappers, DomVisitAndListenerSeeTheNodeUnderTheMouse) {
  TTestWindow w;
  ASSERT_TRUE(w.LoadAndWait(Server().Url("/")));
  std::string bodyName;
  int visits = 0;
  std::vector<std::string> paths;
  w.Crm->Browser().GetMainFrame().VisitDom([&](ICefDomDocument doc) {
    ++visits;
    ICefDomNode body = doc.GetBody();
    bodyName = Utf8(body.GetName());
    EXPECT_TRUE(doc.GetDocument());
    body.AddEventListener(u"mouseover", true, [&](ICefDomEvent ev) {
      EXPECT_EQ(ev.GetType(), u"mouseover");
      std::string path;
      for (ICefDomNode n = ev.GetTarget(); n; n = n.GetParent()) path = "<" + Utf8(n.GetName()) + ">" + path;
      paths.push_back(path);
    });
  });
  ASSERT_TRUE(PumpUntil([&] { return visits == 1; }, 5000)) << "the visitor was not called";
  EXPECT_EQ(bodyName, "BODY");
  std::string second = Utf8(Server().Url("/second"));
  int x = 0, y = 0;
  ASSERT_TRUE(PumpUntil([&] { return FindLink(second, x, y); }, 5000));
  PostMessageA(w.Crm->BrowserWindowHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  ASSERT_TRUE(PumpUntil([&] { return !paths.empty(); }, 5000)) << "the listener was not called";
  // From the root down to the link, each node in brackets.
  EXPECT_EQ(paths.back().rfind("<#document><HTML><BODY>", 0), 0u) << paths.back();
  EXPECT_NE(paths.back().find("<A>"), std::string::npos) << paths.back();
}

namespace {

// Keeps what the engine delivers (outside itself, since the engine decides when it goes) and
// counts itself, so the test sees when it is released.
struct TDownloadRecord {
  std::string Data;
  bool Completed = false;
  int Live = 0;
};

class TCountingDownload : public TCefDownloadHandlerOwn {
 public:
  explicit TCountingDownload(TDownloadRecord& record) : FRecord(record) { ++FRecord.Live; }
  ~TCountingDownload() override { --FRecord.Live; }

 protected:
  int ReceivedData(void* data, int size) override {
    FRecord.Data.append(static_cast<const char*>(data), static_cast<size_t>(size));
    return size;
  }
  void Complete() override { FRecord.Completed = true; }

 private:
  TDownloadRecord& FRecord;
};

}  // namespace

TEST(BrowserWrappers, DownloadHandlerReceivesTheDataThenCompleteThenIsReleased) {
  TTestWindow w;
  w.Crm->Handle();
  TDownloadRecord record;
  std::string offeredName;
  int64_t offeredLength = 0;
  w.Crm->OnGetDownloadHandler = [&](TCustomChromium*, const ICefBrowser&, const UString&,
                                    const UString& fileName, int64_t length, ICefDownloadHandler& handler,
                                    bool& Result) {
    offeredName = Utf8(fileName);
    offeredLength = length;
    handler = (new TCountingDownload(record))->AsHandler();
    Result = true;
  };
  w.Crm->Load(Server().Url("/file"));
  ASSERT_TRUE(PumpUntil([&] { return record.Completed; }, 10000));
  EXPECT_EQ(offeredName, "data.bin");
  EXPECT_EQ(offeredLength, 5000);
  EXPECT_EQ(record.Data.size(), 5000u);
  EXPECT_EQ(record.Data.substr(0, 3), "abc");
  // The engine lets go of the handler once the download is over.
  EXPECT_TRUE(PumpUntil([&] { return record.Live == 0; }, 5000));
}
