// The check-in from a network that lets nothing out but through a proxy: the user's proxy
// settings written where the system keeps them, read back through the system's calls, and the
// check-in's POST through real proxies on loopback (proxy_peer.py) to a service that refuses
// every connection but the proxy's.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "uNetFunc.h"
#include "uProxyResolver.h"
#include "uServiceTest.h"
#include "uTestServer.h"

namespace velmora::test {
namespace {

// The proxies that proxy_peer.py started: name → port, and "out" → their outgoing address.
std::map<std::string, std::string> Proxies() {
  std::map<std::string, std::string> out;
  const char* list = std::getenv("VELMORA_PROXIES");
  std::string rest = list ? list : "";
  while (!rest.empty()) {
    const std::string item = rest.substr(0, rest.find(','));
    rest = rest.find(',') == std::string::npos ? std::string() : rest.substr(rest.find(',') + 1);
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

const char kConnections[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The user's proxy settings as the system stores them (the connection settings record that the
// system's Internet options write), for the life of the object; the earlier record comes back
// afterwards.
class TUserProxySettings {
 public:
  explicit TUserProxySettings(const TProxySettings& s) {
    RegCreateKeyExA(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &FKey,
                    nullptr);
    DWORD size = 0;
    if (RegQueryValueExA(FKey, "DefaultConnectionSettings", nullptr, nullptr, nullptr, &size) ==
        ERROR_SUCCESS) {
      FOld.resize(size);
      RegQueryValueExA(FKey, "DefaultConnectionSettings", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(FOld.data()), &size);
      FHadOld = true;
    }
    std::string record;
    auto dword = [&](DWORD v) { record.append(reinterpret_cast<const char*>(&v), 4); };
    auto text = [&](const std::string& t) {
      dword(static_cast<DWORD>(t.size()));
      record += t;
    };
    dword(0x46);  // the record's version
    dword(1);     // its change counter
    dword(1 | (s.Proxy.empty() ? 0 : 2) | (s.AutoConfigUrl.empty() ? 0 : 4) | (s.AutoDetect ? 8 : 0));
    text(s.Proxy);
    text(s.Bypass);
    text(s.AutoConfigUrl);
    record.append(32, '\0');
    RegSetValueExA(FKey, "DefaultConnectionSettings", 0, REG_BINARY,
                   reinterpret_cast<const BYTE*>(record.data()), static_cast<DWORD>(record.size()));
  }
  ~TUserProxySettings() {
    if (FHadOld)
      RegSetValueExA(FKey, "DefaultConnectionSettings", 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(FOld.data()), static_cast<DWORD>(FOld.size()));
    else
      RegDeleteValueA(FKey, "DefaultConnectionSettings");
    RegCloseKey(FKey);
  }
  TUserProxySettings(const TUserProxySettings&) = delete;
  TUserProxySettings& operator=(const TUserProxySettings&) = delete;

 private:
  HKEY FKey = nullptr;
  std::string FOld;
  bool FHadOld = false;
};

TEST(SystemProxySettings, ReadBackAsTheUserSetThem) {
  const TProxySettings cases[] = {
      {false, "", "proxy.corp:3128", "*.corp;<local>"},
      {false, "", "http=web:80;https=tls:8443", ""},
      {false, "http://127.0.0.1:1/proxy.pac", "", ""},
      {true, "", "", ""},
      {false, "", "", ""},
  };
  for (const TProxySettings& c : cases) {
    SCOPED_TRACE(c.Proxy + " / " + c.AutoConfigUrl);
    TUserProxySettings set(c);
    TProxySettings got;
    ASSERT_TRUE(SystemProxySource()->ReadSettings(got));
    EXPECT_EQ(got.AutoDetect, c.AutoDetect);
    EXPECT_EQ(got.AutoConfigUrl, c.AutoConfigUrl);
    EXPECT_EQ(got.Proxy, c.Proxy);
    EXPECT_EQ(got.Bypass, c.Bypass);
  }
}

// The configuration script's verdict is given up when its time is over, however long its
// server takes: the check-in then goes on by the fixed settings.
TEST(SystemProxySettings, ScriptVerdictIsBoundedInTime) {
  TTestServer slow([](const TServedRequest&) {
    TServedAnswer a;
    a.DelayMs = 8000;
    a.Bytes = HttpAnswer(200, "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:1\"; }");
    return a;
  });
  const ULONGLONG started = GetTickCount64();
  const TAutoProxyAnswer answer =
      SystemProxySource()->AutoProxy("http://svc.example/x", false, slow.Url("/proxy.pac"), 1000);
  const ULONGLONG took = GetTickCount64() - started;
  EXPECT_EQ(answer.Kind, TAutoProxyAnswer::TKind::Failed);
  EXPECT_LT(took, 6000u);
  RecordProperty("ms", static_cast<int>(took));
}

class CheckInThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    FProxies = Proxies();
    if (FProxies.count("open") == 0 || FProxies.count("login") == 0)
      GTEST_FAIL() << "VELMORA_PROXIES names no proxies: run through proxy_peer.py";
  }
  std::string Proxy(const char* name) { return "127.0.0.1:" + FProxies[name]; }
  std::map<std::string, std::string> FProxies;
};

// A connection that the service resets at once: the client sees a failed send (500) or a reset
// before any answer (0), whichever comes first.
constexpr int kTurnedAway = -1;

const char kBody[] =
    "{\"apptype\":\"pc\",\"appos\":\"win7\",\"cpuid\":\"x\",\"appver\":\"1.0\",\"logintime\":\"t\"}";

// Each set-up of the user's settings, against a service that only the proxies reach.
TEST_F(CheckInThroughProxy, Matrix) {
  const std::string out = FProxies["out"];
  TTestServer service(
      [](const TServedRequest&) {
        TServedAnswer a;
        a.Bytes = HttpAnswer(200, "{\"status\":0,\"info\":\"\",\"data\":{\"upgrade\":false}}");
        return a;
      },
      out);
  // A service that anyone reaches, for the bypass: a proxy that is not there must not matter.
  TTestServer open([](const TServedRequest&) {
    TServedAnswer a;
    a.Bytes = HttpAnswer(200, "{}");
    return a;
  });
  const std::string pac =
      "function FindProxyForURL(url, host) {\n"
      "  if (shExpMatch(url, \"*/direct/*\")) return \"DIRECT\";\n"
      "  return \"PROXY " +
      Proxy("open") + "\";\n}\n";
  TTestServer pacServer([&](const TServedRequest&) {
    TServedAnswer a;
    a.Bytes = HttpAnswer(200, pac, -2, "Content-Type: application/x-ns-proxy-autoconfig\r\n");
    return a;
  });
  const std::string deadProxy = "127.0.0.1:" + std::to_string(UnusedPort());
  struct Case {
    const char* label;
    TProxySettings settings;
    std::string url;
    int code;
    bool reachedService;
  } cases[] = {
      {"no proxy set: the direct connection is refused",
       {},
       service.Url("/admin/Public/appmakelogin"),
       kTurnedAway,
       false},
      {"the proxy in the user's settings",
       {false, "", Proxy("open"), ""},
       service.Url("/admin/Public/appmakelogin"),
       200,
       true},
      {"a proxy for https only leaves http direct",
       {false, "", "https=" + Proxy("open"), ""},
       service.Url("/admin/Public/appmakelogin"),
       kTurnedAway,
       false},
      {"a configuration script names the proxy",
       {false, pacServer.Url("/proxy.pac"), "", ""},
       service.Url("/admin/Public/appmakelogin"),
       200,
       true},
      {"a configuration script that cannot be fetched: the fixed proxy",
       {false, "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/proxy.pac", Proxy("open"), ""},
       service.Url("/admin/Public/appmakelogin"),
       200,
       true},
      {"automatic discovery finds nothing: the fixed proxy",
       {true, "", Proxy("open"), ""},
       service.Url("/admin/Public/appmakelogin"),
       200,
       true},
      {"a proxy that is not there",
       {false, "", deadProxy, ""},
       open.Url("/admin/Public/appmakelogin"),
       500,
       false},
      {"the host in the bypass list goes direct",
       {false, "", deadProxy, "intranet;127.0.0.1"},
       open.Url("/admin/Public/appmakelogin"),
       200,
       false},
      {"a proxy that wants a login",
       {false, "", Proxy("login"), ""},
       service.Url("/admin/Public/appmakelogin"),
       407,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int hitsBefore = service.Hits("/admin/Public/appmakelogin");
    TUserProxySettings set(c.settings);
    AnsiString answer;
    const int32_t code = PostJson(c.url, kBody, answer, 10000);
    if (c.code == kTurnedAway) {
      EXPECT_TRUE(code == 0 || code == 500) << code;
    } else {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(service.Hits("/admin/Public/appmakelogin") - hitsBefore, c.reachedService ? 1 : 0);
    if (c.code == 200 && c.reachedService) {
      EXPECT_EQ(answer, "{\"status\":0,\"info\":\"\",\"data\":{\"upgrade\":false}}");
      // The proxy passes the body on byte for byte.
      EXPECT_EQ(service.Requests().back().Body, kBody);
    }
  }
  EXPECT_GE(service.Refused(), 2) << "the direct attempts reached the service's door and were turned away";
}

}  // namespace
}  // namespace velmora::test
