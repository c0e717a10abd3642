// The client object and its sixteen handlers: callbacks the control cares about are passed on
// through IChromiumEvents, every other one answers the engine's default.
#include "uCefClient.h"

#include <concepts>
#include <type_traits>

#include "uCefLib.h"

namespace velmora {

namespace {

// Object arguments of a callback come with a reference that the callee owns; a callback that
// does nothing with them must still drop it. Plain values and out-parameters need nothing.
inline void DropRef(void* p) {
  // Engine callbacks may pass null for an optional object, so a null argument has no reference to
  // give back.
  if (!p) return;
  cef_base_t* b = static_cast<cef_base_t*>(p);
  // Every counted record starts with cef_base_t, so the pointer can be viewed as its base and
  // released through the base's own function pointer.
  b->release(b);
}
// Every record that starts with the common base is a counted object.
template <class T>
concept CountedRecord = requires(T* p) {
  { p->base } -> std::same_as<cef_base_t&>;
};
// This catch-all overload covers strings, plain numbers, enums and out-parameters such as
// cef_client_t**. For a double pointer, T deduces to a pointer type whose p->base is ill-formed,
// so the counted overload below never matches it.
template <class T>
inline void ReleaseArg(T) {}
// This overload is chosen over the catch-all only when the pointee has a member named base of type
// cef_base_t&, which is the mark of a counted record.
template <CountedRecord T>
inline void ReleaseArg(T* p) {
  DropRef(p);
}
// Objects the program only ever sees by pointer: counted all the same.
inline void ReleaseArg(cef_v8context_t* p) {
  DropRef(p);
}
inline void ReleaseArg(cef_v8exception_t* p) {
  DropRef(p);
}
inline void ReleaseArg(cef_v8stack_trace_t* p) {
  DropRef(p);
}
inline void ReleaseArg(cef_drag_data_t* p) {
  DropRef(p);
}
inline void ReleaseArg(cef_geolocation_callback_t* p) {
  DropRef(p);
}

// The callback that answers the engine's default: 0, null, nothing. The handler itself comes
// without a reference of its own and is left alone; every other object argument is dropped.
template <class Fn>
struct TDefaultCallback;
// The partial specialization splits a handler member's function-pointer type into result R,
// handler Self and remaining arguments A..., so one Call is stamped out per member signature.
template <class R, class Self, class... A>
struct TDefaultCallback<R(CEF_CALLBACK*)(Self*, A...)> {
  // For a member of type int(*)(H*, cef_browser_t*, int), Call releases the browser through the
  // counted overload and passes the int to the no-op. It then returns int{}, which is 0.
  static R CEF_CALLBACK Call(Self*, A... args) {
    (ReleaseArg(args), ...);
    // A void callback returns nothing. For a pointer result, R{} is nullptr, and for int it is 0.
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
// NOLINTNEXTLINE(bugprone-macro-parentheses): an assignment statement, not an expression
#define VELMORA_DEFAULT(s, member) (s).member = &TDefaultCallback<decltype((s).member)>::Call

// A handler of the client: it reaches the control only through the shared link.
template <class CStruct>
class THandlerOwn : public TCefBaseOwn<CStruct> {
 public:
  // Every handler of one client shares this link, so clearing the link's Events once cuts off all
  // sixteen handlers together.
  explicit THandlerOwn(std::shared_ptr<TCefClientLink> link) : FLink(std::move(link)) {}
  static IChromiumEvents* EventsOf(CStruct* self) {
    // FromStruct maps the C struct the engine hands back to its owning C++ object. A null result
    // makes the callback answer as if no control were attached.
    auto* me = TCefBaseOwn<CStruct>::template FromStruct<THandlerOwn>(self);
    // Events is read atomically, so a callback racing with Disconnect sees either the control or
    // null, never a torn pointer.
    return me ? me->FLink->Events.load() : nullptr;
  }
  // This gives the raw link so a caller can take its Lock before reading Events. The pointer stays
  // valid while the handler object holds FLink.
  static TCefClientLink* LinkOf(CStruct* self) {
    auto* me = TCefBaseOwn<CStruct>::template FromStruct<THandlerOwn>(self);
    return me ? me->FLink.get() : nullptr;
  }

 private:
  // The shared ownership keeps the link alive for as long as any handler the engine still
  // references exists, even after the client has dropped its own.
  std::shared_ptr<TCefClientLink> FLink;
};

// This builds one handler, hands its reference to the returned TCefRef, then lets fill point the
// struct's callbacks at the functions of this file.
template <class CStruct>
TCefRef<CStruct> NewHandler(const std::shared_ptr<TCefClientLink>& link, void (*fill)(CStruct&)) {
  auto* h = new THandlerOwn<CStruct>(link);
  // Adopt takes over the reference from NewRef without adding another, so the returned ref is the
  // handler's keeper and h is not used afterwards to own it.
  TCefRef<CStruct> ref = TCefRef<CStruct>::Adopt(h->NewRef());
  // Every callback slot is assigned here, either to a forwarding function or to TDefaultCallback,
  // before the handler is handed out.
  fill(*h->Struct());
  return ref;
}

// This is the per-type shorthand the forwarding callbacks use.
template <class CStruct>
IChromiumEvents* EventsOf(CStruct* self) {
  return THandlerOwn<CStruct>::EventsOf(self);
}

// ---- life span ---------------------------------------------------------------------------

int CEF_CALLBACK OnBeforePopup(cef_life_span_handler_t* self, cef_browser_t* parentBrowser,
                               const cef_popup_features_t*, cef_window_info_t*, const cef_string_t* url,
                               cef_client_t**, cef_browser_settings_t*) {
  // The browser is wrapped before the guard, so the argument is handed to ICefBrowser on every
  // path, including when no control is listening.
  ICefBrowser b = ICefBrowser::FromParam(parentBrowser);
  return CefGuard(0, [&] {
    IChromiumEvents* ev = EventsOf(self);
    // A non-zero answer lets the control stop the popup. With no control, the answer is 0 and the
    // engine's default applies.
    return ev && ev->doOnBeforePopup(b, CefString(url)) ? 1 : 0;
  });
}
void CEF_CALLBACK OnAfterCreated(cef_life_span_handler_t* self, cef_browser_t* browser) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  CefGuardVoid([&] {
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnAfterCreated(b);
  });
}
void CEF_CALLBACK OnBeforeClose(cef_life_span_handler_t* self, cef_browser_t* browser) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  CefGuardVoid([&] {
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnBeforeClose(b);
  });
}
// The slots are assigned in the struct's own order. Slots the control has no event for fall back
// to the default callback.
void FillLifeSpan(cef_life_span_handler_t& s) {
  s.on_before_popup = &OnBeforePopup;
  s.on_after_created = &OnAfterCreated;
  // run_modal and do_close get the default answer of 0.
  VELMORA_DEFAULT(s, run_modal);
  VELMORA_DEFAULT(s, do_close);
  s.on_before_close = &OnBeforeClose;
}

// ---- load --------------------------------------------------------------------------------

void CEF_CALLBACK OnLoadStart(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  // The frame is wrapped before the guard, for the same reason as the browser.
  ICefFrame f = ICefFrame::FromParam(frame);
  CefGuardVoid([&] {
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnLoadStart(b, f);
  });
}
void CEF_CALLBACK OnLoadEnd(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                            int httpStatusCode) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  ICefFrame f = ICefFrame::FromParam(frame);
  CefGuardVoid([&] {
    // The engine's load-end takes no answer; the event's Result has nowhere to go.
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnLoadEnd(b, f, httpStatusCode);
  });
}
void FillLoad(cef_load_handler_t& s) {
  s.on_load_start = &OnLoadStart;
  s.on_load_end = &OnLoadEnd;
  // Load errors are not forwarded: the default drops the object arguments and returns nothing or
  // 0.
  VELMORA_DEFAULT(s, on_load_error);
}

// ---- request -----------------------------------------------------------------------------

int CEF_CALLBACK GetDownloadHandler(cef_request_handler_t* self, cef_browser_t* browser,
                                    const cef_string_t* mimeType, const cef_string_t* fileName,
                                    int64_t contentLength, cef_download_handler_t** handler) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  // The out-parameter is cleared first, so every path that answers 0 also leaves the engine with
  // no handler.
  if (handler) *handler = nullptr;
  return CefGuard(0, [&] {
    IChromiumEvents* ev = EventsOf(self);
    if (!ev) return 0;
    // The control fills this in. It stays empty when the control declines.
    ICefDownloadHandler given;
    bool result =
        ev->doOnGetDownloadHandler(b, CefString(mimeType), CefString(fileName), contentLength, given);
    // 1 means "download into this handler"; what the engine does with 1 and no handler is
    // not promised, so a download the program does not take (the dialog cancelled, the window
    // closed, the file not created) is answered 0: cancel.
    if (!result || !given || !handler) return 0;
    *handler = given.Ref().NewRef();  // the engine's own reference
    // Reached only with a handler the control supplied and an engine slot to put it in.
    return 1;
  });
}
int CEF_CALLBACK GetAuthCredentials(cef_request_handler_t* self, cef_browser_t* browser, int isProxy,
                                    const cef_string_t* host, int port, const cef_string_t* realm,
                                    const cef_string_t* scheme, cef_string_t* username,
                                    cef_string_t* password) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  // The guard's fallback here is 0, meaning no credentials.
  return CefGuard(0, [&] {
    // The engine's I/O thread: the control is reached only under the link's lock, which
    // Disconnect takes on the main thread before the control goes.
    TCefClientLink* link = THandlerOwn<cef_request_handler_t>::LinkOf(self);
    // A null link means the struct did not map back to a handler, so the engine gets no
    // credentials.
    if (!link) return 0;
    // The lock is held across doOnAuthCredentials. Disconnect therefore blocks until this call
    // returns, and the control cannot go away mid-call.
    std::lock_guard<std::mutex> lock(link->Lock);
    // This is re-read under the lock. A Disconnect that already ran has set it to null, and the
    // request is answered 0.
    IChromiumEvents* ev = link->Events.load();
    if (!ev) return 0;
    // The engine's current values are copied in, so the control sees any name and password the
    // engine already holds and may edit them.
    UString user = CefString(username);
    UString pass = CefString(password);
    if (!ev->doOnAuthCredentials(b, isProxy != 0, port, CefString(host), CefString(realm), CefString(scheme),
                                 user, pass))
      return 0;
    // Credentials go back only when the handler agreed to log in.
    CefStringSet(username, user);
    // Both in-out strings are overwritten only on this path. A refusal leaves the engine's buffers
    // as they were.
    CefStringSet(password, pass);
    return 1;
  });
}
// Only downloads and credentials reach the control. Browse, resource, redirect, response, protocol
// and cookie-manager queries get 0 or null.
void FillRequest(cef_request_handler_t& s) {
  VELMORA_DEFAULT(s, on_before_browse);
  VELMORA_DEFAULT(s, on_before_resource_load);
  VELMORA_DEFAULT(s, on_resource_redirect);
  VELMORA_DEFAULT(s, on_resource_response);
  VELMORA_DEFAULT(s, on_protocol_execution);
  s.get_download_handler = &GetDownloadHandler;
  s.get_auth_credentials = &GetAuthCredentials;
  VELMORA_DEFAULT(s, get_cookie_manager);
}

// ---- display -----------------------------------------------------------------------------

void CEF_CALLBACK OnNavStateChange(cef_display_handler_t* self, cef_browser_t* browser, int canGoBack,
                                   int canGoForward) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  CefGuardVoid([&] {
    // The engine's ints are turned into bools with != 0, so any non-zero value counts as true.
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnNavStateChange(b, canGoBack != 0, canGoForward != 0);
  });
}
void CEF_CALLBACK OnAddressChange(cef_display_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  const cef_string_t* url) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  ICefFrame f = ICefFrame::FromParam(frame);
  CefGuardVoid([&] {
    // The frame travels with the address, so the control can tell which frame's address changed.
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnAddressChange(b, f, CefString(url));
  });
}
void CEF_CALLBACK OnTitleChange(cef_display_handler_t* self, cef_browser_t* browser,
                                const cef_string_t* title) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  CefGuardVoid([&] {
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnTitleChange(b, CefString(title));
  });
}
void CEF_CALLBACK OnStatusMessage(cef_display_handler_t* self, cef_browser_t* browser,
                                  const cef_string_t* value, cef_handler_statustype_t type) {
  ICefBrowser b = ICefBrowser::FromParam(browser);
  CefGuardVoid([&] {
    // The status type is passed through unchanged as the engine's enum.
    if (IChromiumEvents* ev = EventsOf(self)) ev->doOnStatusMessage(b, CefString(value), type);
  });
}
// Contents size, favicon, tooltip and console messages are not forwarded and get the default
// answer.
void FillDisplay(cef_display_handler_t& s) {
  s.on_nav_state_change = &OnNavStateChange;
  s.on_address_change = &OnAddressChange;
  VELMORA_DEFAULT(s, on_contents_size_change);
  s.on_title_change = &OnTitleChange;
  VELMORA_DEFAULT(s, on_favicon_urlchange);
  VELMORA_DEFAULT(s, on_tooltip);
  s.on_status_message = &OnStatusMessage;
  VELMORA_DEFAULT(s, on_console_message);
}

// ---- menu --------------------------------------------------------------------------------

int CEF_CALLBACK OnBeforeMenu(cef_menu_handler_t* self, cef_browser_t* browser,
                              const cef_menu_info_t* menuInfo) {
  // The browser is wrapped first, so its reference is handed over even when menuInfo is null.
  ICefBrowser b = ICefBrowser::FromParam(browser);
  return CefGuard(0, [&] {
    IChromiumEvents* ev = EventsOf(self);
    // A null menuInfo cannot be dereferenced for the event, so the engine gets 0 and shows its own
    // menu handling.
    if (!ev || !menuInfo) return 0;
    // A non-zero answer tells the engine the control took the menu.
    return ev->doOnBeforeMenu(b, *menuInfo) ? 1 : 0;
  });
}
// Labels and menu actions are not forwarded and get the default answer.
void FillMenu(cef_menu_handler_t& s) {
  s.on_before_menu = &OnBeforeMenu;
  VELMORA_DEFAULT(s, get_menu_label);
  VELMORA_DEFAULT(s, on_menu_action);
}

// ---- the handlers with nothing to pass on ------------------------------------------------

void FillFocus(cef_focus_handler_t& s) {
  // Each remaining handler exists so the client's getters never return null while connected. Every
  // slot answers 0, null or nothing, and drops its object arguments.
  VELMORA_DEFAULT(s, on_take_focus);
  VELMORA_DEFAULT(s, on_set_focus);
  VELMORA_DEFAULT(s, on_focused_node_changed);
}
void FillKeyboard(cef_keyboard_handler_t& s) {
  // Key events are not forwarded and get the default answer.
  VELMORA_DEFAULT(s, on_key_event);
}
void FillPermission(cef_permission_handler_t& s) {
  // Script extension loads get the default answer.
  VELMORA_DEFAULT(s, on_before_script_extension_load);
}
void FillPrint(cef_print_handler_t& s) {
  // Both print queries get the default answer.
  VELMORA_DEFAULT(s, get_print_options);
  VELMORA_DEFAULT(s, get_print_header_footer);
}
void FillFind(cef_find_handler_t& s) {
  // Find results get the default answer.
  VELMORA_DEFAULT(s, on_find_result);
}
void FillJsDialog(cef_jsdialog_handler_t& s) {
  // All three JavaScript dialog kinds get the default answer.
  VELMORA_DEFAULT(s, on_jsalert);
  VELMORA_DEFAULT(s, on_jsconfirm);
  VELMORA_DEFAULT(s, on_jsprompt);
}
void FillV8Context(cef_v8context_handler_t& s) {
  // V8 contexts, exceptions and stack traces reach ReleaseArg through its plain overloads, so
  // their references are dropped too.
  VELMORA_DEFAULT(s, on_context_created);
  VELMORA_DEFAULT(s, on_context_released);
  VELMORA_DEFAULT(s, on_uncaught_exception);
}
void FillRender(cef_render_handler_t& s) {
  // Every render query gets 0 and every render notification does nothing.
  VELMORA_DEFAULT(s, get_view_rect);
  VELMORA_DEFAULT(s, get_screen_rect);
  VELMORA_DEFAULT(s, get_screen_point);
  VELMORA_DEFAULT(s, on_popup_show);
  VELMORA_DEFAULT(s, on_popup_size);
  VELMORA_DEFAULT(s, on_paint);
  VELMORA_DEFAULT(s, on_cursor_change);
}
void FillDrag(cef_drag_handler_t& s) {
  // Drag data is dropped through its plain ReleaseArg overload.
  VELMORA_DEFAULT(s, on_drag_start);
  VELMORA_DEFAULT(s, on_drag_enter);
}
// The program offers no location. A handler that takes a request must answer it, so every
// request is refused at once through its callback (left unanswered, the page would wait).
void CEF_CALLBACK OnRequestGeolocationPermission(cef_geolocation_handler_t*, cef_browser_t* browser,
                                                 const cef_string_t*, int,
                                                 cef_geolocation_callback_t* callback) {
  // The browser is wrapped even though it is unused, so its reference is still given up.
  ICefBrowser b = ICefBrowser::FromParam(browser);
  CefGuardVoid([&] {
    // The answer 0 passed to cont is the refusal. A callback without a cont function is skipped.
    if (callback && callback->cont) callback->cont(callback, 0);
  });
  // Released outside the guard, so the callback's reference is dropped whether or not cont ran.
  ReleaseArg(callback);
}
void FillGeolocation(cef_geolocation_handler_t& s) {
  s.on_request_geolocation_permission = &OnRequestGeolocationPermission;
  // Cancel notifications get the default answer.
  VELMORA_DEFAULT(s, on_cancel_geolocation_permission);
}
void FillZoom(cef_zoom_handler_t& s) {
  VELMORA_DEFAULT(s, on_get_zoom_level);
  VELMORA_DEFAULT(s, on_set_zoom_level);
}

}  // namespace

// The getters hand out a new reference each (null once disconnected).
struct TCefClientGetters {
  // There is one instantiation per handler member. The member pointer picks which TCefRef a given
  // getter reads.
  template <class CStruct, TCefRef<CStruct> TCustomClientHandler::*Member>
  static CStruct* CEF_CALLBACK Get(cef_client_t* self) {
    // The engine passes the cef_client_t it holds. FromStruct maps it back to the owning client
    // object, or null.
    auto* me = TCustomClientHandler::FromStruct<TCustomClientHandler>(self);
    if (!me) return nullptr;
    // This lock is shared with Disconnect, so a getter never reads a member while Disconnect is
    // moving it out.
    std::lock_guard<std::mutex> lock(me->FHandlersLock);
    // Each call hands the engine a fresh reference. Once Disconnect has emptied the member, this
    // yields null.
    return (me->*Member).NewRef();
  }
};

// The link is created before any handler, because each handler copies the shared pointer when it
// is built.
TCustomClientHandler::TCustomClientHandler(IChromiumEvents* events)
    : FLink(std::make_shared<TCefClientLink>()) {
  // The control is attached before the handlers exist, so callbacks that arrive once the engine
  // holds the client already find it.
  FLink->Events = events;
  // Sixteen handlers are built here, each with its fill function. Each getter assigned below reads
  // the member set in this block.
  FLifeSpan = NewHandler<cef_life_span_handler_t>(FLink, &FillLifeSpan);
  FLoad = NewHandler<cef_load_handler_t>(FLink, &FillLoad);
  FRequest = NewHandler<cef_request_handler_t>(FLink, &FillRequest);
  FDisplay = NewHandler<cef_display_handler_t>(FLink, &FillDisplay);
  FFocus = NewHandler<cef_focus_handler_t>(FLink, &FillFocus);
  FKeyboard = NewHandler<cef_keyboard_handler_t>(FLink, &FillKeyboard);
  FMenu = NewHandler<cef_menu_handler_t>(FLink, &FillMenu);
  FPermission = NewHandler<cef_permission_handler_t>(FLink, &FillPermission);
  FPrint = NewHandler<cef_print_handler_t>(FLink, &FillPrint);
  FFind = NewHandler<cef_find_handler_t>(FLink, &FillFind);
  FJsDialog = NewHandler<cef_jsdialog_handler_t>(FLink, &FillJsDialog);
  FV8Context = NewHandler<cef_v8context_handler_t>(FLink, &FillV8Context);
  FRender = NewHandler<cef_render_handler_t>(FLink, &FillRender);
  FDrag = NewHandler<cef_drag_handler_t>(FLink, &FillDrag);
  FGeolocation = NewHandler<cef_geolocation_handler_t>(FLink, &FillGeolocation);
  FZoom = NewHandler<cef_zoom_handler_t>(FLink, &FillZoom);

  // This is the client's own C struct. Its getter slots are filled only after every handler member
  // is set, so no getter reads an empty member.
  cef_client_t* s = Struct();
  using G = TCefClientGetters;
  // The getters are instantiated from TCefClientGetters::Get, one per member pointer.
  s->get_life_span_handler = &G::Get<cef_life_span_handler_t, &TCustomClientHandler::FLifeSpan>;
  s->get_load_handler = &G::Get<cef_load_handler_t, &TCustomClientHandler::FLoad>;
  s->get_request_handler = &G::Get<cef_request_handler_t, &TCustomClientHandler::FRequest>;
  s->get_display_handler = &G::Get<cef_display_handler_t, &TCustomClientHandler::FDisplay>;
  s->get_focus_handler = &G::Get<cef_focus_handler_t, &TCustomClientHandler::FFocus>;
  s->get_keyboard_handler = &G::Get<cef_keyboard_handler_t, &TCustomClientHandler::FKeyboard>;
  s->get_menu_handler = &G::Get<cef_menu_handler_t, &TCustomClientHandler::FMenu>;
  s->get_permission_handler = &G::Get<cef_permission_handler_t, &TCustomClientHandler::FPermission>;
  s->get_print_handler = &G::Get<cef_print_handler_t, &TCustomClientHandler::FPrint>;
  s->get_find_handler = &G::Get<cef_find_handler_t, &TCustomClientHandler::FFind>;
  s->get_jsdialog_handler = &G::Get<cef_jsdialog_handler_t, &TCustomClientHandler::FJsDialog>;
  s->get_v8context_handler = &G::Get<cef_v8context_handler_t, &TCustomClientHandler::FV8Context>;
  s->get_render_handler = &G::Get<cef_render_handler_t, &TCustomClientHandler::FRender>;
  s->get_drag_handler = &G::Get<cef_drag_handler_t, &TCustomClientHandler::FDrag>;
  s->get_geolocation_handler = &G::Get<cef_geolocation_handler_t, &TCustomClientHandler::FGeolocation>;
  s->get_zoom_handler = &G::Get<cef_zoom_handler_t, &TCustomClientHandler::FZoom>;

  // This is paired with CefClientDestroyed in the destructor.
  CefClientCreated();
}

TCustomClientHandler::~TCustomClientHandler() {
  // This is paired with CefClientCreated at the end of the constructor.
  CefClientDestroyed();
}

// This detaches the control first, then drops the client's handler references. Handlers the engine
// still holds stay alive, but their callbacks find Events null and answer the defaults.
void TCustomClientHandler::Disconnect() {
  {
    // Waits for a call that an engine thread is making into the control right now.
    std::lock_guard<std::mutex> lock(FLink->Lock);
    // Once this store is made, every later callback on any handler sees null through the shared
    // link.
    FLink->Events = nullptr;
  }
  // Taken out under the lock, dropped when this returns, outside it.
  TCefRef<cef_life_span_handler_t> dropLifeSpan;
  // These locals are declared before the lock scope, so their destructors run after FHandlersLock
  // is released.
  TCefRef<cef_load_handler_t> dropLoad;
  TCefRef<cef_request_handler_t> dropRequest;
  TCefRef<cef_display_handler_t> dropDisplay;
  TCefRef<cef_focus_handler_t> dropFocus;
  TCefRef<cef_keyboard_handler_t> dropKeyboard;
  TCefRef<cef_menu_handler_t> dropMenu;
  TCefRef<cef_permission_handler_t> dropPermission;
  TCefRef<cef_print_handler_t> dropPrint;
  TCefRef<cef_find_handler_t> dropFind;
  TCefRef<cef_jsdialog_handler_t> dropJsDialog;
  TCefRef<cef_v8context_handler_t> dropV8Context;
  TCefRef<cef_render_handler_t> dropRender;
  TCefRef<cef_drag_handler_t> dropDrag;
  TCefRef<cef_geolocation_handler_t> dropGeolocation;
  TCefRef<cef_zoom_handler_t> dropZoom;
  {
    // A getter racing with this block sees either all handlers or, once it ends, empty members.
    std::lock_guard<std::mutex> lock(FHandlersLock);
    // The moved-from members are left empty, so the getters' NewRef yields null from here on.
    dropLifeSpan = std::move(FLifeSpan);
    dropLoad = std::move(FLoad);
    dropRequest = std::move(FRequest);
    dropDisplay = std::move(FDisplay);
    dropFocus = std::move(FFocus);
    dropKeyboard = std::move(FKeyboard);
    dropMenu = std::move(FMenu);
    dropPermission = std::move(FPermission);
    dropPrint = std::move(FPrint);
    dropFind = std::move(FFind);
    dropJsDialog = std::move(FJsDialog);
    dropV8Context = std::move(FV8Context);
    dropRender = std::move(FRender);
    dropDrag = std::move(FDrag);
    dropGeolocation = std::move(FGeolocation);
    dropZoom = std::move(FZoom);
  }
}

}  // namespace velmora
