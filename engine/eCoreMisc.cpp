// Smaller process-wide entry points: URL parts, the cross-origin white list, thread queries.
#include <windows.h>

#include <mutex>
#include <set>
#include <tuple>

#include "eExports.h"
#include "eJournal.h"
#include "eMainQueue.h"
#include "eRef.h"
#include "eStrings.h"

using namespace velmora;

namespace {

// Guards GWhitelist. The add, remove and clear entry points each hold it while they touch the set.
std::mutex GWhitelistLock;
// Each entry is (source origin, target protocol, target domain, subdomain flag folded to 0 or 1).
// Because it is a set, adding the same four values twice keeps one entry. Removal needs all four
// to match exactly.
std::set<std::tuple<std::u16string, std::u16string, std::u16string, int>> GWhitelist;

std::u16string Text(const cef_string_t* s) {
  return ToU16(s);
}

}  // namespace

// scheme:[//[user[:password]@]host[:port]][path][?query]; the parts are set only on success.
extern "C" int CEF_EXPORT_CALL cef_parse_url(const cef_string_t* url, cef_urlparts_t* parts) {
  // Only parts is checked here. A null or empty url reaches the colon test below and fails there.
  if (!parts) return 0;
  std::u16string u = Text(url);
  size_t colon = u.find(u':');
  if (colon == std::u16string::npos || colon == 0) return 0;
  std::u16string scheme = u.substr(0, colon);
  // The scheme may hold only ASCII letters, digits, '+', '-' and '.'. "ht tp:x" returns 0, and
  // parts stays untouched.
  for (char16_t c : scheme)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
          c == u'-' || c == u'.'))
      return 0;
  std::u16string rest = u.substr(colon + 1), user, password, host, port, path, query;
  size_t hash = rest.find(u'#');
  // The fragment is cut off before any splitting. It goes into no part and survives only in spec.
  if (hash != std::u16string::npos) rest.erase(hash);
  // An authority is read only when "//" follows the colon. Otherwise, as in "mailto:a@b", host
  // stays empty and "a@b" becomes the path.
  if (rest.compare(0, 2, u"//") == 0) {
    // The authority runs up to the first '/' or '?' after the "//", or to the end. For
    // "//u:p@h:8080/x?q", authority is "u:p@h:8080" and rest keeps "/x?q".
    size_t end = rest.find_first_of(u"/?", 2);
    std::u16string authority = rest.substr(2, end == std::u16string::npos ? std::u16string::npos : end - 2);
    rest = end == std::u16string::npos ? std::u16string() : rest.substr(end);
    // The last '@' splits off the user info, so an earlier '@' stays inside it. Within that info,
    // the first ':' splits user from password. With no ':', the password is empty.
    size_t at = authority.rfind(u'@');
    if (at != std::u16string::npos) {
      std::u16string info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t c = info.find(u':');
      user = info.substr(0, c);
      if (c != std::u16string::npos) password = info.substr(c + 1);
    }
    size_t pc = authority.rfind(u':');
    // A port is split off at the last ':' only when the authority has no ']'. An authority that
    // contains ']' stays whole as the host.
    if (pc != std::u16string::npos && authority.find(u']') == std::u16string::npos) {
      port = authority.substr(pc + 1);
      authority.erase(pc);
      // The port must be all digits, so "h:8x" fails the whole parse. "h:" passes and gives an
      // empty port.
      for (char16_t c : port)
        if (c < u'0' || c > u'9') return 0;
    }
    host = authority;
  }
  // The path is everything before the first '?' and may be empty. The query is everything after
  // that '?'.
  size_t q = rest.find(u'?');
  path = rest.substr(0, q);
  if (q != std::u16string::npos) query = rest.substr(q + 1);
  // Parts are written only after every check has passed. spec gets the whole input, fragment
  // included.
  SetCefString(&parts->spec, u);
  SetCefString(&parts->scheme, scheme);
  SetCefString(&parts->username, user);
  SetCefString(&parts->password, password);
  SetCefString(&parts->host, host);
  SetCefString(&parts->port, port);
  SetCefString(&parts->path, path);
  SetCefString(&parts->query, query);
  return 1;
}

// From spec when given, otherwise from scheme and host (both needed) and the other parts.
extern "C" int CEF_EXPORT_CALL cef_create_url(const cef_urlparts_t* parts, cef_string_t* url) {
  if (!parts || !url) return 0;
  std::u16string spec = Text(&parts->spec);
  // A non-empty spec is copied out as it is, and every other part is ignored.
  if (!spec.empty()) {
    SetCefString(url, spec);
    return 1;
  }
  std::u16string scheme = Text(&parts->scheme), host = Text(&parts->host);
  // Without a spec, both scheme and host must be non-empty. Otherwise the call returns 0 and url
  // is left unwritten.
  if (scheme.empty() || host.empty()) return 0;
  std::u16string out = scheme + u"://";
  std::u16string user = Text(&parts->username), password = Text(&parts->password);
  // The password is written only alongside a non-empty user. User "u" with an empty password gives
  // "u@".
  if (!user.empty()) out += user + (password.empty() ? u"" : u":" + password) + u"@";
  out += host;
  std::u16string port = Text(&parts->port), path = Text(&parts->path), query = Text(&parts->query);
  if (!port.empty()) out += u":" + port;
  out += path.empty() ? u"/" : (path[0] == u'/' ? path : u"/" + path);
  if (!query.empty()) out += u"?" + query;
  SetCefString(url, out);
  return 1;
}

extern "C" int CEF_EXPORT_CALL cef_add_cross_origin_whitelist_entry(const cef_string_t* source_origin,
                                                                    const cef_string_t* target_protocol,
                                                                    const cef_string_t* target_domain,
                                                                    int allow_target_subdomains) {
  Journal("cef_add_cross_origin_whitelist_entry " + JStr(source_origin) + " " + JStr(target_protocol) + " " +
          JStr(target_domain));
  // An empty source origin or protocol returns 0 before the lock is taken. An empty target domain
  // is accepted.
  if (Text(source_origin).empty() || Text(target_protocol).empty()) return 0;
  std::lock_guard<std::mutex> lock(GWhitelistLock);
  GWhitelist.emplace(Text(source_origin), Text(target_protocol), Text(target_domain),
                     allow_target_subdomains ? 1 : 0);
  return 1;
}

extern "C" int CEF_EXPORT_CALL cef_remove_cross_origin_whitelist_entry(const cef_string_t* source_origin,
                                                                       const cef_string_t* target_protocol,
                                                                       const cef_string_t* target_domain,
                                                                       int allow_target_subdomains) {
  Journal("cef_remove_cross_origin_whitelist_entry " + JStr(source_origin));
  std::lock_guard<std::mutex> lock(GWhitelistLock);
  // Nothing is checked for emptiness here. The result is 1 only when an entry with exactly these
  // four values existed.
  return GWhitelist.erase({Text(source_origin), Text(target_protocol), Text(target_domain),
                           allow_target_subdomains ? 1 : 0}) > 0
             ? 1
             : 0;
}

extern "C" int CEF_EXPORT_CALL cef_clear_cross_origin_whitelist() {
  Journal("cef_clear_cross_origin_whitelist");
  std::lock_guard<std::mutex> lock(GWhitelistLock);
  // Clearing an already empty list still returns 1.
  GWhitelist.clear();
  return 1;
}

extern "C" int CEF_EXPORT_CALL cef_currently_on(cef_thread_id_t threadId) {
  // TID_UI asks OnEngineMainThread and TID_IO compares CurrentEngineThread with Io. Every other id
  // gives 0.
  switch (threadId) {
    case TID_UI:
      return OnEngineMainThread() ? 1 : 0;
    case TID_IO:
      return CurrentEngineThread() == TEngineThread::Io ? 1 : 0;
    default:
      return 0;  // there is no file thread
  }
}

// Task objects are opaque to this engine (it knows no layout past their base), so it cannot
// run them: it says so and leaves the caller's reference alone.
extern "C" int CEF_EXPORT_CALL cef_post_task(cef_thread_id_t threadId, cef_task_t* task) {
  Journal("cef_post_task thread=" + std::to_string(static_cast<int>(threadId)) + " result=0");
  // The task is never run. The reference handed in is dropped here, and 0 tells the caller nothing
  // was posted.
  Release(task);
  return 0;
}

extern "C" int CEF_EXPORT_CALL cef_post_delayed_task(cef_thread_id_t threadId, cef_task_t* task,
                                                     int64_t delay_ms) {
  Journal("cef_post_delayed_task thread=" + std::to_string(static_cast<int>(threadId)) + " result=0");
  // delay_ms is not read. The result matches cef_post_task: the reference is dropped, and 0 is
  // returned.
  Release(task);
  return 0;
}
