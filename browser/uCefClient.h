// The engine client of a browser control: the sixteen handler objects the engine asks for,
// and the interface through which they pass the engine's callbacks to the control.
#pragma once
#ifdef _WIN32

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "uCefTypes.h"

namespace velmora {

using TCefHandlerStatusType = cef_handler_statustype_t;

// What the client's handlers call on their control. Called on the main thread, inside the
// pump's call into the engine, except doOnAuthCredentials: the engine asks for credentials on
// its I/O thread, and the control answers there (it must not wait for the main thread, which
// may be waiting for the I/O thread). Answers with a bool go to the engine as 1/0.
class IChromiumEvents {
 public:
  virtual ~IChromiumEvents() = default;
  // load
  virtual void doOnLoadStart(const ICefBrowser& browser, const ICefFrame& frame) = 0;
  virtual bool doOnLoadEnd(const ICefBrowser& browser, const ICefFrame& frame, int httpStatusCode) = 0;
  // display
  virtual void doOnAddressChange(const ICefBrowser& browser, const ICefFrame& frame, const UString& url) = 0;
  virtual bool doOnTitleChange(const ICefBrowser& browser, const UString& title) = 0;
  virtual bool doOnStatusMessage(const ICefBrowser& browser, const UString& value,
                                 TCefHandlerStatusType type) = 0;
  virtual void doOnNavStateChange(const ICefBrowser& browser, bool canGoBack, bool canGoForward) = 0;
  // menu
  virtual bool doOnBeforeMenu(const ICefBrowser& browser, const cef_menu_info_t& menuInfo) = 0;
  // request
  virtual bool doOnAuthCredentials(const ICefBrowser& browser, bool isProxy, int port, const UString& host,
                                   const UString& realm, const UString& scheme, UString& username,
                                   UString& password) = 0;
  virtual bool doOnGetDownloadHandler(const ICefBrowser& browser, const UString& mimeType,
                                      const UString& fileName, int64_t contentLength,
                                      ICefDownloadHandler& handler) = 0;
  // life span: true from doOnBeforePopup cancels the pop-up
  virtual bool doOnBeforePopup(const ICefBrowser& parentBrowser, const UString& url) = 0;
  virtual void doOnAfterCreated(const ICefBrowser& browser) = 0;
  virtual void doOnBeforeClose(const ICefBrowser& browser) = 0;
};

// The link from the handlers to the control; Disconnect cuts it, so that callbacks arriving
// later (the engine may still hold handlers) reach nothing. Main thread.
struct TCefClientGetters;

struct TCefClientLink {
  // Read on the main thread freely; on an engine thread only under Lock, which Disconnect
  // takes to cut the link, so the control cannot go while such a call reaches it.
  std::atomic<IChromiumEvents*> Events{nullptr};
  std::mutex Lock;
};

// The client object. Its constructor counts it for the pump timer (starting the timer for the
// first live client) and its destructor uncounts it; it is destroyed when the control and the
// engine have both dropped it. Main thread.
class TCustomClientHandler : public TCefBaseOwn<cef_client_t> {
 public:
  explicit TCustomClientHandler(IChromiumEvents* events);
  ~TCustomClientHandler() override;
  // Drops the sixteen handlers and the link to the control.
  void Disconnect();
  bool Connected() const { return FLink->Events.load() != nullptr; }

 private:
  friend struct TCefClientGetters;
  std::shared_ptr<TCefClientLink> FLink;
  // The getters may be called on the engine's I/O thread: the handlers below are read and
  // dropped under this lock.
  mutable std::mutex FHandlersLock;
  TCefRef<cef_life_span_handler_t> FLifeSpan;
  TCefRef<cef_load_handler_t> FLoad;
  TCefRef<cef_request_handler_t> FRequest;
  TCefRef<cef_display_handler_t> FDisplay;
  TCefRef<cef_focus_handler_t> FFocus;
  TCefRef<cef_keyboard_handler_t> FKeyboard;
  TCefRef<cef_menu_handler_t> FMenu;
  TCefRef<cef_permission_handler_t> FPermission;
  TCefRef<cef_print_handler_t> FPrint;
  TCefRef<cef_find_handler_t> FFind;
  TCefRef<cef_jsdialog_handler_t> FJsDialog;
  TCefRef<cef_v8context_handler_t> FV8Context;
  TCefRef<cef_render_handler_t> FRender;
  TCefRef<cef_drag_handler_t> FDrag;
  TCefRef<cef_geolocation_handler_t> FGeolocation;
  TCefRef<cef_zoom_handler_t> FZoom;
};

}  // namespace velmora

#endif  // _WIN32
