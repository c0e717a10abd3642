// Scheme handler trampolines (with the hand-off to the main thread) and the factory.
#include "uCefSchemeHandler.h"

#include "uCefLib.h"
#include "uMainThread.h"

namespace velmora {

TCefSchemeHandlerOwn::TCefSchemeHandlerOwn(bool runOnMainThread, const UString& schemeName,
                                           const ICefBrowser& browser, const ICefRequest& request)
    : FRunOnMainThread(runOnMainThread), FSchemeName(schemeName), FBrowser(browser), FRequest(request) {
  cef_scheme_handler_t* s = Struct();
  s->process_request = &DoProcessRequest;
  s->get_response_headers = &DoGetResponseHeaders;
  s->read_response = &DoReadResponse;
  s->cancel = &DoCancel;
}

TCefSchemeHandlerOwn::~TCefSchemeHandlerOwn() = default;

bool TCefSchemeHandlerOwn::RunHere(const std::function<void()>& work) {
  if (!FRunOnMainThread) {
    work();
    return true;
  }
  // The engine's thread waits here while the main thread runs the work; an exception thrown
  // there comes back in `error` and is reported at this boundary.
  std::exception_ptr error;
  bool ran = RunOnMainThread(work, &error);
  if (error) std::rethrow_exception(error);
  return ran;
}

int CEF_CALLBACK TCefSchemeHandlerOwn::DoProcessRequest(cef_scheme_handler_t* self, cef_request_t* request,
                                                        cef_scheme_handler_callback_t* callback) {
  return CefGuard(0, [&] {
    auto* me = FromStruct<TCefSchemeHandlerOwn>(self);
    ICefRequest req = ICefRequest::FromParam(request);
    ICefSchemeHandlerCallback cb = ICefSchemeHandlerCallback::FromParam(callback);
    bool taken = false;
    if (!me->RunHere([&] { taken = me->ProcessRequest(req, cb); })) return 0;
    return taken ? 1 : 0;
  });
}

void CEF_CALLBACK TCefSchemeHandlerOwn::DoGetResponseHeaders(cef_scheme_handler_t* self,
                                                             cef_response_t* response,
                                                             int64_t* responseLength,
                                                             cef_string_t* redirectUrl) {
  CefGuardVoid([&] {
    auto* me = FromStruct<TCefSchemeHandlerOwn>(self);
    ICefResponse resp = ICefResponse::FromParam(response);
    int64_t length = -1;
    UString redirect;
    if (!me->RunHere([&] { me->GetResponseHeaders(resp, length, redirect); })) {
      // Nothing to announce: the engine reads an empty body.
      length = 0;
      redirect.clear();
    }
    if (responseLength) *responseLength = length;
    if (redirectUrl && !redirect.empty()) CefStringSet(redirectUrl, redirect);
  });
}

int CEF_CALLBACK TCefSchemeHandlerOwn::DoReadResponse(cef_scheme_handler_t* self, void* dataOut,
                                                      int bytesToRead, int* bytesRead,
                                                      cef_scheme_handler_callback_t* callback) {
  if (bytesRead) *bytesRead = 0;
  return CefGuard(0, [&] {
    auto* me = FromStruct<TCefSchemeHandlerOwn>(self);
    ICefSchemeHandlerCallback cb = ICefSchemeHandlerCallback::FromParam(callback);
    int32_t got = 0;
    bool more = false;
    if (!me->RunHere([&] { more = me->ReadResponse(dataOut, bytesToRead, got, cb); })) return 0;
    // Never claim more than the engine's buffer holds.
    if (got < 0) got = 0;
    if (got > bytesToRead) got = bytesToRead;
    if (bytesRead) *bytesRead = got;
    return more ? 1 : 0;
  });
}

void CEF_CALLBACK TCefSchemeHandlerOwn::DoCancel(cef_scheme_handler_t* self) {
  CefGuardVoid([&] {
    auto* me = FromStruct<TCefSchemeHandlerOwn>(self);
    me->FCancelled.store(true);
    me->Cancel();
  });
}

namespace {

// Makes one handler per request; the engine holds it from registration until it clears its
// factories or shuts down.
class TCefSchemeHandlerFactoryOwn : public TCefBaseOwn<cef_scheme_handler_factory_t> {
 public:
  TCefSchemeHandlerFactoryOwn(bool runOnMainThread, TCefSchemeHandlerClass handlerClass)
      : FRunOnMainThread(runOnMainThread), FHandlerClass(std::move(handlerClass)) {
    Struct()->create = &Create;
  }

 private:
  // Engine I/O thread.
  static cef_scheme_handler_t* CEF_CALLBACK Create(cef_scheme_handler_factory_t* self, cef_browser_t* browser,
                                                   const cef_string_t* schemeName, cef_request_t* request) {
    return CefGuard(static_cast<cef_scheme_handler_t*>(nullptr), [&]() -> cef_scheme_handler_t* {
      auto* me = FromStruct<TCefSchemeHandlerFactoryOwn>(self);
      ICefBrowser br = ICefBrowser::FromParam(browser);
      ICefRequest req = ICefRequest::FromParam(request);
      if (!me->FHandlerClass) return nullptr;
      TCefSchemeHandlerOwn* handler = me->FHandlerClass(me->FRunOnMainThread, CefString(schemeName), br, req);
      // Handed to the engine, which owns the only reference from here on.
      return handler ? handler->NewRef() : nullptr;
    });
  }

  bool FRunOnMainThread;
  TCefSchemeHandlerClass FHandlerClass;
};

}  // namespace

bool RegisterSchemeHandlerFactory(const UString& schemeName, const UString& hostName, bool runOnMainThread,
                                  TCefSchemeHandlerClass handlerClass) {
  LoadBrowserEngine();
  TCefRef<TCefSchemeHandlerFactoryOwn> factory = TCefRef<TCefSchemeHandlerFactoryOwn>::Share(
      new TCefSchemeHandlerFactoryOwn(runOnMainThread, std::move(handlerClass)));
  cef_string_t scheme = CefStringRef(schemeName);
  cef_string_t host = CefStringRef(hostName);
  // The engine keeps the factory: it gets a reference of its own.
  return CefApi.cef_register_scheme_handler_factory(&scheme, &host, factory->NewRef()) != 0;
}

}  // namespace velmora
