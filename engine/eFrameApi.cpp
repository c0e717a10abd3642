// The frame's C interface: each entry journals itself and forwards to TFrame. Objects the
// program passes in arrive with a reference the engine now owns; objects handed out get one.
#include <string>

#include "eBrowser.h"
#include "eFrame.h"
#include "eJournal.h"
#include "eMainQueue.h"
#include "eStrings.h"

// Fills the cef_frame_t function table with callbacks that find the TFrame behind the struct
// through TFrame::Of and forward to it. The load calls check that they run on the view thread,
// journal the request, and call Navigate with Add history for the main frame and Keep for a
// sub-frame. Getters hand out new user-free strings or new references that the caller must
// release. Editing, streams and script execution only journal or do nothing, and the V8 context is
// always null. InitStruct is where these callbacks are installed in the struct.
extern "C" void CEF_EXPORT_CALL cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str);

namespace velmora {
namespace {

TFrame* F(cef_frame_t* self) {
  return TFrame::Of(self);
}

void CEF_CALLBACK FrameEdit(cef_frame_t*) {}  // no editing in this engine

void CEF_CALLBACK FramePrint(cef_frame_t* self) {
  Journal(std::string("print frame=") + F(self)->Label());
}

void CEF_CALLBACK FrameViewSource(cef_frame_t* self) {
  if (!OnViewThread("view_source")) return;
  Journal("view_source");
  // view_source opens the browser's dev tools rather than a source view; a frame whose browser is
  // gone does nothing.
  if (TBrowser* b = F(self)->Browser()) b->ShowDevTools();
}

cef_string_userfree_t CEF_CALLBACK FrameGetSource(cef_frame_t* self) {
  Journal(std::string("get_source frame=") + F(self)->Label());
  return NewUserFreeString(F(self)->Source());
}

cef_string_userfree_t CEF_CALLBACK FrameGetText(cef_frame_t* self) {
  Journal(std::string("get_text frame=") + F(self)->Label());
  const auto& tree = F(self)->Tree();
  // A frame with no document yet returns an empty string rather than null.
  return NewUserFreeString(tree ? VisibleText(*tree->Root) : std::u16string());
}

void CEF_CALLBACK FrameLoadUrl(cef_frame_t* self, const cef_string_t* url) {
  if (!OnViewThread("load_url")) return;
  Journal(std::string("load_url ") + F(self)->Label() + " url=" + JStr(url));
  F(self)->Navigate(TPageSource{ToU16(url)},
                    F(self)->IsMain() ? TNavigation::THistory::Add : TNavigation::THistory::Keep);
}

void CEF_CALLBACK FrameLoadRequest(cef_frame_t* self, cef_request_t* request) {
  std::u16string url;
  if (request && request->get_url) {
    cef_string_userfree_t s = request->get_url(request);
    url = ToU16(s);
    // The string from get_url is the caller's to free, so it is freed once copied.
    cef_string_userfree_utf16_free(s);
  }
  // Released before the thread check, so the reference the engine now owns is dropped on every
  // path, even when the call is refused.
  Release(request);
  if (!OnViewThread("load_request")) return;
  Journal(std::string("load_request ") + F(self)->Label() + " url=" + JStr(url));
  F(self)->Navigate(TPageSource{url},
                    F(self)->IsMain() ? TNavigation::THistory::Add : TNavigation::THistory::Keep);
}

void CEF_CALLBACK FrameLoadString(cef_frame_t* self, const cef_string_t* html, const cef_string_t* url) {
  if (!OnViewThread("load_string")) return;
  Journal("load_string url=" + JStr(url) + " frame=" + F(self)->Label());
  TPageSource page{ToU16(url), true, ToU16(html)};
  F(self)->Navigate(page, F(self)->IsMain() ? TNavigation::THistory::Add : TNavigation::THistory::Keep);
}

void CEF_CALLBACK FrameLoadStream(cef_frame_t* self, cef_stream_reader_t* stream, const cef_string_t* url) {
  Journal("load_stream url=" + JStr(url) + " (not supported)");
  // The stream is released unread; no load starts and no load events follow.
  Release(stream);
}

void CEF_CALLBACK FrameExecuteJavaScript(cef_frame_t* self, const cef_string_t* code, const cef_string_t* url,
                                         int line) {
  // This engine runs no scripts; the call is recorded so tests can see what was asked.
  Journal("execute_java_script code=" + JStr(code) + " url=" + JStr(url) + " line=" + std::to_string(line));
}

int CEF_CALLBACK FrameIsMain(cef_frame_t* self) {
  return F(self)->IsMain() ? 1 : 0;
}
int CEF_CALLBACK FrameIsFocused(cef_frame_t* self) {
  // Only the main frame ever reports focus.
  return F(self)->IsMain() ? 1 : 0;
}

cef_string_userfree_t CEF_CALLBACK FrameGetName(cef_frame_t* self) {
  return NewUserFreeString(F(self)->Name());
}
int64_t CEF_CALLBACK FrameGetIdentifier(cef_frame_t* self) {
  return F(self)->Id();
}

cef_frame_t* CEF_CALLBACK FrameGetParent(cef_frame_t* self) {
  TFrame* parent = F(self)->Parent();
  // The main frame has no parent and yields null; otherwise the caller gets a reference of its
  // own.
  return parent ? parent->NewRef() : nullptr;
}

cef_string_userfree_t CEF_CALLBACK FrameGetUrl(cef_frame_t* self) {
  return NewUserFreeString(F(self)->Url());
}

cef_browser_t* CEF_CALLBACK FrameGetBrowser(cef_frame_t* self) {
  TBrowser* b = F(self)->Browser();
  return b ? b->NewRef() : nullptr;
}

void CEF_CALLBACK FrameVisitDom(cef_frame_t* self, cef_domvisitor_t* visitor) {
  if (!OnViewThread("visit_dom")) {
    // A refused call still drops the visitor reference the engine was given.
    Release(visitor);
    return;
  }
  Journal(std::string("visit_dom frame=") + F(self)->Label());
  if (!visitor) return;
  // keep holds the frame alive until the posted task runs, and Adopt takes over the passed-in
  // visitor reference without adding one.
  auto keep = TRef<cef_frame_t>::Share(self);
  auto v = TRef<cef_domvisitor_t>::Adopt(visitor);
  // The visitor runs from the pump, with the document the frame shows at that moment.
  PostToMainThread([keep, v] {
    std::shared_ptr<TDomTree> tree = TFrame::Of(keep.Get())->Tree();
    // With no document loaded, the visitor gets a freshly parsed empty document, which ParseHtml
    // still fills with HTML, HEAD and BODY.
    if (!tree) {
      tree = std::make_shared<TDomTree>();
      tree->Root = ParseHtml(u"");
    }
    if (auto fn = Method(v, &cef_domvisitor_t::visit)) fn(v.Get(), NewDomDocument(tree));
  });
}

cef_v8context_t* CEF_CALLBACK FrameGetV8Context(cef_frame_t*) {
  return nullptr;
}

}  // namespace

void TFrame::InitStruct() {
  cef_frame_t* s = Struct();
  // All seven editing slots share one callback that does nothing.
  s->undo = s->redo = s->cut = s->copy = s->paste = s->del = s->select_all = FrameEdit;
  s->print = FramePrint;
  s->view_source = FrameViewSource;
  s->get_source = FrameGetSource;
  s->get_text = FrameGetText;
  s->load_request = FrameLoadRequest;
  s->load_url = FrameLoadUrl;
  s->load_string = FrameLoadString;
  s->load_stream = FrameLoadStream;
  s->execute_java_script = FrameExecuteJavaScript;
  s->is_main = FrameIsMain;
  s->is_focused = FrameIsFocused;
  s->get_name = FrameGetName;
  s->get_identifier = FrameGetIdentifier;
  s->get_parent = FrameGetParent;
  s->get_url = FrameGetUrl;
  s->get_browser = FrameGetBrowser;
  s->visit_dom = FrameVisitDom;
  s->get_v8context = FrameGetV8Context;
}

}  // namespace velmora
