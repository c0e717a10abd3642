// A frame of the stand-in engine: the main frame of a browser or a sub-frame made for an
// IFRAME. It loads documents through the I/O thread, turns responses into pages or
// downloads, and sends the load events. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uCefCapi.h"
#include "eLoader.h"
#include "eRef.h"
#include "eView.h"

namespace velmora {

class TDownload;

// What a history entry or a load names: a URL, or a text given with load_string.
struct TPageSource {
  TPageSource() = default;
  explicit TPageSource(std::u16string url, bool isString = false, std::u16string html = {})
      : Url(std::move(url)), IsString(isString), Html(std::move(html)) {}
  std::u16string Url;
  bool IsString = false;
  std::u16string Html;
};

// One load of a frame. The loader's callbacks hold it; Frame is cleared when the frame gives
// the load up (stop, a newer load, close), so late callbacks reach nothing. A load that
// turns into a download hands itself to Download and leaves the frame.
struct TNavigation {
  TFrame* Frame = nullptr;
  TPageSource Page;
  enum class THistory { Add, Keep } History = THistory::Add;
  bool Started = false;  // on_load_start was sent
  bool HaveResponse = false;
  TLoadResponse Response;
  std::string Body;
  std::shared_ptr<TLoadJob> Job;
  std::shared_ptr<TDownload> Download;
};

class TFrame : public TEngineObject<cef_frame_t> {
 public:
  TFrame(TBrowser* browser, TFrame* parent, std::u16string name);
  ~TFrame() override;
  static TFrame* Of(cef_frame_t* f) { return SelfOf<TFrame>(f); }

  TBrowser* Browser() const { return FBrowser; }
  TFrame* Parent() const { return FParent; }
  bool IsMain() const { return FIsMain; }
  const char* Label() const { return FIsMain ? "main" : "sub"; }
  const std::u16string& Name() const { return FName; }
  const std::u16string& Url() const { return FUrl; }
  const std::u16string& Source() const { return FSource; }
  const std::shared_ptr<TDomTree>& Tree() const { return FTree; }
  // A load in progress, or a document loaded whose end waits for its sub-frames' loads.
  bool Loading() const { return FNav != nullptr || FEndAfterChildren >= 0; }
  // The status a started load (on_load_start sent) would end with now: its answer's, or 0
  // before one came. -1 when no started load is in progress.
  int StartedLoadStatus() const {
    if (FEndAfterChildren >= 0) return FEndAfterChildren;
    if (!FNav || !FNav->Started) return -1;
    return FNav->HaveResponse ? FNav->Response.status : 0;
  }
  int64_t Id() const { return FId; }

  // The sub-frame standing for an IFRAME element of this frame's document, or nullptr.
  TFrame* ChildFor(const THtmlNode* element) const;
  const std::vector<TRef<cef_frame_t>>& Children() const { return FChildren; }
  THtmlNode* Element() const { return FElement; }

  // Starts loading; the events follow from the pump. History: Add for new pages of the main
  // frame, Keep for reload, back/forward and sub-frames.
  void Navigate(const TPageSource& page, TNavigation::THistory history);
  // Gives up a load in progress (and those of sub-frames); a started load still gets its
  // on_load_end (status 0 when no answer had come), from the pump.
  void Stop();
  // The browser is closing: stop, drop the document and listeners, forget the browser.
  void Detach();

 private:
  void InitStruct();  // eFrameApi.cpp
  void Start(const std::shared_ptr<TNavigation>& nav);
  // The events of an about:blank that a newer load replaced before it started (see Navigate).
  void PlayReplacedBlank(const std::u16string& url);
  void OnResponse(const std::shared_ptr<TNavigation>& nav, const TLoadResponse& response);
  void OnDone(const std::shared_ptr<TNavigation>& nav, bool complete);
  void Commit(const std::shared_ptr<TNavigation>& nav);
  void Finish(const std::shared_ptr<TNavigation>& nav);
  void StartLoadJob(const std::shared_ptr<TNavigation>& nav, const std::u16string& url);
  void DropChildren();
  void LoadChildFrames();
  // Sends this frame's on_load_end, then lets its parent end a load that waited for it.
  void EndLoad(int status);
  // The same from the pump, as a stopped load's end comes.
  void PostLoadEnd(int status);
  // Sends the load end that waits for the sub-frames once none of them is loading.
  void EndAfterChildren();
  // The page's scripts, as far as the stand-in plays them (eScript.cpp), each run a task of
  // its own on the main thread.
  void RunScripts(const std::shared_ptr<TDomTree>& tree);

  TBrowser* FBrowser;
  TFrame* FParent;
  bool FIsMain;
  std::u16string FName;
  int64_t FId;
  THtmlNode* FElement = nullptr;  // the IFRAME in the parent's document
  std::u16string FUrl;
  std::u16string FSource;
  std::shared_ptr<TDomTree> FTree;
  std::shared_ptr<TNavigation> FNav;
  std::vector<TRef<cef_frame_t>> FChildren;
  // The status of a load whose document is in but whose end waits for its sub-frames: the
  // engine ends a frame's load only after every frame inside it has ended its own. -1: none.
  int FEndAfterChildren = -1;
};

// Decodes a response body for display: the charset named by the Content-Type header or a
// META tag (GBK/GB2312/GB18030 as code page 936), UTF-8 otherwise.
std::u16string DecodeBody(const std::string& body, const TLoadResponse& response);

// Whether a response is a download rather than a page: marked as an attachment, or of a type
// the view cannot show (anything but text/* and HTML). The suggested file name comes from
// filename= of Content-Disposition, else the URL's last path segment.
bool IsDownloadResponse(const TLoadResponse& response);
std::u16string SuggestedFileName(const TLoadResponse& response, const std::u16string& url);

// Whether url is about:blank (ASCII letters in any case).
bool IsBlankUrl(const std::u16string& url);

}  // namespace velmora
