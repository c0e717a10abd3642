// Frames: loads through the I/O thread, commits, parses, and the load events in the order a
// browser sends them (start, address, title, end, then the sub-frames of the new document).
#include "eFrame.h"

#include <algorithm>

#include "eBrowser.h"
#include "eDownload.h"
#include "eJournal.h"
#include "eMainQueue.h"
#include "eStrings.h"

namespace velmora {
namespace {

int64_t NextFrameId() {
  static int64_t next = 0;
  return ++next;
}

std::string LowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

std::u16string EscapeHtml(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'<')
      out += u"&lt;";
    else if (c == u'>')
      out += u"&gt;";
    else if (c == u'&')
      out += u"&amp;";
    else
      out += c;
  }
  return out;
}

// The charset parameter of a Content-Type value or of a META tag, lower case ("" for none).
std::string CharsetIn(const std::string& text) {
  std::string lower = LowerAscii(text);
  size_t p = lower.find("charset=");
  if (p == std::string::npos) return {};
  p += 8;
  while (p < lower.size() && (lower[p] == '"' || lower[p] == '\'' || lower[p] == ' ')) ++p;
  size_t e = p;
  while (e < lower.size() &&
         (isalnum(static_cast<unsigned char>(lower[e])) || lower[e] == '-' || lower[e] == '_'))
    ++e;
  return lower.substr(p, e - p);
}

std::string HeaderValue(const TLoadResponse& r, const char* name) {
  for (const auto& h : r.headers)
    if (LowerAscii(h.first) == name) return h.second;
  return {};
}

}  // namespace

std::u16string DecodeBody(const std::string& body, const TLoadResponse& response) {
  std::string charset = CharsetIn(HeaderValue(response, "content-type"));
  if (charset.empty()) charset = CharsetIn(response.mimeType);
  if (charset.empty()) {
    std::string head = LowerAscii(body.substr(0, 2048));
    size_t meta = head.find("<meta");
    while (meta != std::string::npos && charset.empty()) {
      size_t end = head.find('>', meta);
      charset = CharsetIn(head.substr(meta, end == std::string::npos ? std::string::npos : end - meta));
      meta = head.find("<meta", meta + 5);
    }
  }
  UINT cp = (charset == "gbk" || charset == "gb2312" || charset == "gb18030") ? 936 : CP_UTF8;
  const char* data = body.data();
  size_t size = body.size();
  if (cp == CP_UTF8 && size >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    data += 3;
    size -= 3;
  }
  if (size == 0) return {};
  int n = MultiByteToWideChar(cp, 0, data, static_cast<int>(size), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(cp, 0, data, static_cast<int>(size), reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

// How much of a page's body the view keeps (see StartLoadJob).
constexpr int64_t kPageBytesKept = 256 * 1024;

bool IsDownloadResponse(const TLoadResponse& response) {
  std::string disposition = LowerAscii(response.contentDisposition);
  if (disposition.empty()) disposition = LowerAscii(HeaderValue(response, "content-disposition"));
  size_t first = disposition.find_first_not_of(" \t");
  if (first != std::string::npos && disposition.compare(first, 10, "attachment") == 0) return true;
  std::string mime = LowerAscii(response.mimeType);
  mime = mime.substr(0, mime.find(';'));
  if (mime.empty() || mime.rfind("text/", 0) == 0) return false;
  return mime.find("html") == std::string::npos && mime.find("xml") == std::string::npos;
}

std::u16string SuggestedFileName(const TLoadResponse& response, const std::u16string& url) {
  std::string disposition = response.contentDisposition.empty() ? HeaderValue(response, "content-disposition")
                                                                : response.contentDisposition;
  size_t p = LowerAscii(disposition).find("filename=");
  if (p != std::string::npos) {
    p += 9;
    std::string name;
    if (p < disposition.size() && disposition[p] == '"') {
      size_t e = disposition.find('"', p + 1);
      name = disposition.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
    } else {
      size_t e = disposition.find(';', p);
      name = disposition.substr(p, e == std::string::npos ? std::string::npos : e - p);
      while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    // Only the last path segment: a name must never steer where the program saves.
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (!name.empty()) return Utf8ToU16(name);
  }
  std::u16string path = url.substr(0, url.find_first_of(u"?#"));
  size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool IsBlankUrl(const std::u16string& url) {
  static const std::u16string blank = u"about:blank";
  if (url.size() != blank.size()) return false;
  for (size_t i = 0; i < url.size(); ++i) {
    char16_t c = url[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != blank[i]) return false;
  }
  return true;
}

std::u16string ResolveUrl(const std::u16string& base, const std::u16string& ref) {
  if (ref.empty()) return base;
  // An absolute reference names its scheme: letters, digits, + - . before the first ':'.
  size_t colon = ref.find(u':');
  if (colon != std::u16string::npos && colon > 0) {
    bool scheme = true;
    for (size_t i = 0; i < colon && scheme; ++i) {
      char16_t c = ref[i];
      scheme = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
               (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    }
    if (scheme) return ref;
  }
  size_t schemeEnd = base.find(u"://");
  if (schemeEnd == std::u16string::npos) return ref;
  if (ref.rfind(u"//", 0) == 0) return base.substr(0, schemeEnd + 1) + ref;
  size_t pathStart = base.find(u'/', schemeEnd + 3);
  std::u16string origin = pathStart == std::u16string::npos
                              ? base.substr(0, base.find_first_of(u"?#", schemeEnd + 3))
                              : base.substr(0, pathStart);
  std::u16string basePath = pathStart == std::u16string::npos ? u"/" : base.substr(pathStart);
  basePath = basePath.substr(0, basePath.find_first_of(u"?#"));
  if (ref[0] == u'#') return base.substr(0, base.find(u'#')) + ref;
  if (ref[0] == u'?') return origin + basePath + ref;
  std::u16string path = ref[0] == u'/' ? ref : basePath.substr(0, basePath.rfind(u'/') + 1) + ref;
  // Remove dot segments (RFC 3986 section 5.2.4), keeping query and fragment as they are.
  size_t tail = path.find_first_of(u"?#");
  std::u16string rest = tail == std::u16string::npos ? u"" : path.substr(tail);
  path = path.substr(0, tail);
  std::vector<std::u16string> segments;
  size_t i = 1;
  while (i <= path.size()) {
    size_t next = path.find(u'/', i);
    std::u16string seg = path.substr(i, next == std::u16string::npos ? std::u16string::npos : next - i);
    bool last = next == std::u16string::npos;
    if (seg == u"..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (seg == u".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    i = next + 1;
  }
  std::u16string out;
  for (const auto& s : segments) out += u"/" + s;
  if (out.empty()) out = u"/";
  return origin + out + rest;
}

// ---------------------------------------------------------------------------------------------

TFrame::TFrame(TBrowser* browser, TFrame* parent, std::u16string name)
    : TEngineObject<cef_frame_t>("frame"),
      FBrowser(browser),
      FParent(parent),
      FIsMain(parent == nullptr),
      FName(std::move(name)),
      FId(NextFrameId()) {
  InitStruct();
}

TFrame::~TFrame() {
  if (FNav) {
    FNav->Frame = nullptr;
    if (FNav->Job) FNav->Job->Cancel();
    FNav->Job.reset();
  }
  if (FTree) FTree->ClearListeners();
}

TFrame* TFrame::ChildFor(const THtmlNode* element) const {
  for (const auto& c : FChildren)
    if (TFrame::Of(c.Get())->FElement == element) return TFrame::Of(c.Get());
  return nullptr;
}

void TFrame::Navigate(const TPageSource& page, TNavigation::THistory history) {
  if (!FBrowser) return;
  // The real engine does not drop an about:blank of the main frame that a newer load replaces
  // before it has started (the program's first load is one): after the newer load_url it still
  // sends that page's address change, load start, empty title and load end (status 0, frame
  // URL about:blank), all for the same main frame, and only then the newer load's events.
  if (FIsMain && FNav && !FNav->Started && !FNav->Page.IsString && IsBlankUrl(FNav->Page.Url)) {
    std::shared_ptr<TNavigation> blank = std::move(FNav);
    blank->Frame = nullptr;  // its own start, already queued, finds nothing to do
    auto keep = TRef<cef_frame_t>::Share(Struct());
    PostToMainThread([keep, url = blank->Page.Url] { TFrame::Of(keep.Get())->PlayReplacedBlank(url); });
  }
  Stop();
  auto nav = std::make_shared<TNavigation>();
  nav->Frame = this;
  nav->Page = page;
  nav->History = history;
  FNav = nav;
  auto keep = TRef<cef_frame_t>::Share(Struct());
  PostToMainThread([nav, keep] {
    if (nav->Frame) nav->Frame->Start(nav);
  });
}

void TFrame::PlayReplacedBlank(const std::u16string& url) {
  auto keep = TRef<cef_frame_t>::Share(Struct());
  if (!FBrowser) return;
  FUrl = url;
  FBrowser->FireAddressChange(this, url);
  if (!FBrowser) return;
  FBrowser->FireLoadStart(this, url);
  if (!FBrowser) return;
  FBrowser->FireTitleChange(u"");
  if (!FBrowser) return;
  FBrowser->FireLoadEnd(this, 0);
}

void TFrame::Start(const std::shared_ptr<TNavigation>& nav) {
  auto keep = TRef<cef_frame_t>::Share(Struct());
  nav->Started = true;
  FBrowser->FireLoadStart(this, nav->Page.Url);
  if (nav->Frame != this) return;  // stopped or replaced by the program meanwhile
  if (nav->Page.IsString) {
    nav->HaveResponse = true;
    nav->Response.status = 200;
    nav->Response.mimeType = "text/html";
    Commit(nav);
    if (nav->Frame == this) Finish(nav);
    return;
  }
  StartLoadJob(nav, nav->Page.Url);
}

void TFrame::StartLoadJob(const std::shared_ptr<TNavigation>& nav, const std::u16string& url) {
  TLoadCallbacks cb;
  // Each callback keeps the job and the download alive while it runs: the job owns these
  // functions, and a callback may drop the last other reference to it.
  cb.onResponse = [nav](const TLoadResponse& r) {
    auto job = nav->Job;
    if (nav->Frame) nav->Frame->OnResponse(nav, r);
  };
  cb.onData = [nav](std::string chunk) {
    auto job = nav->Job;
    if (auto download = nav->Download) {
      download->Data(chunk);
    } else if (nav->Frame) {
      // The first chunk, often the whole kept body, becomes the body without a copy.
      if (nav->Body.empty())
        nav->Body = std::move(chunk);
      else
        nav->Body += chunk;
    }
  };
  // A page keeps the first 256 KiB of its body: the stand-in lays out and paints plain text and
  // links, and nothing a test or the demo shows lies further in. The rest is still read to the
  // end, so the load completes as it would, but is not copied or kept. Downloads get it all.
  cb.keepData = [](const TLoadResponse& r) -> int64_t { return IsDownloadResponse(r) ? -1 : kPageBytesKept; };
  cb.onDone = [nav](bool complete) {
    auto job = nav->Job;
    if (auto download = nav->Download) {
      nav->Download.reset();
      download->Done(complete);
    } else if (nav->Frame) {
      nav->Frame->OnDone(nav, complete);
    }
  };
  // The I/O thread asks the client's request handler for credentials when a 401 comes.
  cb.client = FBrowser->Client().Get();
  nav->Job = StartLoad(url, FBrowser->Struct(), std::move(cb));
}

void TFrame::OnResponse(const std::shared_ptr<TNavigation>& nav, const TLoadResponse& response) {
  auto keep = TRef<cef_frame_t>::Share(Struct());
  nav->HaveResponse = true;
  nav->Response = response;
  if (IsDownloadResponse(response)) {
    auto download = std::make_shared<TDownload>(nav->Job, response);
    nav->Download = download;
    nav->Job.reset();
    nav->Frame = nullptr;
    FNav = nullptr;
    // The page stays as it was; the load that became a download ends here.
    EndLoad(response.status);
    auto handler = FBrowser ? FBrowser->RequestHandler() : TRef<cef_request_handler_t>();
    download->Ask(FBrowser ? FBrowser->Struct() : nullptr, handler.Get(),
                  SuggestedFileName(response, nav->Page.Url));
    return;
  }
  Commit(nav);
}

void TFrame::Commit(const std::shared_ptr<TNavigation>& nav) {
  FUrl = nav->Page.Url;
  if (FIsMain) FBrowser->Commit(nav->Page, nav->History);
  FBrowser->FireAddressChange(this, FUrl);
}

void TFrame::OnDone(const std::shared_ptr<TNavigation>& nav, bool complete) {
  auto keep = TRef<cef_frame_t>::Share(Struct());
  nav->Job.reset();
  if (!nav->HaveResponse) {
    FBrowser->FireLoadError(this, nav->Page.Url);
    if (nav->Frame != this) return;
    Commit(nav);
    if (nav->Frame != this) return;
  }
  Finish(nav);
}

void TFrame::Finish(const std::shared_ptr<TNavigation>& nav) {
  std::u16string text = nav->Page.IsString ? nav->Page.Html : DecodeBody(nav->Body, nav->Response);
  std::string mime = LowerAscii(nav->Response.mimeType.substr(0, nav->Response.mimeType.find(';')));
  bool plain = !nav->Page.IsString && mime.rfind("text/", 0) == 0 && mime != "text/html";
  auto tree = std::make_shared<TDomTree>();
  tree->Url = FUrl;
  tree->Root = ParseHtml(plain ? u"<pre>" + EscapeHtml(text) + u"</pre>" : text);
  if (!plain) ApplyListingScripts(*tree->Root, FUrl);
  if (FTree) FTree->ClearListeners();
  DropChildren();
  FTree = tree;
  FSource = std::move(text);
  FNav = nullptr;
  nav->Frame = nullptr;
  nav->Body.clear();
  FBrowser->PageChanged();
  if (FIsMain) {
    std::u16string title = DocumentTitle(*FTree->Root);
    FBrowser->FireTitleChange(title.empty() ? FUrl : title);
  }
  if (!FBrowser) return;
  // The sub-frames start loading first; the frame's own load ends after theirs.
  LoadChildFrames();
  if (!FBrowser || FTree != tree) return;
  FEndAfterChildren = nav->HaveResponse ? nav->Response.status : 0;
  EndAfterChildren();
  if (FBrowser && FTree == tree) RunScripts(tree);
}

void TFrame::EndLoad(int status) {
  auto keep = TRef<cef_frame_t>::Share(Struct());
  if (!FBrowser) return;
  FBrowser->FireLoadEnd(this, status);
  if (FParent && FBrowser) FParent->EndAfterChildren();
}

void TFrame::PostLoadEnd(int status) {
  auto keep = TRef<cef_frame_t>::Share(Struct());
  PostToMainThread([keep, status] { TFrame::Of(keep.Get())->EndLoad(status); });
}

void TFrame::EndAfterChildren() {
  if (FEndAfterChildren < 0 || !FBrowser) return;
  for (const auto& c : FChildren)
    if (TFrame::Of(c.Get())->Loading()) return;
  const int status = FEndAfterChildren;
  FEndAfterChildren = -1;
  EndLoad(status);
}

void TFrame::LoadChildFrames() {
  int depth = 0;
  for (TFrame* f = FParent; f; f = f->FParent) ++depth;
  if (depth >= 3) return;  // a page framing itself must not recurse for ever
  for (THtmlNode* element : FindElements(*FTree->Root, u"IFRAME")) {
    const std::u16string* name = element->Attr(u"name");
    if (!name) name = element->Attr(u"id");
    auto* child = new TFrame(FBrowser, this, name ? *name : std::u16string());
    child->FElement = element;
    FChildren.push_back(TRef<cef_frame_t>::Adopt(child->Struct()));
    FBrowser->AddFrame(child);
    const std::u16string* src = element->Attr(u"src");
    std::u16string url = src && !src->empty() ? ResolveUrl(FUrl, *src) : u"about:blank";
    child->Navigate(TPageSource{url}, TNavigation::THistory::Keep);
  }
}

void TFrame::DropChildren() {
  auto children = std::move(FChildren);
  FChildren.clear();
  for (auto& c : children) TFrame::Of(c.Get())->Detach();
}

void TFrame::Stop() {
  for (auto& c : FChildren) TFrame::Of(c.Get())->Stop();
  if (FEndAfterChildren >= 0) {
    // The document is in; its load ends now, after the sub-frames' ends posted above.
    PostLoadEnd(FEndAfterChildren);
    FEndAfterChildren = -1;
  }
  if (!FNav) return;
  auto nav = std::move(FNav);
  FNav = nullptr;
  nav->Frame = nullptr;
  if (auto job = std::move(nav->Job)) job->Cancel();
  if (nav->Started && FBrowser) {
    // Every load_start gets its load_end, sent from the pump like every other event.
    PostLoadEnd(nav->HaveResponse ? nav->Response.status : 0);
  }
}

void TFrame::Detach() {
  Stop();
  if (FTree) FTree->ClearListeners();
  DropChildren();
  if (FBrowser) FBrowser->RemoveFrame(this);
  FBrowser = nullptr;
  FParent = nullptr;
}

}  // namespace velmora
