// The record of one background request and the window message that brings it back to the
// main thread. The request machinery (service/) fills and posts it; TCommForm receives it.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <functional>

#include "uText.h"

namespace velmora {

struct TAsynReq;

// Completion callback; "set" means the function is present. It receives the heap record and
// releases it (delete) when it is done with it.
using TAsynReqEvent = std::function<void(TAsynReq* req)>;

// One background request. A value type: copies copy the texts. The record that travels
// through WM_ASYNREQ is allocated with `new` and owned by one thread at a time: the worker
// until it posts (PostAsynReq), then the receiving window's OnDone.
struct TAsynReq {
  AnsiString ReqName;      // the requester's name for it; only handed back
  AnsiString Url;          // where to post
  AnsiString Body;         // request body, sent byte for byte
  int32_t Timeout = 0;     // ms; 0 or less: the HTTP client's default
  int32_t ResultCode = 0;  // written by the worker: the status code
  AnsiString Answer;       // written by the worker: the answer text
  HWND Wnd = nullptr;      // receives WM_ASYNREQ when finished
  TAsynReqEvent OnDone;    // called on the main thread with the finished record
};

// WParam 0, LParam = the finished heap TAsynReq*. Handled by every TCommForm window.
constexpr UINT WM_ASYNREQ = 0x621;

// Any program on the desktop can send WM_ASYNREQ to our windows with any LParam, so a window
// takes only a record that this process posted to it and that has not been taken yet. The
// posting and the taking go through these two, which keep the list of records in flight.
//
// Posts the finished heap record to req->Wnd as WM_ASYNREQ and hands it over to that window.
// False when it could not be posted: the record is then still the caller's. Any thread.
bool PostAsynReq(TAsynReq* req);
// The record that a WM_ASYNREQ to wnd names in its LParam, now the caller's to release, when
// it is one that PostAsynReq posted to wnd and nobody has taken; otherwise null, and the
// message is to be ignored. Any thread (the window's own, in practice).
TAsynReq* TakeAsynReq(HWND wnd, LPARAM lParam);

}  // namespace velmora

#endif  // _WIN32
