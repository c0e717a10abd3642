// The background JSON request: one HTTP POST on a worker thread of its own, whose finished
// record comes back to the main thread as WM_ASYNREQ (see uAsynReq.h).
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "uAsynReq.h"
#include "uProxyConfig.h"
#include "uText.h"

namespace velmora {

// Removes a leading UTF-8 byte-order mark, then (if at least 3 bytes remain) one trailing
// CR LF. Texts shorter than 3 bytes come back unchanged. Any thread.
AnsiString CleanResponse(const AnsiString& text);

// The answer text of a completed exchange: cut at the first NUL, every line end (CR LF, CR,
// LF) made CR LF with one after the last line too, then CleanResponse, then UTF-8 converted
// to the ANSI code page; a body that is not well-formed UTF-8 is kept as the cleaned bytes.
// Any thread.
AnsiString NormaliseAnswer(const std::string& body);

// Where check-ins take the user's proxy settings from: the system's (WinHTTP) unless replaced.
// A test may replace it while no request runs; an empty function restores the system's.
using TProxySourceFactory = std::function<std::unique_ptr<TProxySource>()>;
void SetProxySourceFactory(TProxySourceFactory factory);

// The longest the proxy's choice may take (discovery, the configuration script); it counts
// towards the exchange's own time limit.
constexpr int32_t kProxyResolveMs = 10000;

// Posts Body (bytes unchanged, "application/json;charset=utf-8") to Url and returns the status
// code, through the proxy that the user's settings choose for Url (see ResolveProxy). Answer:
// the normalised answer when the exchange completed, otherwise the client's status text.
// Timeout in ms; 0 or less keeps the client's default. The whole of it, the proxy's choice
// included, ends within the client's exchange limit. Blocking; worker thread.
int32_t PostJson(const AnsiString& Url, const AnsiString& Body, AnsiString& Answer, int32_t Timeout);

// Thread entry: runs PostJson for the heap record, then posts WM_ASYNREQ to Req->Wnd when
// Wnd is a window and OnDone is set, handing the record over; when nothing can be posted the
// record is released here. Always 0.
DWORD WINAPI AsynReqThreadProc(void* Req);

// Copies Req to the heap, starts a worker thread running AsynReqThreadProc on it (nothing
// keeps the thread or waits for it), sleeps 10 ms and dispatches the calling thread's waiting
// messages. Main thread.
void StartAsynReq(const TAsynReq& Req);

}  // namespace velmora

#endif  // _WIN32
