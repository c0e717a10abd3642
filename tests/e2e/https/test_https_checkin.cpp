// The check-in over https through the real program: the exact request arrives through the
// TLS front, the service's warning is shown and an offered update is fetched over https; a
// certificate the program must not accept ends the check-in silently, with no box and nothing
// reaching the service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "uE2E.h"

namespace {

using namespace e2e;

const char* const KCheckInPath = "/admin/Public/appmakelogin";
const char* const KDownloadPath = "/download/new.exe";
const std::string KBase =
    std::string("https://") + VELMORA_E2E_HTTPS_HOST + ":" + std::to_string(VELMORA_E2E_PORT);

// The front's control file (see tls_peer.py) as a Windows path, with a suffix.
std::string ControlFile(const std::string& suffix = "") {
  const char* control = std::getenv("VELMORA_TLS_FRONT_CONTROL");
  if (!control) return "";
  std::string path = std::string("Z:") + control + suffix;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Names the certificate the TLS front shows from now on.
bool FrontShows(const std::string& peer) {
  return WriteFileBytes(ControlFile(), peer);
}

// How many connections the front has taken while showing that certificate.
int FrontConnections(const std::string& peer) {
  const std::string log = ReadFileBytes(ControlFile(".log"));  // one name a line, LF line ends
  int count = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    count += log.compare(at, end - at, peer) == 0;
    at = end + 1;
  }
  return count;
}

// Starts the program and waits until its window asked for the home page: the service's https
// base URL, which the stand-in engine cannot load (it speaks plain http only), so its load
// ends in an error page. The check-in does not depend on the page.
bool Launch(TSession& s) {
  if (s.Service.Port() == 0) return s.Why = "the service port is held by another program", false;
  if (!s.App->Start()) return s.Why = "the program did not start: " + s.App->StartError(), false;
  WaitUntil([&] { return (s.Main = s.App->MainWindow()) != nullptr || !s.App->Running(); }, 20000);
  if (!s.Main) return s.Why = "no main window; " + s.Fate(), false;
  if (s.WaitJournal("load_url main url=" + KBase + "/$", 0, 10000) < 0)
    return s.Why = "the home page was not asked for; " + s.Fate(), false;
  return true;
}

// For failure messages: the process's top-level windows, their classes and captions.
std::string WindowsOf(DWORD processId) {
  std::string out = "windows of the program:\n";
  for (HWND wnd : TopLevelWindows(processId, false))
    out += "  " + ClassNameOf(wnd) + " \"" + WindowText(wnd) + "\"" +
           (IsWindowVisible(wnd) ? " visible" : "") + "\n";
  return out;
}

class HttpsCheckIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMORA_TLS_FRONT_CONTROL")) GTEST_SKIP() << "run through tls_peer.py --front";
  }
  void TearDown() override { FrontShows("good"); }
};

TEST_F(HttpsCheckIn, WarningOverHttps) {
  ASSERT_TRUE(FrontShows("good"));
  const std::string info = "服务暂停使用";
  const std::string answer =
      R"({"status":-1,"info":")" + info + R"(","data":{"newver":"1.0","upgrade":false}})";
  TSession s;
  s.Service.Route(KCheckInPath,
                  [&](const TRequest&) { return TAnswer::Bytes(answer, "application/json;charset=utf-8"); });
  ASSERT_TRUE(Launch(s)) << s.Why;
  ASSERT_TRUE(s.Service.WaitForRequests(KCheckInPath, 1, 15000)) << s.Fate();
  const TRequest req = s.Service.RequestsFor(KCheckInPath).at(0);
  // The request as it left the program, inside the tunnel: the https URL's host and port.
  const size_t headEnd = req.Raw.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string body = req.Raw.substr(headEnd + 4);
  const std::vector<std::string> expected = {
      "POST /admin/Public/appmakelogin HTTP/1.0",
      std::string("Host: ") + VELMORA_E2E_HTTPS_HOST + ":" + std::to_string(VELMORA_E2E_PORT),
      "Keep-Alive: 300",
      "Connection: keep-alive",
      "User-Agent: Mozilla/4.0 (compatible; Velmora)",
      "Content-Type: application/json;charset=utf-8",
      "Content-Length: " + std::to_string(body.size()),
  };
  EXPECT_EQ(SplitLines(req.Raw.substr(0, headEnd)), expected);
  EXPECT_EQ(body.rfind("{\"apptype\":\"pc\",\"appos\":\"win7\",\"cpuid\":\"", 0), 0u) << body;

  HWND box = WaitMessageBox(s.App->ProcessId(), Ansi("警告"), 15000);
  ASSERT_NE(box, nullptr) << WindowsOf(s.App->ProcessId()) << s.Fate();
  EXPECT_EQ(MessageBoxText(box), Ansi(info.c_str()));
  ClickButton(box, IDOK);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 5000));
  EXPECT_EQ(s.Service.RequestsFor(KCheckInPath).size(), 1u);
  EXPECT_TRUE(s.App->Running());
}

// An update offered over https is fetched over https (through WinInet and the front); the file
// is no signed update, so it is not installed and nothing is shown.
TEST_F(HttpsCheckIn, UpdateOfferOverHttps) {
  ASSERT_TRUE(FrontShows("good"));
  const std::string answer =
      R"({"status":0,"info":"","data":{"newver":"2.0","upgrade":true,"downloadurl":")" + KBase +
      KDownloadPath + "\"}}";
  TSession s;
  s.Service.Route(KCheckInPath,
                  [&](const TRequest&) { return TAnswer::Bytes(answer, "application/json;charset=utf-8"); });
  s.Service.Route(KDownloadPath,
                  [](const TRequest&) { return TAnswer::Bytes("MZ", "application/octet-stream"); });
  ASSERT_TRUE(Launch(s)) << s.Why;
  ASSERT_TRUE(s.Service.WaitForRequests(KCheckInPath, 1, 15000)) << s.Fate();
  ASSERT_TRUE(s.Service.WaitForRequests(KDownloadPath, 1, 15000)) << s.Fate();
  const TRequest get = s.Service.RequestsFor(KDownloadPath).at(0);
  EXPECT_EQ(get.Method, "GET");
  EXPECT_EQ(get.Headers.count("host") ? get.Headers.at("host") : "",
            std::string(VELMORA_E2E_HTTPS_HOST) + ":" + std::to_string(VELMORA_E2E_PORT));
  HWND box = QuietMessageBox(s.App->ProcessId(), 5000);
  EXPECT_EQ(box, nullptr) << WindowText(box) << ": " << MessageBoxText(box);
  if (box) ClickButton(box, IDOK);
  EXPECT_TRUE(s.App->Running()) << s.Fate();
}

// The update download checks the certificate too: once the check-in has been answered the
// front shows an expired certificate, and the offered file never reaches the program.
TEST_F(HttpsCheckIn, UpdateDownloadRefusesABadCertificate) {
  ASSERT_TRUE(FrontShows("good"));
  const int expiredBefore = FrontConnections("expired");
  const std::string answer =
      R"({"status":0,"info":"","data":{"newver":"2.0","upgrade":true,"downloadurl":")" + KBase +
      KDownloadPath + "\"}}";
  TSession s;
  s.Service.Route(KCheckInPath, [&](const TRequest&) {
    FrontShows("expired");
    return TAnswer::Bytes(answer, "application/json;charset=utf-8");
  });
  s.Service.Route(KDownloadPath,
                  [](const TRequest&) { return TAnswer::Bytes("MZ", "application/octet-stream"); });
  ASSERT_TRUE(Launch(s)) << s.Why;
  ASSERT_TRUE(s.Service.WaitForRequests(KCheckInPath, 1, 15000));
  // The program did try: a connection reached the front while it showed the bad certificate.
  EXPECT_TRUE(WaitUntil([&] { return FrontConnections("expired") > expiredBefore; }, 15000));
  HWND box = QuietMessageBox(s.App->ProcessId(), 5000);
  EXPECT_EQ(box, nullptr) << WindowText(box) << ": " << MessageBoxText(box);
  if (box) ClickButton(box, IDOK);
  EXPECT_TRUE(s.Service.RequestsFor(KDownloadPath).empty());
  EXPECT_TRUE(s.App->Running());
}

TEST_F(HttpsCheckIn, RefusedCertificatesEndTheCheckInSilently) {
  for (const char* peer : {"expired", "wronghost", "selfsign"}) {
    SCOPED_TRACE(peer);
    ASSERT_TRUE(FrontShows(peer));
    const int before = FrontConnections(peer);
    TSession s;
    s.Service.Route(KCheckInPath, [](const TRequest&) {
      return TAnswer::Bytes(R"({"status":-1,"info":"must not show","data":{"upgrade":false}})",
                            "application/json;charset=utf-8");
    });
    ASSERT_TRUE(Launch(s)) << s.Why;
    // The check-in did reach the front, and went no further.
    EXPECT_TRUE(WaitUntil([&] { return FrontConnections(peer) > before; }, 15000));
    HWND box = QuietMessageBox(s.App->ProcessId(), 5000);
    EXPECT_EQ(box, nullptr) << WindowText(box) << ": " << MessageBoxText(box);
    if (box) ClickButton(box, IDOK);
    EXPECT_TRUE(s.Service.RequestsFor(KCheckInPath).empty());
    EXPECT_TRUE(s.App->Running());
    EXPECT_TRUE(IsWindow(s.Main));
  }
}

}  // namespace
