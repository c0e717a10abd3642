// Texts, the callback boundary and the engine object wrappers.
#include "uCefTypes.h"

#include <mutex>

#include "uCefLib.h"

namespace velmora {

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------

cef_string_t CefStringRef(const UString& s) {
  // Value-initialised first, so any field not set below starts empty rather than holding stack
  // garbage.
  cef_string_t r{};
  // The engine's string field is not const, so the cast is needed; the engine only reads through
  // it during the call, and `s` keeps ownership of the buffer.
  r.str = const_cast<cef_char16_t*>(s.data());
  r.length = s.size();
  // A null dtor marks the text as not the engine's to free: the engine must leave the buffer to
  // the UString it points into.
  r.dtor = nullptr;
  return r;
}

UString CefString(const cef_string_t* s) {
  // A null struct, a null buffer and a zero length all give an empty text; for example, a struct
  // with a non-null str but length 0 still gives an empty text.
  if (!s || !s->str || s->length == 0) return UString();
  return UString(s->str, s->length);
}

UString CefStringFree(cef_string_userfree_t s) {
  if (!s) return UString();
  // Copied before the free below, which releases the engine's buffer this copy reads from.
  UString r = CefString(s);
  // The text was allocated by the engine; only its own allocator may free it.
  if (CefApi.cef_string_userfree_utf16_free) CefApi.cef_string_userfree_utf16_free(s);
  return r;
}

void CefStringSet(cef_string_t* out, const UString& v) {
  // Does nothing without an out parameter, or before LoadBrowserEngine has resolved the entry
  // points (CefApi is all null until then).
  if (!out || !CefApi.cef_string_utf16_set) return;
  // The final 1 asks the engine to copy v into its own allocation, so `out` stays valid after v is
  // gone and is freed by the engine.
  CefApi.cef_string_utf16_set(v.data(), v.size(), out, 1);
}

// ---------------------------------------------------------------------------------------------
// Callback boundary
// ---------------------------------------------------------------------------------------------

namespace {
// Guards the hook: it is set on the main thread but read by reports from any engine thread.
std::mutex GExceptionHookLock;
TCefCallbackExceptionHandler GExceptionHook;
}  // namespace

void SetCallbackExceptionHandler(TCefCallbackExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(GExceptionHookLock);
  GExceptionHook = std::move(handler);
}

void ReportCallbackException() noexcept {
  try {
    // The hook is copied under the lock and called outside it, so a slow hook blocks no other
    // thread's report, and a hook that calls SetCallbackExceptionHandler does not deadlock on this
    // non-recursive mutex.
    TCefCallbackExceptionHandler hook;
    {
      std::lock_guard<std::mutex> lock(GExceptionHookLock);
      hook = GExceptionHook;
    }
    // With no hook set, the exception is simply dropped.
    if (!hook) return;
    try {
      // Rethrows the exception in flight to sort it into a standard one or any other; with none in
      // flight, this would call std::terminate, hence the catch-block-only rule.
      throw;
    } catch (const std::exception& e) {
      hook(&e);
    } catch (...) {
      // A non-standard exception has no object to pass, so the hook gets nullptr.
      hook(nullptr);
    }
  } catch (...) {
    // The hook itself failed: there is nowhere left to report it, and the engine must not
    // see an exception.
  }
}

// ---------------------------------------------------------------------------------------------
// Our objects behind VisitDom and AddEventListener
// ---------------------------------------------------------------------------------------------

namespace {

// Adapts a std::function to the engine's DOM visitor; VisitDom creates one per call, and it
// deletes itself when the engine drops its reference.
class TCefDomVisitorOwn : public TCefBaseOwn<cef_domvisitor_t> {
 public:
  explicit TCefDomVisitorOwn(std::function<void(ICefDomDocument)> proc) : FProc(std::move(proc)) {
    Struct()->visit = &Visit;
  }

 private:
  static void CEF_CALLBACK Visit(cef_domvisitor_t* self, cef_domdocument_t* document) {
    CefGuardVoid([&] {
      auto* me = FromStruct<TCefDomVisitorOwn>(self);
      // The document comes with a reference this callback owns; Adopt takes it over, so it is
      // released when the last copy of the wrapper given to FProc is dropped.
      if (me->FProc) me->FProc(ICefDomDocument(TCefRef<cef_domdocument_t>::Adopt(document)));
    });
  }
  std::function<void(ICefDomDocument)> FProc;
};

// The same adapter for DOM event listeners; AddEventListener makes one per registration.
class TCefDomEventListenerOwn : public TCefBaseOwn<cef_domevent_listener_t> {
 public:
  explicit TCefDomEventListenerOwn(std::function<void(ICefDomEvent)> proc) : FProc(std::move(proc)) {
    Struct()->handle_event = &HandleEvent;
  }

 private:
  static void CEF_CALLBACK HandleEvent(cef_domevent_listener_t* self, cef_domevent_t* event) {
    CefGuardVoid([&] {
      auto* me = FromStruct<TCefDomEventListenerOwn>(self);
      // As in Visit: the event's reference is adopted, and FProc's wrapper releases it.
      if (me->FProc) me->FProc(ICefDomEvent(TCefRef<cef_domevent_t>::Adopt(event)));
    });
  }
  std::function<void(ICefDomEvent)> FProc;
};

// Wraps a getter's result, which comes with a reference we own, without spelling out the type; a
// null result gives an empty wrapper.
template <class T>
TCefRef<T> Adopt(T* p) {
  return TCefRef<T>::Adopt(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Browser
// ---------------------------------------------------------------------------------------------

#define VELMORA_CALL(fn, ...)                                         \
  (FRef && FRef->fn ? FRef->fn(FRef.Get() __VA_OPT__(, ) __VA_ARGS__) \
                    : decltype(FRef->fn(FRef.Get() __VA_OPT__(, ) __VA_ARGS__))())
// Like VELMORA_CALL, which yields a value-initialised result (0, false, nullptr) when the wrapper
// is empty or the struct lacks the function, this skips the call in those cases; both pass
// FRef.Get() as the engine's self argument.
#define VELMORA_DO(fn, ...)                                                \
  do {                                                                     \
    if (FRef && FRef->fn) FRef->fn(FRef.Get() __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

bool ICefBrowser::CanGoBack() const {
  // The engine answers with an int; any non-zero value counts as true.
  return VELMORA_CALL(can_go_back) != 0;
}
bool ICefBrowser::CanGoForward() const {
  return VELMORA_CALL(can_go_forward) != 0;
}
void ICefBrowser::GoBack() const {
  VELMORA_DO(go_back);
}
void ICefBrowser::GoForward() const {
  VELMORA_DO(go_forward);
}
void ICefBrowser::Reload() const {
  VELMORA_DO(reload);
}
void ICefBrowser::StopLoad() const {
  VELMORA_DO(stop_load);
}
HWND ICefBrowser::GetWindowHandle() const {
  return VELMORA_CALL(get_window_handle);
}
ICefFrame ICefBrowser::GetMainFrame() const {
  // A null main frame, or an empty browser, gives an empty ICefFrame.
  return ICefFrame(Adopt(VELMORA_CALL(get_main_frame)));
}
double ICefBrowser::GetZoomLevel() const {
  return VELMORA_CALL(get_zoom_level);
}
void ICefBrowser::SetZoomLevel(double level) const {
  VELMORA_DO(set_zoom_level, level);
}
void ICefBrowser::ShowDevTools() const {
  VELMORA_DO(show_dev_tools);
}
void ICefBrowser::CloseDevTools() const {
  VELMORA_DO(close_dev_tools);
}
void ICefBrowser::ParentWindowWillClose() const {
  VELMORA_DO(parent_window_will_close);
}
bool ICefBrowser::IsPopup() const {
  return VELMORA_CALL(is_popup) != 0;
}

// ---------------------------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------------------------

bool ICefFrame::IsMain() const {
  return VELMORA_CALL(is_main) != 0;
}
void ICefFrame::LoadUrl(const UString& url) const {
  // u points into url, which lives unchanged for the whole call, so the engine can read it there.
  cef_string_t u = CefStringRef(url);
  VELMORA_DO(load_url, &u);
}
void ICefFrame::LoadString(const UString& html, const UString& url) const {
  cef_string_t h = CefStringRef(html);
  cef_string_t u = CefStringRef(url);
  VELMORA_DO(load_string, &h, &u);
}
UString ICefFrame::GetSource() const {
  // The engine's text is copied and freed; an empty frame gives a null pointer and so an empty
  // text.
  return CefStringFree(VELMORA_CALL(get_source));
}
UString ICefFrame::GetText() const {
  return CefStringFree(VELMORA_CALL(get_text));
}
void ICefFrame::ExecuteJavaScript(const UString& code, const UString& scriptUrl, int startLine) const {
  cef_string_t c = CefStringRef(code);
  cef_string_t u = CefStringRef(scriptUrl);
  VELMORA_DO(execute_java_script, &c, &u, startLine);
}
void ICefFrame::Print() const {
  VELMORA_DO(print);
}
void ICefFrame::VisitDom(std::function<void(ICefDomDocument)> visitor) const {
  // Checked before the visitor is built, so with an empty frame or no visit_dom the visitor is
  // never created and never runs.
  if (!FRef || !FRef->visit_dom) return;
  // Share takes the first reference (count 0 to 1) and NewRef below a second (2); when `own` is
  // dropped at the end, the count falls to 1, the engine's, so the visitor lives until the engine
  // releases it.
  TCefRef<TCefDomVisitorOwn> own =
      TCefRef<TCefDomVisitorOwn>::Share(new TCefDomVisitorOwn(std::move(visitor)));
  // The engine keeps the visitor until it has run: it gets a reference of its own.
  FRef->visit_dom(FRef.Get(), own->NewRef());
}
UString ICefFrame::GetUrl() const {
  return CefStringFree(VELMORA_CALL(get_url));
}
UString ICefFrame::GetName() const {
  return CefStringFree(VELMORA_CALL(get_name));
}

// ---------------------------------------------------------------------------------------------
// Requests, responses, scheme callbacks
// ---------------------------------------------------------------------------------------------

UString ICefRequest::GetUrl() const {
  return CefStringFree(VELMORA_CALL(get_url));
}

void ICefResponse::SetStatus(int status) const {
  VELMORA_DO(set_status, status);
}
void ICefResponse::SetStatusText(const UString& text) const {
  cef_string_t t = CefStringRef(text);
  VELMORA_DO(set_status_text, &t);
}
void ICefResponse::SetMimeType(const UString& mimeType) const {
  cef_string_t t = CefStringRef(mimeType);
  VELMORA_DO(set_mime_type, &t);
}
int ICefResponse::GetStatus() const {
  // An empty response gives status 0.
  return VELMORA_CALL(get_status);
}
UString ICefResponse::GetMimeType() const {
  return CefStringFree(VELMORA_CALL(get_mime_type));
}

void ICefSchemeHandlerCallback::HeadersAvailable() const {
  VELMORA_DO(headers_available);
}
void ICefSchemeHandlerCallback::BytesAvailable() const {
  VELMORA_DO(bytes_available);
}
void ICefSchemeHandlerCallback::Cancel() const {
  VELMORA_DO(cancel);
}

// ---------------------------------------------------------------------------------------------
// DOM
// ---------------------------------------------------------------------------------------------

ICefDomNode ICefDomDocument::GetBody() const {
  return ICefDomNode(Adopt(VELMORA_CALL(get_body)));
}
ICefDomNode ICefDomDocument::GetDocument() const {
  return ICefDomNode(Adopt(VELMORA_CALL(get_document)));
}

UString ICefDomNode::GetName() const {
  return CefStringFree(VELMORA_CALL(get_name));
}
ICefDomNode ICefDomNode::GetParent() const {
  // The engine gives no parent above the root, which comes out as an empty node.
  return ICefDomNode(Adopt(VELMORA_CALL(get_parent)));
}
void ICefDomNode::AddEventListener(const UString& eventType, bool useCapture,
                                   std::function<void(ICefDomEvent)> listener) const {
  if (!FRef || !FRef->add_event_listener) return;
  // The same counting as VisitDom: the engine ends up holding the only reference, so the listener
  // lives as long as the engine keeps it.
  TCefRef<TCefDomEventListenerOwn> own =
      TCefRef<TCefDomEventListenerOwn>::Share(new TCefDomEventListenerOwn(std::move(listener)));
  cef_string_t t = CefStringRef(eventType);
  // The engine takes useCapture as an int, 1 or 0.
  FRef->add_event_listener(FRef.Get(), &t, own->NewRef(), useCapture ? 1 : 0);
}

ICefDomNode ICefDomEvent::GetTarget() const {
  // The target comes with a reference we own; an empty event gives an empty node.
  return ICefDomNode(Adopt(VELMORA_CALL(get_target)));
}
UString ICefDomEvent::GetType() const {
  return CefStringFree(VELMORA_CALL(get_type));
}

#undef VELMORA_CALL
#undef VELMORA_DO

}  // namespace velmora
