// The request window: one hidden, process-wide window that starts background requests and
// receives them back (WM_ASYNREQ) to call the requester's result handler.
#pragma once
#ifdef _WIN32

#include <cstdint>
#include <functional>
#include <memory>

#include "uAsynReq.h"
#include "uFrmComm.h"

namespace velmora {

// (request name, status code, answer text); called on the main thread.
using TNetResultEvent =
    std::function<void(const AnsiString& ReqName, int32_t ResultCode, const AnsiString& Answer)>;

// Main thread only. Hidden, caption "NetParamForm".
class TNetParamForm : public TCommForm {
 public:
  TNetParamForm();
  // Makes Handler the result handler (one slot: a later call replaces it, and the results of
  // earlier requests still running reach the later handler) and starts a POST of Body to Url
  // with a 10 s time-out. Returns once the worker runs; pending messages are dispatched
  // meanwhile, so other handlers may run inside this call.
  void SendRequest(const AnsiString& ReqName, const AnsiString& Url, const AnsiString& Body,
                   TNetResultEvent Handler);
  // The requests' OnDone: calls the handler with the request's results, releases the record
  // and dispatches pending messages.
  void RequestDone(TAsynReq* Req);

 private:
  TNetResultEvent FOnResult;
};

// The process-wide instance (a form without an owner), registered by its owner (the
// program's start-up); null before it is made and after it is destroyed. Main thread.
TNetParamForm* NetParamForm();

}  // namespace velmora

#endif  // _WIN32
