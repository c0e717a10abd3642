// The program's C++ face of the engine's C interface: the one smart pointer for engine
// objects, text conversions, thin wrappers over browser/frame/DOM objects and the base of
// every object of ours that the engine holds.
#pragma once
#ifdef _WIN32

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "uCefCapi.h"
#include "uText.h"

namespace velmora {

// ---------------------------------------------------------------------------------------------
// Reference counting
// ---------------------------------------------------------------------------------------------
//
// The rule for every engine struct (all begin with cef_base_t):
//   - add a reference before an object crosses to the engine (an argument the engine keeps,
//     a getter's result we return, a handler we hand out): use NewRef() / AddRef;
//   - an object the engine returns to us (a getter's result, a created browser) comes with a
//     reference the receiver owns: TCefRef::Adopt it, and it is released when dropped;
//   - an object the engine passes INTO one of our callbacks (browser, frame, request,
//     response, callback, registrar, DOM document, node and event) comes with a reference the
//     callee owns: FromParam / TCefRef::Adopt takes it over, and a callback that does nothing
//     with an argument still releases it;
//   - `self` parameters of callbacks are never counted.

class TCefBaseOwnCommon;

namespace cefref_detail {
inline cef_base_t* BaseOf(void* p) {
  return static_cast<cef_base_t*>(p);
}
template <class T>
void AddRef(T* p) {
  if (!p) return;
  if constexpr (std::is_base_of_v<TCefBaseOwnCommon, T>) {
    p->AddRef();
  } else {
    cef_base_t* b = reinterpret_cast<cef_base_t*>(p);
    b->add_ref(b);
  }
}
template <class T>
void Release(T* p) {
  if (!p) return;
  if constexpr (std::is_base_of_v<TCefBaseOwnCommon, T>) {
    p->Release();
  } else {
    cef_base_t* b = reinterpret_cast<cef_base_t*>(p);
    b->release(b);
  }
}
}  // namespace cefref_detail

// Owns one reference to T: an engine C struct, or one of our TCefBaseOwn classes.
// Copy adds a reference, destruction releases it; any thread.
template <class T>
class TCefRef {
 public:
  TCefRef() = default;
  TCefRef(std::nullptr_t) {}
  // Takes over a reference the caller already owns (the engine's getters and creators).
  static TCefRef Adopt(T* p) { return TCefRef(p); }
  // Adds a reference of its own (a borrowed callback argument, one of our objects).
  static TCefRef Share(T* p) {
    cefref_detail::AddRef(p);
    return TCefRef(p);
  }
  TCefRef(const TCefRef& o) : FPtr(o.FPtr) { cefref_detail::AddRef(FPtr); }
  TCefRef(TCefRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TCefRef& operator=(TCefRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TCefRef() { cefref_detail::Release(FPtr); }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  bool operator==(const TCefRef& o) const { return FPtr == o.FPtr; }
  // A new reference for handing across to the engine (it will release it).
  T* NewRef() const {
    cefref_detail::AddRef(FPtr);
    return FPtr;
  }
  // Gives our reference away (to the engine) and leaves this empty.
  T* Detach() { return std::exchange(FPtr, nullptr); }
  void Reset() { cefref_detail::Release(std::exchange(FPtr, nullptr)); }

 private:
  explicit TCefRef(T* p) : FPtr(p) {}
  T* FPtr = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------

// A cef_string_t that points into `s` for the engine to read during a call; it owns nothing
// and is valid only while `s` lives unchanged.
cef_string_t CefStringRef(const UString& s);
// A copy of an engine text (null gives an empty text).
UString CefString(const cef_string_t* s);
// Takes a text the engine handed us, copies it and frees it through the engine.
UString CefStringFree(cef_string_userfree_t s);
// Sets an engine-owned out parameter (the engine frees it): the engine's allocator copies v.
void CefStringSet(cef_string_t* out, const UString& v);

// ---------------------------------------------------------------------------------------------
// Callback boundary
// ---------------------------------------------------------------------------------------------

// Where exceptions caught at the engine boundary go. The hook gets the exception (nullptr for
// a non-standard one). Default: ignored. Set it on the main thread before the engine starts;
// it may be called on any engine thread.
using TCefCallbackExceptionHandler = std::function<void(const std::exception*)>;
void SetCallbackExceptionHandler(TCefCallbackExceptionHandler handler);
// Reports the exception in flight (call only from a catch block).
void ReportCallbackException() noexcept;

// Runs f() and returns its result; an exception is reported and `fallback` returned instead,
// so nothing unwinds into the engine. The one boundary used by every trampoline.
template <class R, class F>
R CefGuard(R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    ReportCallbackException();
    return fallback;
  }
}
template <class F>
void CefGuardVoid(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    ReportCallbackException();
  }
}

// ---------------------------------------------------------------------------------------------
// Our objects that the engine holds
// ---------------------------------------------------------------------------------------------

// Non-template part: the atomic count. The count starts at 0; whoever keeps the object takes
// a reference (TCefRef::Share, or AddRef before handing it to the engine). At 0 it deletes
// itself, on whatever thread dropped the last reference.
class TCefBaseOwnCommon {
 public:
  TCefBaseOwnCommon(const TCefBaseOwnCommon&) = delete;
  TCefBaseOwnCommon& operator=(const TCefBaseOwnCommon&) = delete;
  int AddRef() noexcept { return ++FRefCount; }
  int Release() noexcept {
    int n = --FRefCount;
    if (n == 0) delete this;
    return n;
  }
  int RefCount() const noexcept { return FRefCount.load(); }

  // How many of our objects exist (any thread): lets tear-down and tests see leaks.
  static int LiveCount() noexcept { return FLive.load(); }

 protected:
  TCefBaseOwnCommon() noexcept { ++FLive; }
  virtual ~TCefBaseOwnCommon() { --FLive; }

 private:
  std::atomic<int> FRefCount{0};
  static inline std::atomic<int> FLive{0};
};

// One of our objects exposing the engine struct CStruct: the struct sits in a box right after
// a back pointer, base filled (size = sizeof(CStruct), counting through the object). A derived
// class fills the struct's function pointers in its constructor with trampolines that find the
// object again with FromStruct(self) and run the work inside CefGuard.
template <class CStruct>
class TCefBaseOwn : public TCefBaseOwnCommon {
 public:
  CStruct* Struct() noexcept { return &FBox.data; }
  // A new reference for the engine: use when the struct crosses over.
  CStruct* NewRef() noexcept {
    AddRef();
    return Struct();
  }
  template <class Derived = TCefBaseOwn>
  static Derived* FromStruct(CStruct* s) noexcept {
    if (!s) return nullptr;
    TBox* box = reinterpret_cast<TBox*>(reinterpret_cast<char*>(s) - offsetof(TBox, data));
    return static_cast<Derived*>(box->owner);
  }

 protected:
  TCefBaseOwn() {
    FBox.owner = this;
    FBox.data = CStruct{};
    cef_base_t& b = FBox.data.base;
    b.size = sizeof(CStruct);
    b.add_ref = &BaseAddRef;
    b.release = &BaseRelease;
    b.get_refct = &BaseGetRefCt;
  }

 private:
  struct TBox {
    TCefBaseOwn* owner;
    CStruct data;
  };
  static TCefBaseOwn* FromBase(cef_base_t* b) noexcept { return FromStruct(reinterpret_cast<CStruct*>(b)); }
  static int CEF_CALLBACK BaseAddRef(cef_base_t* b) { return FromBase(b)->AddRef(); }
  static int CEF_CALLBACK BaseRelease(cef_base_t* b) { return FromBase(b)->Release(); }
  static int CEF_CALLBACK BaseGetRefCt(cef_base_t* b) { return FromBase(b)->RefCount(); }
  TBox FBox;
};

// ---------------------------------------------------------------------------------------------
// Wrappers over engine objects (thin; copying shares the reference). An empty wrapper tests
// false, and its operations do nothing and answer empty/0/false. All run on the thread the
// engine allows for the object: the main thread for browsers, frames and DOM.
// ---------------------------------------------------------------------------------------------

template <class CStruct>
class TCefWrapper {
 public:
  TCefWrapper() = default;
  explicit TCefWrapper(TCefRef<CStruct> ref) : FRef(std::move(ref)) {}
  explicit operator bool() const { return static_cast<bool>(FRef); }
  CStruct* Raw() const { return FRef.Get(); }
  const TCefRef<CStruct>& Ref() const { return FRef; }

 protected:
  TCefRef<CStruct> FRef;
};

class ICefFrame;
class ICefDomDocument;
class ICefDomNode;
class ICefDomEvent;

class ICefBrowser : public TCefWrapper<cef_browser_t> {
 public:
  using TCefWrapper::TCefWrapper;
  // An object passed into one of our callbacks: it comes with a reference the callee owns.
  static ICefBrowser FromParam(cef_browser_t* b) { return ICefBrowser(TCefRef<cef_browser_t>::Adopt(b)); }
  bool CanGoBack() const;
  bool CanGoForward() const;
  void GoBack() const;
  void GoForward() const;
  void Reload() const;
  void StopLoad() const;
  HWND GetWindowHandle() const;  // nullptr for an empty wrapper
  ICefFrame GetMainFrame() const;
  double GetZoomLevel() const;
  void SetZoomLevel(double level) const;
  void ShowDevTools() const;
  void CloseDevTools() const;
  void ParentWindowWillClose() const;
  bool IsPopup() const;
};

class ICefFrame : public TCefWrapper<cef_frame_t> {
 public:
  using TCefWrapper::TCefWrapper;
  static ICefFrame FromParam(cef_frame_t* f) { return ICefFrame(TCefRef<cef_frame_t>::Adopt(f)); }
  bool IsMain() const;
  void LoadUrl(const UString& url) const;
  void LoadString(const UString& html, const UString& url) const;
  UString GetSource() const;
  UString GetText() const;
  void ExecuteJavaScript(const UString& code, const UString& scriptUrl, int startLine) const;
  void Print() const;
  // The engine calls visitor back later, on the main thread during the pump.
  void VisitDom(std::function<void(ICefDomDocument)> visitor) const;
  UString GetUrl() const;
  UString GetName() const;
};

class ICefRequest : public TCefWrapper<cef_request_t> {
 public:
  using TCefWrapper::TCefWrapper;
  static ICefRequest FromParam(cef_request_t* r) { return ICefRequest(TCefRef<cef_request_t>::Adopt(r)); }
  UString GetUrl() const;
};

class ICefResponse : public TCefWrapper<cef_response_t> {
 public:
  using TCefWrapper::TCefWrapper;
  static ICefResponse FromParam(cef_response_t* r) { return ICefResponse(TCefRef<cef_response_t>::Adopt(r)); }
  void SetStatus(int status) const;
  void SetStatusText(const UString& text) const;
  void SetMimeType(const UString& mimeType) const;
  int GetStatus() const;
  UString GetMimeType() const;
};

class ICefSchemeHandlerCallback : public TCefWrapper<cef_scheme_handler_callback_t> {
 public:
  using TCefWrapper::TCefWrapper;
  static ICefSchemeHandlerCallback FromParam(cef_scheme_handler_callback_t* c) {
    return ICefSchemeHandlerCallback(TCefRef<cef_scheme_handler_callback_t>::Adopt(c));
  }
  void HeadersAvailable() const;
  void BytesAvailable() const;
  void Cancel() const;
};

class ICefDomDocument : public TCefWrapper<cef_domdocument_t> {
 public:
  using TCefWrapper::TCefWrapper;
  ICefDomNode GetBody() const;
  ICefDomNode GetDocument() const;
};

class ICefDomNode : public TCefWrapper<cef_domnode_t> {
 public:
  using TCefWrapper::TCefWrapper;
  UString GetName() const;
  ICefDomNode GetParent() const;  // empty above the root
  // listener is called on the main thread, during the pump, for every event of that type.
  void AddEventListener(const UString& eventType, bool useCapture,
                        std::function<void(ICefDomEvent)> listener) const;
};

class ICefDomEvent : public TCefWrapper<cef_domevent_t> {
 public:
  using TCefWrapper::TCefWrapper;
  ICefDomNode GetTarget() const;
  UString GetType() const;
};

class ICefDownloadHandler : public TCefWrapper<cef_download_handler_t> {
 public:
  using TCefWrapper::TCefWrapper;
};

}  // namespace velmora

#endif  // _WIN32
