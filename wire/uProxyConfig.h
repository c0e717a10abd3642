// Which proxy a request goes through: the user's proxy settings (a fixed proxy with its bypass
// list, automatic discovery, a configuration script) applied to one URL by the rules Windows
// programs follow. The settings and the script's verdict come from a TProxySource, so that the
// rules can be proven with any settings; the system's source lives in uProxyResolver.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The user's settings, as the system reports them.
struct TProxySettings {
  bool AutoDetect = false;    // find a configuration script on the network (WPAD)
  std::string AutoConfigUrl;  // the configuration script's URL; empty: none
  // Fixed proxies: "host:port", or per scheme "http=host:port;https=host:port", entries
  // separated by ';' or blanks; an entry without a scheme serves every scheme.
  std::string Proxy;
  // Hosts reached without the fixed proxy: patterns with '*', separated by ';', ',' or blanks;
  // "<local>" stands for every name without a dot.
  std::string Bypass;
};

// A proxy to go through; no host means straight to the URL's host.
struct TProxyServer {
  std::string Host;
  std::string Port;
  bool Direct() const { return Host.empty(); }
};

// What automatic discovery or the configuration script said for a URL.
struct TAutoProxyAnswer {
  enum class TKind {
    Failed,  // no script found, or it could not be fetched or run: the fixed settings apply
    Direct,  // the script says DIRECT
    Named,   // the script names proxies (Proxy, in the form of TProxySettings::Proxy)
  };
  TKind Kind = TKind::Failed;
  std::string Proxy;
};

// Where the settings and the script's verdict come from. Used by one thread at a time.
class TProxySource {
 public:
  virtual ~TProxySource() = default;
  // The user's settings; false when they cannot be read (then no proxy is used).
  virtual bool ReadSettings(TProxySettings& settings) = 0;
  // Runs automatic discovery (detect) and/or the script at configUrl for url, within
  // timeoutMs (a verdict that takes longer counts as Failed).
  virtual TAutoProxyAnswer AutoProxy(const std::string& url, bool detect, const std::string& configUrl,
                                     std::int32_t timeoutMs) = 0;
};

// The proxy for scheme in a proxy list: the first entry for that scheme, else the first entry
// without a scheme; its port is 80 when the entry names none. Entries for other schemes (socks=
// included) are passed over. Direct when none fits.
TProxyServer PickProxy(const std::string& list, const std::string& scheme);

// Whether host (with the URL's scheme and port) is in the bypass list. Patterns compare
// without regard to case; '*' stands for any run of characters; a pattern may carry a scheme
// ("http://*.corp") or a port ("intranet:8080"), and then applies only to that scheme or port.
bool InBypassList(const std::string& bypass, const std::string& scheme, const std::string& host,
                  const std::string& port);

// The proxy for url by the system's rule: with automatic discovery or a script configured, the
// script's verdict; when that fails (or none is configured), the fixed proxy unless the host is
// in the bypass list; no settings at all mean no proxy. timeoutMs bounds the script's verdict.
TProxyServer ResolveProxy(const std::string& url, TProxySource& source, std::int32_t timeoutMs);

}  // namespace velmora
