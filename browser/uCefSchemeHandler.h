// Custom URL schemes: the base of a per-request scheme handler and the registration of a
// handler class for a scheme (and host) with the engine.
#pragma once
#ifdef _WIN32

#include <atomic>
#include <cstdint>
#include <functional>

#include "uCefTypes.h"

namespace velmora {

// One object per request, created by the registered factory on the engine's I/O thread and
// released by the engine when the request is done (its last release is on the I/O thread).
// The I/O thread serves every load of every page: an operation that blocks there holds them
// all, so disk or network work belongs on a thread of the handler's own, with the callback's
// signals given from there.
//
// Threads: with runOnMainThread the three operations ProcessRequest, GetResponseHeaders and
// ReadResponse each run on the main thread while the engine's thread waits (through
// RunOnMainThread); otherwise on the engine's thread. Cancel always runs on the engine's
// thread: the base sets the cancelled mark first, so a derived class can also poll
// Cancelled() from the other operations. When the main thread can no longer be reached
// (shutdown), the engine gets an error answer: no request taken, no bytes read.
class TCefSchemeHandlerOwn : public TCefBaseOwn<cef_scheme_handler_t> {
 public:
  TCefSchemeHandlerOwn(bool runOnMainThread, const UString& schemeName, const ICefBrowser& browser,
                       const ICefRequest& request);
  virtual ~TCefSchemeHandlerOwn();

  // True takes the request; call callback.HeadersAvailable() once the headers are known.
  virtual bool ProcessRequest(const ICefRequest& request, const ICefSchemeHandlerCallback& callback) = 0;
  // Status, status text and MIME type into response; responseLength -1 when unknown; a
  // non-empty redirectUrl redirects.
  virtual void GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                                  UString& redirectUrl) = 0;
  // Copies up to bytesToRead bytes; true while there is data (bytesRead > 0), or true with
  // bytesRead 0 after promising callback.BytesAvailable() later; false at the end.
  virtual bool ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                            const ICefSchemeHandlerCallback& callback) = 0;
  // The engine calls it after every response, a complete one too (with a known length, after
  // the read that delivered the last byte), twice when a load is given up mid-response
  // (navigating away, shut-down), and possibly while work for the request is still under way
  // elsewhere: it must be safe at any point and any number of times.
  virtual void Cancel() = 0;

  bool RunOnMainThreadMode() const { return FRunOnMainThread; }
  const UString& SchemeName() const { return FSchemeName; }
  const ICefBrowser& Browser() const { return FBrowser; }
  const ICefRequest& Request() const { return FRequest; }
  bool Cancelled() const { return FCancelled.load(); }

 private:
  static int CEF_CALLBACK DoProcessRequest(cef_scheme_handler_t* self, cef_request_t* request,
                                           cef_scheme_handler_callback_t* callback);
  static void CEF_CALLBACK DoGetResponseHeaders(cef_scheme_handler_t* self, cef_response_t* response,
                                                int64_t* responseLength, cef_string_t* redirectUrl);
  static int CEF_CALLBACK DoReadResponse(cef_scheme_handler_t* self, void* dataOut, int bytesToRead,
                                         int* bytesRead, cef_scheme_handler_callback_t* callback);
  static void CEF_CALLBACK DoCancel(cef_scheme_handler_t* self);
  // Runs work where this handler's operations belong; false when it could not run there.
  bool RunHere(const std::function<void()>& work);

  bool FRunOnMainThread;
  UString FSchemeName;
  ICefBrowser FBrowser;
  ICefRequest FRequest;
  std::atomic<bool> FCancelled{false};
};

// Makes the handler for one request (a class's constructor, in practice).
using TCefSchemeHandlerClass = std::function<TCefSchemeHandlerOwn*(
    bool runOnMainThread, const UString& scheme, const ICefBrowser&, const ICefRequest&)>;

// Loads the engine if needed, then registers a factory that makes a handlerClass object per
// request of schemeName (hostName empty: every host). True when the engine accepted it.
// Main thread.
bool RegisterSchemeHandlerFactory(const UString& schemeName, const UString& hostName, bool runOnMainThread,
                                  TCefSchemeHandlerClass handlerClass);

}  // namespace velmora

#endif  // _WIN32
