// Resource loading for the engine: every load runs on the engine's one I/O thread (journal tag
// "io"; http loads read their sockets on a network thread that hands everything to it) and
// reports back to the main thread through the main-thread queue. Also the registry of scheme
// handler factories.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uCefCapi.h"

namespace velmora {

struct TLoadResponse {
  int status = 0;
  std::string statusText;
  std::string mimeType;
  int64_t contentLength = -1;
  std::string contentDisposition;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Each callback is called on the MAIN thread (posted), in this order.
struct TLoadCallbacks {
  std::function<void(const TLoadResponse&)> onResponse;  // once, when headers are known
  std::function<void(std::string chunk)>
      onData;  // zero or more times, as bytes arrive; the chunk is the consumer's
  std::function<void(bool complete)> onDone;  // once; false when broken off, cancelled or failed
  // Called on the I/O THREAD once, when headers are known: how many bytes of the body the
  // consumer keeps (-1 or no function: all of it). Bytes beyond are read and dropped unposted.
  std::function<int64_t(const TLoadResponse&)> keepData;
  // The browser's client, whose request handler the I/O thread asks for credentials (a 401)
  // through get_request_handler and get_auth_credentials. Borrowed; the load keeps a reference.
  cef_client_t* client = nullptr;
};

// A running load. Cancel from the main thread; no callback runs after it returns.
class TLoadJob {
 public:
  virtual ~TLoadJob() = default;
  virtual void Cancel() = 0;
};

// Starts loading url for browser (may be null). Main thread; the load itself starts on the
// I/O thread. Kinds of url:
//  "http://..."        the network; redirects are not followed, a 3xx is reported as the status;
//                       "http://user:password@host/..." sends them as Basic credentials (how the
//                       view retries after the program's get_auth_credentials answers);
//  a registered scheme  factory->create(browser, scheme, request) per request, then
//                       process_request, headers_available, get_response_headers, read_response
//                       until the announced length (or until it returns 0 when the length is -1);
//                       the handler's cancel on Cancel(). Every call of the handler runs on
//                       the I/O thread, one call per task, so loads interleave; a handler
//                       that blocks holds up every load, as with the real engine;
//  "about:blank"        an empty page, status 200.
// Anything else (an unknown scheme, a malformed url) ends with onDone(false) and no onResponse.
std::shared_ptr<TLoadJob> StartLoad(const std::u16string& url, cef_browser_t* browser,
                                    TLoadCallbacks callbacks);

// A synchronous load from page script. Main thread: it blocks, serving nothing, until the
// I/O side has the whole answer, as the page engine waits on the I/O thread; the stand-in
// gives up after ms (journaling an error) where the real engine would hang.
struct TSyncLoadResult {
  bool Complete = false;  // the whole body arrived
  bool TimedOut = false;
  TLoadResponse Response;
  std::string Body;
};
TSyncLoadResult SyncLoad(const std::u16string& url, cef_browser_t* browser, cef_client_t* client, DWORD ms);

// --- used by the core only ---
// Registry of scheme handler factories by scheme and host (host "" matches every host). The
// registry holds a reference to each factory until it is replaced, cleared or shut down.
bool RegisterSchemeFactory(const std::u16string& scheme, const std::u16string& host,
                           cef_scheme_handler_factory_t* factory);
void ClearSchemeFactories();
// Schemes the program declared in on_register_custom_schemes.
void AddCustomScheme(const std::u16string& scheme, bool standard, bool local, bool displayIsolated);
bool IsCustomScheme(const std::u16string& scheme);
// The I/O thread: started by cef_initialize, stopped (after cancelling every load) by cef_shutdown.
void StartIoThread();
void StopIoThread();

}  // namespace velmora
