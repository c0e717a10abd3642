// The check-in and the update download from a network that lets nothing out but through a
// proxy: the user's settings name a proxy on loopback (proxy_peer.py's), for the system's
// WinHTTP settings, which the check-in follows, and for WinInet's, which the download follows.
// The real Velmora.exe, signed at test time, is offered an upgrade and swaps it in; the
// service sees both requests arrive through the proxy.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>

#include "uE2E.h"

namespace {

using namespace e2e;

const char* const KCheckInPath = "/admin/Public/appmakelogin";
const char* const KDownloadPath = "/download/new.exe";
const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One value under HKCU for the life of the object; the earlier value (or its absence) comes
// back afterwards.
class TUserValue {
 public:
  TUserValue(const std::string& key, const char* name, DWORD type, const std::string& data) : FName(name) {
    RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &FKey,
                    nullptr);
    DWORD size = 0;
    if (RegQueryValueExA(FKey, name, nullptr, &FOldType, nullptr, &size) == ERROR_SUCCESS) {
      FOld.resize(size);
      RegQueryValueExA(FKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(FOld.data()), &size);
      FHadOld = true;
    }
    RegSetValueExA(FKey, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
  }
  ~TUserValue() {
    if (FHadOld)
      RegSetValueExA(FKey, FName.c_str(), 0, FOldType, reinterpret_cast<const BYTE*>(FOld.data()),
                     static_cast<DWORD>(FOld.size()));
    else
      RegDeleteValueA(FKey, FName.c_str());
    RegCloseKey(FKey);
  }
  TUserValue(const TUserValue&) = delete;
  TUserValue& operator=(const TUserValue&) = delete;

 private:
  HKEY FKey = nullptr;
  std::string FName;
  std::string FOld;
  DWORD FOldType = REG_BINARY;
  bool FHadOld = false;
};

std::string Dword(DWORD v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// The connection settings record of the system's Internet options with a fixed proxy.
std::string ConnectionSettings(const std::string& proxy) {
  std::string record = Dword(0x46) + Dword(1) + Dword(1 | 2);
  record += Dword(static_cast<DWORD>(proxy.size())) + proxy;
  record += Dword(0) + Dword(0) + std::string(32, '\0');
  return record;
}

std::string ProxyPort() {
  const char* list = std::getenv("VELMORA_PROXIES");
  std::string rest = list ? list : "";
  const std::size_t at = rest.find("open=");
  if (at == std::string::npos) return {};
  return rest.substr(at + 5, rest.find(',', at) - at - 5);
}

TEST(ProxyUpdate, CheckInAndDownloadThroughTheProxy) {
  const std::string port = ProxyPort();
  ASSERT_FALSE(port.empty()) << "run through proxy_peer.py";
  const std::string proxy = "127.0.0.1:" + port;
  const std::string program = ReadFileBytes(std::string(VELMORA_E2E_SIGNED) + "\\good_a.exe");
  const std::string newVersion = ReadFileBytes(std::string(VELMORA_E2E_SIGNED) + "\\good_b.exe");
  ASSERT_FALSE(program.empty()) << "the signing fixture did not run";
  ASSERT_FALSE(newVersion.empty());

  // The user's settings: the same proxy for the system's two HTTP stacks.
  TUserValue winHttp(std::string(kInternetSettings) + "\\Connections", "DefaultConnectionSettings",
                     REG_BINARY, ConnectionSettings(proxy));
  TUserValue enable(kInternetSettings, "ProxyEnable", REG_DWORD, Dword(1));
  TUserValue server(kInternetSettings, "ProxyServer", REG_SZ, proxy + std::string(1, '\0'));

  TSession s;
  const std::string exe = s.App->ExePath();
  ASSERT_TRUE(WriteFileBytes(exe, program));
  const std::string downloadUrl = "http://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + KDownloadPath;
  s.Service.Route(KCheckInPath, [&](const TRequest&) {
    return TAnswer::Bytes(R"({"status":0,"info":"","data":{"newver":"2.0","upgrade":true,"nowuse":true,)"
                          R"("downloadurl":")" +
                              downloadUrl + "\"}}",
                          "application/json");
  });
  s.Service.Route(KDownloadPath,
                  [&](const TRequest&) { return TAnswer::Bytes(newVersion, "application/octet-stream"); });
  ASSERT_TRUE(s.Launch()) << s.Why;
  ASSERT_TRUE(s.Service.WaitForRequests(KDownloadPath, 1, 30000));
  HWND box = WaitMessageBox(s.App->ProcessId(), Ansi("提示"), 60000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), Ansi("升级完成，请重新打开软件！"));
  EXPECT_TRUE(ReadFileBytes(exe) == newVersion) << "Velmora.exe is not the new version";
  ClickButton(box, IDOK);

  // Both came through the proxy, which names itself in a Via line.
  for (const char* path : {KCheckInPath, KDownloadPath}) {
    SCOPED_TRACE(path);
    const auto requests = s.Service.RequestsFor(path);
    ASSERT_EQ(requests.size(), 1u);
    const auto via = requests[0].Headers.find("via");
    ASSERT_NE(via, requests[0].Headers.end()) << requests[0].Raw;
    EXPECT_NE(via->second.find("tinyproxy"), std::string::npos) << via->second;
  }
  // The check-in's body passed through unchanged.
  const std::string body = s.Service.RequestsFor(KCheckInPath)[0].Body;
  EXPECT_EQ(body.rfind("{\"apptype\":\"pc\",\"appos\":\"win7\",\"cpuid\":\"", 0), 0u) << body;
}

}  // namespace
