// Downloads and credentials in the stand-in engine: attachments and unknown types go to the
// program's download handler chunk by chunk as they arrive; 401 asks for credentials.
#include "uViewHarness.h"

using namespace velmora::test;

namespace {

void LoadUrl(cef_browser_t* browser, const std::string& url) {
  cef_frame_t* frame = browser->get_main_frame(browser);
  std::u16string u = U16(url);
  cef_string_t s = View(u);
  frame->load_url(frame, &s);
  frame->base.release(&frame->base);
}

TAnswer Attachment(const std::vector<std::string>& chunks, long long announced, HANDLE gate,
                   const std::string& type, const std::string& disposition) {
  TAnswer a;
  a.Head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(announced) +
           "\r\n";
  if (!disposition.empty()) a.Head += "Content-Disposition: " + disposition + "\r\n";
  a.Chunks = chunks;
  a.Gate = gate;
  return a;
}

}  // namespace

TEST_F(TBrowserTest, DownloadKindsAndSuggestedNames) {
  struct Case {
    const char* label;
    std::string type, disposition, path, expect;
  } cases[] = {
      {"attachment with a quoted name", "text/plain", "attachment; filename=\"report 1.txt\"", "/d1",
       "download mime=text/plain name=report 1.txt length=5"},
      {"type the view cannot show", "application/octet-stream", "", "/files/data.bin",
       "download mime=application/octet-stream name=data.bin length=5"},
      {"a name with a path keeps its last part", "application/zip", "attachment; filename=..\\..\\evil.zip",
       "/d3", "download mime=application/zip name=evil.zip length=5"},
  };
  for (const auto& c : cases) {
    FServer.Set(c.path, Attachment({"12345"}, 5, nullptr, c.type, c.disposition));
    auto download = std::make_shared<TTestDownload>();
    FClient.Download = download;
    size_t asked = FClient.Find("download").size();
    LoadUrl(FBrowser, FServer.Url(c.path));
    ASSERT_TRUE(PumpUntil([&] { return download->Completes == 1; })) << c.label;
    EXPECT_EQ(FClient.Find("download").size(), asked + 1) << c.label;
    EXPECT_EQ(FClient.Find("download").back(), c.expect) << c.label;
    EXPECT_EQ(download->Data, "12345") << c.label;
    PumpFor(50);
    EXPECT_EQ(download->Handler.Refs, 1) << c.label << ": the engine let go of the handler";
  }
  // Downloads leave the page as it was: no address change, and each load start has its end.
  EXPECT_TRUE(FClient.Find("address").empty());
  EXPECT_EQ(FClient.Find("load_start").size(), FClient.Find("load_end").size());
  EXPECT_EQ(JournalFind("event complete").size(), 3u);
}

TEST_F(TBrowserTest, DownloadIsStreamedAsTheBytesArrive) {
  HANDLE gate = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::string first(3000, 'a'), second(5000, 'b');
  FServer.Set("/big", Attachment({first, second}, 8000, gate, "application/octet-stream",
                                 "attachment; filename=big.bin"));
  auto download = std::make_shared<TTestDownload>();
  FClient.Download = download;
  LoadUrl(FBrowser, FServer.Url("/big"));
  // The first part reaches the handler while the server still holds the rest back.
  ASSERT_TRUE(PumpUntil([&] { return download->Data.size() == first.size(); }));
  EXPECT_EQ(download->Completes, 0);
  SetEvent(gate);
  ASSERT_TRUE(PumpUntil([&] { return download->Completes == 1; }));
  EXPECT_EQ(download->Data, first + second);
  EXPECT_GE(download->Chunks.size(), 2u);
  PumpFor(50);
  EXPECT_EQ(download->Handler.Refs, 1);
  CloseHandle(gate);
}

TEST_F(TBrowserTest, ACutOffDownloadEndsWithCompleteAStoppedOrRefusedOneWithout) {
  // Broken off: the server closes after 4 of 10 announced bytes. complete() says only that
  // the transfer ended, so the handler gets it here too, and must count the bytes itself.
  {
    TAnswer broken =
        Attachment({"1234"}, 10, nullptr, "application/octet-stream", "attachment; filename=b.bin");
    broken.CloseEarly = true;
    FServer.Set("/broken", broken);
    auto download = std::make_shared<TTestDownload>();
    FClient.Download = download;
    LoadUrl(FBrowser, FServer.Url("/broken"));
    ASSERT_TRUE(PumpUntil([&] { return download->Handler.Refs == 1 && !FClient.Find("download").empty(); }));
    PumpFor(200);
    EXPECT_EQ(download->Completes, 1);
    EXPECT_EQ(download->Data, "1234");
    EXPECT_EQ(JournalFind("event complete (transfer cut short after 4 of 10 bytes)").size(), 1u);
  }
  // Stopped by the handler: received_data answers 0 after the first part. As on the real
  // engine, one more received_data may still come, then complete(); nothing after that.
  {
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FServer.Set("/stopped", Attachment({"aaaa", "bbbb"}, 8, gate, "application/octet-stream", "attachment"));
    auto download = std::make_shared<TTestDownload>();
    download->StopAfter = 4;
    FClient.Download = download;
    LoadUrl(FBrowser, FServer.Url("/stopped"));
    ASSERT_TRUE(PumpUntil([&] { return download->Data.size() == 4; }));
    SetEvent(gate);
    ASSERT_TRUE(PumpUntil([&] { return download->Completes == 1; }));
    PumpFor(300);
    EXPECT_EQ(download->Data.substr(0, 4), "aaaa");
    EXPECT_LE(download->Chunks.size(), 2u) << "more than one chunk after the stop";
    EXPECT_EQ(download->Completes, 1);
    EXPECT_EQ(download->Handler.Refs, 1);
    CloseHandle(gate);
  }
  // Refused: the program answers 0 and gives no handler; nothing is delivered anywhere.
  {
    FServer.Set("/refused", Attachment({"xyz"}, 3, nullptr, "application/pdf", ""));
    auto download = std::make_shared<TTestDownload>();
    FClient.Download = download;
    FClient.DownloadResult = 0;
    size_t asked = FClient.Find("download").size();
    LoadUrl(FBrowser, FServer.Url("/refused"));
    ASSERT_TRUE(PumpUntil([&] { return FClient.Find("download").size() > asked; }));
    PumpFor(200);
    EXPECT_TRUE(download->Data.empty());
    EXPECT_EQ(download->Handler.Refs, 1);
  }
  EXPECT_EQ(JournalFind("event complete").size(), 2u);  // the cut-off one's and the stopped one's
}

TEST_F(TBrowserTest, APumpInsideACallbackRunsNoEngineWorkAndDataWaitsForTheAnswer) {
  // A program that pumps inside get_download_handler (as a save dialog there would): as
  // measured on the real engine, the engine runs none of its work meanwhile, so a zoom set
  // inside the callback takes effect only after it has returned. The whole body arrives
  // meanwhile and still reaches the handler afterwards, in order, and complete() once.
  FServer.Set("/dialog",
              Attachment({"hello ", "world"}, 11, nullptr, "application/octet-stream", "attachment"));
  auto download = std::make_shared<TTestDownload>();
  FClient.Download = download;
  size_t zoomedInside = 1;
  cef_browser_t* browser = FBrowser;
  FClient.OnDownloadAsked = [&zoomedInside, browser] {
    browser->set_zoom_level(browser, 2.0);
    PumpFor(300);
    zoomedInside = JournalFind("zoom level now=2").size();
  };
  LoadUrl(FBrowser, FServer.Url("/dialog"));
  ASSERT_TRUE(PumpUntil([&] { return download->Completes == 1; }));
  EXPECT_EQ(download->Data, "hello world");
  EXPECT_EQ(zoomedInside, 0u) << "engine work ran in a pump nested in the callback";
  EXPECT_TRUE(PumpUntil([&] { return JournalFind("zoom level now=2").size() == 1; }));
  EXPECT_EQ(JournalFind("cef_do_message_loop_work inside a callback: no engine work").size(), 1u);
}

TEST_F(TBrowserTest, UnauthorizedAsksForCredentialsAndShowsThe401PageWhenRefused) {
  FServer.Set("/secret", Html("<title>Denied</title><p>no entry</p>", 401,
                              "WWW-Authenticate: Basic realm=\"Vault\"\r\n"));
  LoadUrl(FBrowser, FServer.Url("/secret"));
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end").empty(); }));
  auto port = FServer.Url("").substr(FServer.Url("").rfind(':') + 1);
  EXPECT_EQ(FClient.Find("auth"),
            std::vector<std::string>{"auth host=127.0.0.1 port=" + port + " realm=Vault scheme=basic"});
  EXPECT_EQ(FClient.Find("load_end").back(), "load_end main 401 " + FServer.Url("/secret"));
  EXPECT_EQ(FClient.Find("title").back(), "title Denied");
  EXPECT_EQ(JournalFind("event get_auth_credentials result=0").size(), 1u);
  EXPECT_EQ(FServer.Hits("/secret"), 1);
}

TEST_F(TBrowserTest, GivenCredentialsAreSentOnce) {
  FServer.Set("/secret", Html("<title>Denied</title>", 401, "WWW-Authenticate: Basic realm=\"Vault\"\r\n"));
  FClient.AuthResult = 1;
  FClient.AuthUser = u"ann";
  FClient.AuthPassword = u"p@ss";
  LoadUrl(FBrowser, FServer.Url("/secret"));
  ASSERT_TRUE(PumpUntil([&] { return !FClient.Find("load_end").empty(); }));
  auto heads = FServer.RequestHeads();
  ASSERT_EQ(heads.size(), 2u);
  // "ann:p@ss" in Base64.
  EXPECT_NE(heads[1].find("Authorization: Basic YW5uOnBAc3M="), std::string::npos) << heads[1];
  // Still refused by the server: shown, not asked again.
  EXPECT_EQ(FClient.Find("auth").size(), 1u);
  EXPECT_EQ(FClient.Find("load_end").back(), "load_end main 401 " + FServer.Url("/secret"));
}

TEST_F(TBrowserTest, DownloadAnsweredWithoutAHandlerIsReadAndDropped) {
  // 1 means "download into the handler"; with none, the stand-in goes on reading and loses
  // the data, the least kind of what an engine may do, and says so.
  FServer.Set("/nohandler", Attachment({"abc", "def"}, 6, nullptr, "application/octet-stream", "attachment"));
  FClient.Download = nullptr;
  FClient.DownloadResult = 1;
  LoadUrl(FBrowser, FServer.Url("/nohandler"));
  ASSERT_TRUE(PumpUntil([&] { return !JournalFind("download without a handler ended").empty(); }));
  EXPECT_EQ(JournalFind("download without a handler: the data is read and dropped").size(), 1u);
  EXPECT_EQ(JournalFind("download without a handler ended, 6 bytes dropped").size(), 1u);
  EXPECT_TRUE(JournalFind("event complete").empty());
}
