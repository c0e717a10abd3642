// The journal lines for the calls that cross the adapter: what the program asks of the engine
// and the events the engine sends, in the stand-in engine's words, so that the end-to-end
// tests read the same events from either engine.
#include <map>
#include <mutex>

#include "aAdapter.h"

namespace velmora::adapter {

namespace {

// The URL of each scheme handler, for its header and read lines: loads interleave on the I/O
// thread while the handlers work on threads of their own, so those lines name their URL, as
// the stand-in's do. The engine calls process_request on the I/O thread right after create,
// which holds the URL; the handler's face is known from process_request on.
thread_local std::string CreatedUrl;

// Pairs the handler-to-URL map with the mutex that guards it. The map is keyed by the engine
// handler's address, and the I/O thread and the handlers' own threads all reach it.
struct THandlerUrls {
  std::mutex Lock;
  std::map<const void*, std::string> Urls;
};

// As a function-local static, the table is built on first use, whatever order other files' globals
// are initialised in.
THandlerUrls& HandlerUrls() {
  static THandlerUrls urls;
  return urls;
}

// Returns a copy, so the lock is released before the caller writes to the journal. For a handler
// never seen in process_request, or one already cancelled, it returns "", and the line ends in a
// bare "url=".
std::string HandlerUrl(const void* handler) {
  THandlerUrls& h = HandlerUrls();
  std::lock_guard<std::mutex> lock(h.Lock);
  auto it = h.Urls.find(handler);
  return it == h.Urls.end() ? std::string() : it->second;
}

}  // namespace

// ---- the program calls the engine ----

void Hook_E2P_cef_frame_t_load_url(cef_frame_t* self, const cef_string_t* url) {
  // The hook receives the program's face, so InnerOf unwraps it to the engine frame that
  // FrameLabel asks through is_main.
  Journal("load_url " + FrameLabel(static_cast<rl::cef_frame_t*>(InnerOf(self))) + " url=" + JStr(url));
}
void Hook_E2P_cef_frame_t_load_string(cef_frame_t* self, const cef_string_t*, const cef_string_t* url) {
  Journal("load_string url=" + JStr(url) +
          " frame=" + FrameLabel(static_cast<rl::cef_frame_t*>(InnerOf(self))));
}
// The script is journaled in full. Journal turns its line breaks into spaces, so a multi-line
// script still gives a single journal line.
void Hook_E2P_cef_frame_t_execute_java_script(cef_frame_t*, const cef_string_t* code, const cef_string_t* url,
                                              int line) {
  Journal("execute_java_script code=" + JStr(code) + " url=" + JStr(url) + " line=" + std::to_string(line));
}
// Print names only the frame, labelled as main, sub or none.
void Hook_E2P_cef_frame_t_print(cef_frame_t* self) {
  Journal("print frame=" + FrameLabel(static_cast<rl::cef_frame_t*>(InnerOf(self))));
}
void Hook_E2P_cef_browser_t_reload(cef_browser_t*) {
  Journal("reload");
}
void Hook_E2P_cef_browser_t_reload_ignore_cache(cef_browser_t*) {
  Journal("reload_ignore_cache");
}
void Hook_E2P_cef_browser_t_stop_load(cef_browser_t*) {
  Journal("stop_load");
}
void Hook_E2P_cef_browser_t_go_back(cef_browser_t*) {
  Journal("go_back");
}
void Hook_E2P_cef_browser_t_go_forward(cef_browser_t*) {
  Journal("go_forward");
}
void Hook_E2P_cef_browser_t_set_zoom_level(cef_browser_t*, double level) {
  // With %g, a level of 1.5 prints as "1.5" and 2.0 as "2", so whole levels carry no trailing
  // zeros.
  char text[32];
  snprintf(text, sizeof text, "%g", level);
  Journal(std::string("set_zoom_level level=") + text);
}
void Hook_E2P_cef_browser_t_close_browser(cef_browser_t*) {
  Journal("close_browser");
}
void Hook_E2P_cef_browser_t_parent_window_will_close(cef_browser_t*) {
  Journal("parent_window_will_close");
}
void Hook_E2P_cef_browser_t_show_dev_tools(cef_browser_t*) {
  Journal("show_dev_tools");
}
void Hook_E2P_cef_browser_t_close_dev_tools(cef_browser_t*) {
  Journal("close_dev_tools");
}

// These three record the program's signals on the engine's scheme callback, each under its own
// fixed words.
void Hook_E2P_cef_scheme_handler_callback_t_headers_available(cef_scheme_handler_callback_t*) {
  Journal("scheme headers_available");
}
void Hook_E2P_cef_scheme_handler_callback_t_bytes_available(cef_scheme_handler_callback_t*) {
  Journal("scheme bytes_available");
}
void Hook_E2P_cef_scheme_handler_callback_t_cancel(cef_scheme_handler_callback_t*) {
  Journal("scheme callback cancel");
}

// ---- the engine calls the program (raw engine arguments; object arguments may only be read
// in the hooks that run before the call) ----

void Hook_P2E_cef_load_handler_t_on_load_start(rl::cef_load_handler_t*, rl::cef_browser_t*,
                                               rl::cef_frame_t* frame) {
  // Reads the frame's label and URL through engine calls, which the rule above allows only in a
  // hook run before the call. This hook carries no result argument.
  Journal("event on_load_start frame=" + FrameLabel(frame) + " url=" + FrameUrl(frame));
}
void Hook_P2E_cef_load_handler_t_on_load_end(rl::cef_load_handler_t*, rl::cef_browser_t*,
                                             rl::cef_frame_t* frame, int status) {
  Journal("event on_load_end frame=" + FrameLabel(frame) + " status=" + std::to_string(status) +
          " url=" + FrameUrl(frame));
}
// The frame and the error-text out-argument go unread. The code is cast to int so the enum prints
// as a number, and result is the program's answer.
void Hook_P2E_cef_load_handler_t_on_load_error(rl::cef_load_handler_t*, rl::cef_browser_t*, rl::cef_frame_t*,
                                               cef_handler_errorcode_t code, const cef_string_t* url,
                                               cef_string_t*, int result) {
  Journal("event on_load_error code=" + std::to_string(static_cast<int>(code)) + " url=" + JStr(url) +
          " result=" + std::to_string(result));
}
void Hook_P2E_cef_display_handler_t_on_title_change(rl::cef_display_handler_t*, rl::cef_browser_t*,
                                                    const cef_string_t* title) {
  Journal("event on_title_change title=" + JStr(title));
}
void Hook_P2E_cef_display_handler_t_on_address_change(rl::cef_display_handler_t*, rl::cef_browser_t*,
                                                      rl::cef_frame_t* frame, const cef_string_t* url) {
  Journal("event on_address_change frame=" + FrameLabel(frame) + " url=" + JStr(url));
}
void Hook_P2E_cef_display_handler_t_on_status_message(rl::cef_display_handler_t*, rl::cef_browser_t*,
                                                      const cef_string_t* value,
                                                      cef_handler_statustype_t type) {
  Journal("event on_status_message type=" + std::to_string(static_cast<int>(type)) + " text=" + JStr(value));
}
void Hook_P2E_cef_life_span_handler_t_on_after_created(rl::cef_life_span_handler_t*, rl::cef_browser_t*) {
  Journal("event on_after_created");
}
void Hook_P2E_cef_life_span_handler_t_on_before_close(rl::cef_life_span_handler_t*, rl::cef_browser_t*) {
  Journal("event on_before_close");
}
// Only the URL and the program's answer are written. The features, window info, client and
// settings pointers are not touched.
void Hook_P2E_cef_life_span_handler_t_on_before_popup(rl::cef_life_span_handler_t*, rl::cef_browser_t*,
                                                      const cef_popup_features_t*, cef_window_info_t*,
                                                      const cef_string_t* url, rl::cef_client_t**,
                                                      rl::cef_browser_settings_t*, int result) {
  Journal("event on_before_popup url=" + JStr(url) + " result=" + std::to_string(result));
}
void Hook_P2E_cef_request_handler_t_get_download_handler(rl::cef_request_handler_t*, rl::cef_browser_t*,
                                                         const cef_string_t* mime, const cef_string_t* name,
                                                         int64_t length, rl::cef_download_handler_t** handler,
                                                         int result) {
  // handler=1 only when the out-pointer and the handler it points at are both non-null, meaning
  // the program supplied a download handler.
  Journal("event get_download_handler mime=" + JStr(mime) + " name=" + JStr(name) +
          " length=" + std::to_string(length) + " result=" + std::to_string(result) +
          " handler=" + (handler && *handler ? "1" : "0"));
}
void Hook_P2E_cef_request_handler_t_get_auth_credentials(rl::cef_request_handler_t*, rl::cef_browser_t*, int,
                                                         const cef_string_t*, int, const cef_string_t*,
                                                         const cef_string_t*, cef_string_t*, cef_string_t*,
                                                         int result) {
  // Marks the calling thread as "io" if no I/O thread is known yet and this is not the main
  // thread. Later calls leave the mark as it is.
  NoteIoThread();
  Journal("event get_auth_credentials result=" + std::to_string(result));
}
void Hook_P2E_cef_request_handler_t_on_before_browse(rl::cef_request_handler_t*, rl::cef_browser_t*,
                                                     rl::cef_frame_t*, cef_request_t*, cef_handler_navtype_t,
                                                     int redirect, int result) {
  Journal("event on_before_browse redirect=" + std::to_string(redirect) +
          " result=" + std::to_string(result));
}
void Hook_P2E_cef_request_handler_t_on_before_resource_load(rl::cef_request_handler_t*, rl::cef_browser_t*,
                                                            cef_request_t*, cef_string_t*,
                                                            cef_stream_reader_t**, cef_response_t*, int,
                                                            int result) {
  // Resource loads are one of the engine calls that can fix the I/O thread's identity. Whichever
  // marking hook runs first off the main thread wins.
  NoteIoThread();
  Journal("event on_before_resource_load result=" + std::to_string(result));
}
void Hook_P2E_cef_menu_handler_t_on_before_menu(rl::cef_menu_handler_t*, rl::cef_browser_t*,
                                                const cef_menu_info_t*, int result) {
  Journal("event on_before_menu result=" + std::to_string(result));
}
void Hook_P2E_cef_download_handler_t_received_data(rl::cef_download_handler_t*, void*, int bytes,
                                                   int result) {
  Journal("event received_data bytes=" + std::to_string(bytes) + " result=" + std::to_string(result));
}
void Hook_P2E_cef_download_handler_t_complete(rl::cef_download_handler_t*) {
  Journal("event complete");
}
// Runs on the I/O thread. The URL is taken from the request here because later handler calls do
// not carry it.
void Hook_P2E_cef_scheme_handler_factory_t_create(rl::cef_scheme_handler_factory_t*, rl::cef_browser_t*,
                                                  const cef_string_t* scheme, cef_request_t* request) {
  NoteIoThread();
  std::string url;
  // Both the request and its get_url slot are checked; if either is null, the URL stays "".
  if (request && request->get_url) {
    cef_string_userfree_t u = request->get_url(request);
    url = JStr(u);
    // get_url returns a string the engine allocated, so after conversion it goes back through the
    // engine's own free export.
    if (u) Engine().cef_string_userfree_utf16_free(u);
  }
  Journal("scheme create " + JStr(scheme) + " url=" + url);
  // Kept per thread for the process_request that the engine makes next on this same thread. Loads
  // created on other threads keep their own value.
  CreatedUrl = url;
}
// Binds this handler's address to the URL its create left on the calling thread. From here on, its
// header and read lines can name that URL.
void Hook_P2E_cef_scheme_handler_t_process_request(rl::cef_scheme_handler_t* self, cef_request_t*,
                                                   rl::cef_scheme_handler_callback_t*, int result) {
  {
    THandlerUrls& h = HandlerUrls();
    std::lock_guard<std::mutex> lock(h.Lock);
    // cancel() ends the entry (the engine calls it after every response); a handler at the
    // same address later replaces it.
    h.Urls[self] = CreatedUrl;
  }
  // Cleared so that a process_request without a fresh create on this thread records "" rather than
  // a stale URL.
  CreatedUrl.clear();
  Journal("scheme process_request result=" + std::to_string(result));
}
// The response is the engine's own, which it reads once the call has returned: it is still
// held here, although the program has released the reference it was given.
void Hook_P2E_cef_scheme_handler_t_get_response_headers(rl::cef_scheme_handler_t* self,
                                                        cef_response_t* response, int64_t* length,
                                                        cef_string_t*) {
  // With a null response, status stays 0 and the mime type "". A null length pointer prints as -1.
  std::string mime;
  int status = 0;
  if (response) {
    status = response->get_status(response);
    cef_string_userfree_t m = response->get_mime_type(response);
    mime = JStr(m);
    // The mime type, like any userfree string, is freed through the engine's export once it is
    // converted.
    if (m) Engine().cef_string_userfree_utf16_free(m);
  }
  Journal("scheme get_response_headers status=" + std::to_string(status) + " mime=" + mime +
          " length=" + std::to_string(length ? *length : -1) + " url=" + HandlerUrl(self));
}
void Hook_P2E_cef_scheme_handler_t_read_response(rl::cef_scheme_handler_t* self, void*, int, int* read,
                                                 rl::cef_scheme_handler_callback_t*, int result) {
  // A null read pointer prints as 0 bytes, and the URL comes from the table filled in
  // process_request.
  Journal("scheme read_response bytes=" + std::to_string(read ? *read : 0) +
          " result=" + std::to_string(result) + " url=" + HandlerUrl(self));
}
// Erasing an absent key does nothing, so a second cancel, or one without a prior process_request,
// is harmless here.
void Hook_P2E_cef_scheme_handler_t_cancel(rl::cef_scheme_handler_t* self) {
  {
    THandlerUrls& h = HandlerUrls();
    std::lock_guard<std::mutex> lock(h.Lock);
    h.Urls.erase(self);
  }
  Journal("scheme cancel");
}

}  // namespace velmora::adapter
