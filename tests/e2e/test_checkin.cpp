// The start-up check-in through the real Velmora.exe: the one request it sends, byte for
// byte, and what the user sees for each kind of answer from the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "uE2E.h"

#include <wincrypt.h>

namespace {

using namespace e2e;

// The path the program posts its check-in to. Each test routes the service's answer here and
// counts the requests that arrive on it.
const char* const KCheckInPath = "/admin/Public/appmakelogin";
const char* const KDownloadPath = "/download/new.exe";

// A plain-http download address on the service's loopback port. The upgrade cases put it into
// downloadurl, and the test answers it with 404, so the only observable effect is that the request
// arrives.
std::string DownloadUrl() {
  return "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + KDownloadPath;
}

// Seconds between two local times given as SYSTEMTIME.
double SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // FILETIME counts 100-nanosecond steps, so the 64-bit difference divided by 1e7 gives seconds.
  // For example, a login stamped 12:00:03 and seen at 12:00:04.500 gives 1.5.
  FILETIME fa, fb;
  SystemTimeToFileTime(&a, &fa);
  SystemTimeToFileTime(&b, &fb);
  // Joins the high and low 32-bit halves into one count so the two times can be subtracted.
  auto v = [](const FILETIME& f) {
    return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return static_cast<double>(v(fb) - v(fa)) / 1e7;
}

TEST(CheckIn, OneRequestAfterTheWindowWithTheExactBytes) {
  TSession s;
  s.Service.Route(KCheckInPath, [](const TRequest&) {
    return TAnswer::Bytes(R"({"status":0,"info":"","data":{"upgrade":false}})", "application/json");
  });
  // Taken before the launch, so the 1500 ms lower bound below spans the whole start-up plus the
  // program's delay.
  const DWORD started = GetTickCount();
  ASSERT_TRUE(s.Launch()) << s.Why;
  ASSERT_TRUE(s.Service.WaitForRequests(KCheckInPath, 1, 10000));
  // The local time just after the service saw the request. The body's logintime is measured
  // against it.
  SYSTEMTIME seen;
  GetLocalTime(&seen);
  const TRequest req = s.Service.RequestsFor(KCheckInPath).at(0);

  // About 1.5 s after the window's creation, which comes just before the home page request.
  const auto home = s.Service.RequestsFor("/");
  ASSERT_FALSE(home.empty());
  // The distance from the home page request to the check-in, in milliseconds. Accepting 1200 to
  // 2600 ms leaves slack around the expected 1.5 s delay.
  const long sinceHome = static_cast<long>(req.Tick - home.front().Tick);
  EXPECT_GE(static_cast<long>(req.Tick - started), 1500);
  EXPECT_GE(sinceHome, 1200);
  EXPECT_LE(sinceHome, 2600);
  // Writes the measured delay into the test report so it can be followed across runs without
  // failing the test.
  RecordProperty("checkin_after_home_ms", static_cast<int>(sinceHome));

  // Head and body, line for line, in one send.
  const size_t headEnd = req.Raw.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  // The body is everything after the blank line. Because Content-Length is computed from it, the
  // header must agree with the bytes actually sent.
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
  EXPECT_EQ(SplitLines(req.Raw.substr(0, headEnd)), expected);
  // One receive for head and body together shows the program wrote the whole request in one send.
  EXPECT_EQ(req.Recvs, 1);

  // The five members, in order.
  static const std::regex shape(
      R"re(^\{"apptype":"pc","appos":"win7","cpuid":"([0-9a-f]{64})","appver":"1\.0","logintime":"(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})"\}$)re");
  // Capture 1 is the cpuid; captures 2 to 7 are year, month, day, hour, minute and second.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(body, m, shape)) << body;
  const std::string cpuid = MachineIdHash();  // SHA-256 of the MachineGuid, lower-case hex
  ASSERT_EQ(cpuid.size(), 64u) << "the prefix has no MachineGuid";
  EXPECT_EQ(m[1].str(), cpuid);
  // Zero-initialised, so the milliseconds are 0 and the login time is the start of its second.
  SYSTEMTIME login{};
  login.wYear = static_cast<WORD>(std::stoi(m[2]));
  login.wMonth = static_cast<WORD>(std::stoi(m[3]));
  login.wDay = static_cast<WORD>(std::stoi(m[4]));
  login.wHour = static_cast<WORD>(std::stoi(m[5]));
  login.wMinute = static_cast<WORD>(std::stoi(m[6]));
  login.wSecond = static_cast<WORD>(std::stoi(m[7]));
  // The login time has whole seconds only. The range allows one second early and five late against
  // the time the request was seen.
  const double age = SecondsBetween(login, seen);
  EXPECT_GE(age, -1.0) << body;
  EXPECT_LE(age, 5.0) << body;

  // Nothing shown, no second request.
  EXPECT_EQ(QuietMessageBox(s.App->ProcessId(), 2500), nullptr);
  EXPECT_EQ(s.Service.RequestsFor(KCheckInPath).size(), 1u);
  EXPECT_TRUE(IsWindow(s.Main));
}

// Status is the HTTP status the service answers with, and Body is sent as is.
struct TAnswerCase {
  const char* Label;
  int Status;
  std::string Body;
  std::string Warning;  // the warning's text (ANSI), empty: no box at all
  bool Update;          // the download of the offered executable is requested
};

// The status goes in unquoted, so oversized numbers reach the program as numbers. An empty data
// leaves the member out: Json("-1","x","") gives {"status":-1,"info":"x"}.
std::string Json(const std::string& status, const std::string& info, const std::string& data) {
  std::string s = "{\"status\":" + status + ",\"info\":\"" + info + "\"";
  if (!data.empty()) s += ",\"data\":" + data;
  return s + "}";
}

TEST(CheckIn, Answers) {
  const std::string info = "服务暂停使用";  // UTF-8 on the wire
  const std::string noUpgrade = R"({"newver":"1.0","upgrade":false,"nowuse":true})";
  const std::string upgrade = R"({"newver":"2.0","upgrade":true,"downloadurl":")" + DownloadUrl() + "\"}";
  const std::string ansiInfo = Ansi("中文提示");  // not well-formed UTF-8: handed on raw
  // The two oversized statuses expect what their low 32 bits would give: 2147483648 shows a
  // warning like a negative status, and 4294967296 shows none, like 0. The HTTP 500 case expects
  // neither a box nor a download, although its body asks for both.
  const TAnswerCase cases[] = {
      {"negative status, info and data", 200, Json("-1", info, noUpgrade), Ansi(info.c_str()), false},
      {"negative status and info without data", 200, Json("-1", info, ""), "", false},
      {"upgrade offer", 200, Json("0", "", upgrade), "", true},
      {"negative status with an upgrade", 200, Json("-1", info, upgrade), Ansi(info.c_str()), true},
      {"HTTP 500 with a good body", 500, Json("-1", info, upgrade), "", false},
      {"text after the closing brace", 200, Json("-1", "tail", noUpgrade) + "}{ not json", "tail", false},
      {"status 2^31 wraps negative", 200, Json("2147483648", "wrapped", noUpgrade), "wrapped", false},
      {"status 2^32 keeps low bits 0", 200, Json("4294967296", "wrapped", noUpgrade), "", false},
      {"byte-order mark and CR LF", 200, "\xEF\xBB\xBF" + Json("-1", info, noUpgrade) + "\r\n",
       Ansi(info.c_str()), false},
      {"not UTF-8", 200, Json("-1", ansiInfo, noUpgrade), ansiInfo, false},
  };
  // Each case starts its own session, with a fresh program and service.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TSession s;
    s.Service.Route(KCheckInPath, [&c](const TRequest&) {
      return TAnswer::Bytes(c.Body, "application/json;charset=utf-8", c.Status);
    });
    // Answering the download with 404 means an offered update is only recorded, never installed.
    s.Service.Route(KDownloadPath, [](const TRequest&) { return TAnswer::Html("gone", 404); });
    ASSERT_TRUE(s.Launch()) << s.Why;
    ASSERT_TRUE(s.Service.WaitForRequests(KCheckInPath, 1, 10000));
    // The start of the 3 s window in which no download may be requested.
    const DWORD served = GetTickCount();
    const DWORD pid = s.App->ProcessId();
    if (!c.Warning.empty()) {
      HWND box = WaitMessageBox(pid, Ansi("警告"), 5000);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(MessageBoxText(box), c.Warning);
      ClickButton(box, IDOK);
      EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 5000));
    } else {
      // Nothing within 3 s of the answer.
      HWND box = QuietMessageBox(pid, 3000);
      EXPECT_EQ(box, nullptr) << WindowText(box) << ": " << MessageBoxText(box);
      if (box) ClickButton(box, IDOK);
    }
    if (c.Update) {
      EXPECT_TRUE(s.Service.WaitForRequests(KDownloadPath, 1, 5000));
    } else {
      // Sleeps only the rest of the 3 s since the answer. If the box check already took 1200 ms,
      // it pauses 1800; if it took longer than 3 s, max keeps the pause at 0.
      Pause(std::max<long>(0, 3000 - static_cast<long>(GetTickCount() - served)));
      EXPECT_TRUE(s.Service.RequestsFor(KDownloadPath).empty());
    }
    EXPECT_EQ(s.Service.RequestsFor(KCheckInPath).size(), 1u);
    EXPECT_TRUE(s.App->Running());
    EXPECT_TRUE(IsWindow(s.Main));
    // A last look, with no wait, that no box is left open for the process.
    EXPECT_EQ(WaitMessageBox(pid, "", 0), nullptr);
  }
}

}  // namespace
