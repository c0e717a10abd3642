// The proxy rules: proxy lists, bypass lists and the order in which the settings are tried.
#include "uProxyConfig.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "uHttpClient.h"

namespace velmora {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits at any of the separators, dropping empty pieces.
std::vector<std::string> Entries(const std::string& list, const char* separators) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : list) {
    if (std::string_view(separators).find(c) != std::string_view::npos) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

// "host:port", "[v6]:port" or "host": the host and port (80 when none is named).
TProxyServer ServerOf(std::string text) {
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  text = text.substr(0, text.find('/'));
  TProxyServer server;
  server.Port = "80";
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return {};
    server.Host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') server.Port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    server.Host = text.substr(0, colon);
    if (colon != std::string::npos) server.Port = text.substr(colon + 1);
  }
  if (server.Port.empty()) server.Port = "80";
  for (char c : server.Port)
    if (c < '0' || c > '9') return {};
  return server;
}

// '*' matches any run of characters; everything else itself (the text is lower case already).
bool Matches(const char* pattern, const char* text) {
  // Iterative wildcard matching with one back-track point: linear in practice, no recursion.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

}  // namespace

TProxyServer PickProxy(const std::string& list, const std::string& scheme) {
  const std::string wanted = Lower(scheme);
  TProxyServer any;
  for (const std::string& entry : Entries(list, "; \t\r\n")) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (any.Direct()) any = ServerOf(entry);
      continue;
    }
    if (Lower(entry.substr(0, eq)) == wanted) {
      TProxyServer server = ServerOf(entry.substr(eq + 1));
      if (!server.Direct()) return server;
    }
  }
  return any;
}

bool InBypassList(const std::string& bypass, const std::string& scheme, const std::string& host,
                  const std::string& port) {
  const std::string name = Lower(host);
  for (std::string entry : Entries(Lower(bypass), "; ,\t\r\n")) {
    if (entry == "<local>") {
      // Names without a dot are the local network's (an IPv6 address is not such a name).
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    const std::size_t mark = entry.find("://");
    if (mark != std::string::npos) {
      if (entry.substr(0, mark) != Lower(scheme)) continue;
      entry.erase(0, mark + 3);
    }
    // A port after the host ("intranet:8080", "[::1]:8080") narrows the pattern to that port.
    std::size_t colon = std::string::npos;
    if (!entry.empty() && entry[0] == '[') {
      const std::size_t close = entry.find(']');
      if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':')
        colon = close + 1;
    } else if (entry.find(':') == entry.rfind(':')) {
      colon = entry.find(':');
    }
    if (colon != std::string::npos) {
      if (entry.substr(colon + 1) != port) continue;
      entry.erase(colon);
    }
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
      entry = entry.substr(1, entry.size() - 2);
    if (Matches(entry.c_str(), name.c_str())) return true;
  }
  return false;
}

TProxyServer ResolveProxy(const std::string& url, TProxySource& source, std::int32_t timeoutMs) {
  TProxySettings settings;
  if (!source.ReadSettings(settings)) return {};
  const THttpUrl parts = SplitHttpUrl(url);
  if (settings.AutoDetect || !settings.AutoConfigUrl.empty()) {
    const TAutoProxyAnswer answer =
        source.AutoProxy(url, settings.AutoDetect, settings.AutoConfigUrl, timeoutMs);
    if (answer.Kind == TAutoProxyAnswer::TKind::Direct) return {};
    if (answer.Kind == TAutoProxyAnswer::TKind::Named) return PickProxy(answer.Proxy, parts.Scheme);
  }
  if (settings.Proxy.empty() || InBypassList(settings.Bypass, parts.Scheme, parts.Host, parts.Port))
    return {};
  return PickProxy(settings.Proxy, parts.Scheme);
}

}  // namespace velmora
