// The request window.
#include "uNetParam.h"

#include "uInstance.h"
#include "uNetFunc.h"

namespace velmora {

TNetParamForm::TNetParamForm() {
  SetCaption("NetParamForm");
  SetVisible(false);
}

void TNetParamForm::SendRequest(const AnsiString& ReqName, const AnsiString& Url, const AnsiString& Body,
                                TNetResultEvent Handler) {
  VELMORA_REQUIRE_MAIN_THREAD();
  FOnResult = std::move(Handler);
  TAsynReq req;
  req.ReqName = ReqName;
  req.Url = Url;
  req.Body = Body;
  req.Timeout = 10000;
  req.Wnd = Handle();
  req.OnDone = [this](TAsynReq* done) { RequestDone(done); };
  StartAsynReq(req);
}

void TNetParamForm::RequestDone(TAsynReq* Req) {
  VELMORA_REQUIRE_MAIN_THREAD();
  std::unique_ptr<TAsynReq> owned(Req);  // released even when the handler raises
  if (FOnResult) {
    // A copy: the handler may start another request, which replaces FOnResult.
    TNetResultEvent handler = FOnResult;
    handler(owned->ReqName, owned->ResultCode, owned->Answer);
  }
  owned.reset();
  Application.ProcessMessages();
}

TNetParamForm* NetParamForm() {
  return TProcessInstance<TNetParamForm>::Get();
}

}  // namespace velmora
