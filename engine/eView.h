// Shared pieces of the stand-in engine's view: the document tree with the program's DOM
// listeners, the DOM objects handed to the program, the page layout used for painting and
// hit-testing, and short helpers for engine texts. Main thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "uCefCapi.h"
#include "eHtml.h"
#include "eRef.h"

namespace velmora {

class TBrowser;
class TFrame;

// A non-owning engine text over a UTF-16 string, for passing to the program's callbacks.
class TCefStr {
 public:
  explicit TCefStr(const std::u16string& text) {
    FStr.str = const_cast<char16_t*>(text.c_str());
    FStr.length = text.size();
    FStr.dtor = nullptr;
  }
  const cef_string_t* Get() const { return &FStr; }
  cef_string_t* Get() { return &FStr; }

 private:
  cef_string_t FStr;
};

// One loaded document. DOM objects share it, so a node the program keeps stays valid after
// the frame has moved on to another page; the listeners are dropped when the frame leaves it.
struct TDomTree {
  std::unique_ptr<THtmlNode> Root;
  std::u16string Url;
  struct TListener {
    THtmlNode* Node;
    std::u16string Type;
    TRef<cef_domevent_listener_t> Listener;
    bool Capture;
  };
  std::vector<TListener> Listeners;
  // Releases the program's listeners (the frame left this document, or the browser closed).
  void ClearListeners() { Listeners.clear(); }
};

// eDom.cpp. A new document object (count 1, the caller's).
cef_domdocument_t* NewDomDocument(const std::shared_ptr<TDomTree>& tree);
// Sends an event of that type to target: capture listeners from the root down, then the
// target's own, then bubbling listeners back up.
void DispatchDomEvent(const std::shared_ptr<TDomTree>& tree, THtmlNode* target, const std::u16string& type);

// ePaint.cpp. A laid-out piece of text: a word (or a run inside PRE) at its place in the view.
struct TLayoutItem {
  RECT Rect{};
  std::u16string Text;
  int Font = 0;                  // index into the view's fonts (normal, bold, heading, fixed)
  THtmlNode* Element = nullptr;  // innermost element holding the text
  TFrame* Frame = nullptr;       // the frame whose document holds it
  std::u16string Href;           // resolved link target, "" outside links
  std::u16string Target;         // the link's target attribute
};

struct TLayout {
  std::vector<TLayoutItem> Items;
  int Height = 0;
};

// Lays out the browser's main frame (and the sub-frames in place of their IFRAME elements)
// into a view of the given width, fonts scaled by 1.2^zoom.
TLayout LayoutPage(TBrowser& browser, HDC dc, int width, double zoom);
void PaintPage(TBrowser& browser, HDC dc, const RECT& client, const TLayout& layout, double zoom);
// The item under a point, or nullptr.
const TLayoutItem* HitTest(const TLayout& layout, int x, int y);

// The browser and frame entry points belong to the engine's main thread (the program's);
// a call from elsewhere is journaled as refused and does nothing. True when on it.
bool OnViewThread(const char* entry);

// Resolves a link or frame source against the document's URL.
std::u16string ResolveUrl(const std::u16string& base, const std::u16string& ref);

}  // namespace velmora
