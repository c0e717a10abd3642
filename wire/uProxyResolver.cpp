// WinHTTP's view of the user's proxy settings (the same settings the system's browser shows),
// and its discovery (WPAD) and configuration-script engine.
#include "uProxyResolver.h"

#ifdef _WIN32

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "uDeferredLibs.h"

namespace velmora {

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), count);
  return out;
}

// Takes a string that WinHTTP allocated, and frees it.
std::string TakeNarrow(LPWSTR text) {
  if (!text) return {};
  std::string out;
  const int count = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (count > 1) {
    out.resize(static_cast<std::size_t>(count));
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), count, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(count - 1));
  }
  GlobalFree(text);
  return out;
}

// A WinHTTP handle, closed on destruction.
struct TInternetHandle {
  HINTERNET Handle = nullptr;
  explicit TInternetHandle(HINTERNET h) : Handle(h) {}
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  ~TInternetHandle() {
    if (Handle) WinHttpCloseHandle(Handle);
  }
};

// Runs discovery and the script; blocking, with WinHTTP's own time-outs for the fetches.
TAutoProxyAnswer AskWinHttp(const std::wstring& url, bool detect, const std::wstring& configUrl,
                            std::int32_t timeoutMs) {
  TAutoProxyAnswer answer;
  TInternetHandle session(WinHttpOpen(L"Mozilla/4.0 (compatible; Velmora)", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.Handle) return answer;
  const int limit = timeoutMs > 0 ? timeoutMs : 1;
  WinHttpSetTimeouts(session.Handle, limit, limit, limit, limit);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!configUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = configUrl.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  // The script is fetched without the user's login first; only a server that asks for it
  // gets it (the documented order).
  BOOL ok = WinHttpGetProxyForUrl(session.Handle, url.c_str(), &options, &info);
  if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    ok = WinHttpGetProxyForUrl(session.Handle, url.c_str(), &options, &info);
  }
  if (!ok) return answer;
  const std::string proxy = TakeNarrow(info.lpszProxy);
  TakeNarrow(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty()) {
    answer.Kind = TAutoProxyAnswer::TKind::Named;
    answer.Proxy = proxy;
  } else {
    answer.Kind = TAutoProxyAnswer::TKind::Direct;
  }
  return answer;
}

class TWinHttpProxySource : public TProxySource {
 public:
  bool ReadSettings(TProxySettings& settings) override {
    // WinHTTP is loaded on first use; without it the settings cannot be read (no proxy).
    if (!LoadDeferredLibrary("winhttp.dll")) return false;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
    settings.AutoDetect = config.fAutoDetect != FALSE;
    settings.AutoConfigUrl = TakeNarrow(config.lpszAutoConfigUrl);
    settings.Proxy = TakeNarrow(config.lpszProxy);
    settings.Bypass = TakeNarrow(config.lpszProxyBypass);
    return true;
  }

  TAutoProxyAnswer AutoProxy(const std::string& url, bool detect, const std::string& configUrl,
                             std::int32_t timeoutMs) override {
    if (!LoadDeferredLibrary("winhttp.dll")) return {};
    // Discovery asks the network (DHCP, DNS) in ways WinHTTP's time-outs do not all bound, so
    // it runs on a thread of its own and is given up when its time is over; the thread then
    // ends by itself and only touches the state it shares with this call.
    struct TShared {
      std::mutex Lock;
      std::condition_variable Done;
      bool Finished = false;
      TAutoProxyAnswer Answer;
    };
    auto shared = std::make_shared<TShared>();
    try {
      std::thread([shared, wideUrl = Widen(url), detect, wideConfig = Widen(configUrl), timeoutMs] {
        TAutoProxyAnswer answer = AskWinHttp(wideUrl, detect, wideConfig, timeoutMs);
        const std::lock_guard<std::mutex> hold(shared->Lock);
        shared->Answer = answer;
        shared->Finished = true;
        shared->Done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return {};
    }
    std::unique_lock<std::mutex> hold(shared->Lock);
    shared->Done.wait_for(hold, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                          [&] { return shared->Finished; });
    return shared->Finished ? shared->Answer : TAutoProxyAnswer{};
  }
};

}  // namespace

std::unique_ptr<TProxySource> SystemProxySource() {
  return std::make_unique<TWinHttpProxySource>();
}

}  // namespace velmora

#else

namespace velmora {

namespace {
class TNoProxySource : public TProxySource {
 public:
  bool ReadSettings(TProxySettings&) override { return false; }
  TAutoProxyAnswer AutoProxy(const std::string&, bool, const std::string&, std::int32_t) override {
    return {};
  }
};
}  // namespace

std::unique_ptr<TProxySource> SystemProxySource() {
  return std::make_unique<TNoProxySource>();
}

}  // namespace velmora

#endif
