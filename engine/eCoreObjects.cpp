// The engine's request and response objects, shared by the loader, the view and the
// cef_request_create entry point.
#include <algorithm>
#include <mutex>

#include "eCore.h"
#include "eExports.h"
#include "eRef.h"
#include "eStrings.h"

namespace velmora {
namespace {

// Lowers only ASCII 'A'–'Z'; other characters pass through unchanged. Header names are compared
// through it.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

// Appends to the caller's map rather than replacing it, so entries already there stay. A reused
// map can therefore end up holding duplicates. A null map does nothing.
void CopyInto(const TStringMultimap& from, cef_string_multimap_t to) {
  auto* dst = static_cast<TStringMultimap*>(to);
  if (!dst) return;
  dst->items.insert(dst->items.end(), from.items.begin(), from.items.end());
}
// Replaces the whole header list. A null map leaves it empty.
void CopyFrom(cef_string_multimap_t from, TStringMultimap& to) {
  auto* src = static_cast<TStringMultimap*>(from);
  to.items = src ? src->items : decltype(to.items){};
}

// Requests are touched from the I/O thread and from the program's handlers on the main
// thread, so their fields sit behind a lock.
class TRequest : public TEngineObject<cef_request_t> {
 public:
  // The callbacks are captureless lambdas, so they convert to the C function pointers in the
  // struct. Every field accessor except the flags pair takes FLock.
  TRequest(std::u16string url, std::u16string method)
      : TEngineObject("request"), FUrl(std::move(url)), FMethod(std::move(method)) {
    auto* s = Struct();
    // Returns a fresh user-free copy that the caller must free. Later set_url calls do not affect
    // it.
    s->get_url = [](cef_request_t* self) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      return NewUserFreeString(r->FUrl);
    };
    s->set_url = [](cef_request_t* self, const cef_string_t* url) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FUrl = ToU16(url);
    };
    s->get_method = [](cef_request_t* self) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      return NewUserFreeString(r->FMethod);
    };
    s->set_method = [](cef_request_t* self, const cef_string_t* method) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FMethod = ToU16(method);
    };
    // This engine sends no request bodies: there is never post data to give or take.
    s->get_post_data = [](cef_request_t*) CEF_CALLBACK -> cef_post_data_t* { return nullptr; };
    // Nothing is stored. The post data reference passed in is released so it is not kept.
    s->set_post_data = [](cef_request_t*, cef_post_data_t* postData) CEF_CALLBACK { Release(postData); };
    s->get_header_map = [](cef_request_t* self, cef_string_multimap_t map) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      CopyInto(r->FHeaders, map);
    };
    s->set_header_map = [](cef_request_t* self, cef_string_multimap_t map) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      CopyFrom(map, r->FHeaders);
    };
    // Post data is released before the lock is taken. Headers are cleared first and refilled only
    // from a non-null headerMap, so a null map leaves the request with no headers.
    s->set = [](cef_request_t* self, const cef_string_t* url, const cef_string_t* method,
                cef_post_data_t* postData, cef_string_multimap_t headerMap) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      Release(postData);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FUrl = ToU16(url);
      r->FMethod = ToU16(method);
      r->FHeaders = TStringMultimap{};
      if (headerMap) CopyFrom(headerMap, r->FHeaders);
    };
    s->get_flags = [](cef_request_t* self) CEF_CALLBACK {
      // The flags are read and written through the atomic without taking FLock.
      return static_cast<cef_weburlrequest_flags_t>(SelfOf<TRequest>(self)->FFlags.load());
    };
    s->set_flags = [](cef_request_t* self, cef_weburlrequest_flags_t flags)
                       CEF_CALLBACK { SelfOf<TRequest>(self)->FFlags = flags; };
    s->get_first_party_for_cookies = [](cef_request_t* self) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      return NewUserFreeString(r->FFirstParty);
    };
    s->set_first_party_for_cookies = [](cef_request_t* self, const cef_string_t* url) CEF_CALLBACK {
      auto* r = SelfOf<TRequest>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FFirstParty = ToU16(url);
    };
  }

 private:
  std::mutex FLock;
  std::u16string FUrl, FMethod, FFirstParty;
  TStringMultimap FHeaders;
  std::atomic<int> FFlags{0};
};

class TResponse : public TEngineObject<cef_response_t> {
 public:
  // Converts the UTF-8 fields of the load result to UTF-16 and keeps header order. No other thread
  // holds the object yet, so no lock is taken.
  explicit TResponse(const TLoadResponse& r) : TEngineObject("response") {
    FStatus = r.status;
    FStatusText = Utf8ToU16(r.statusText);
    FMime = Utf8ToU16(r.mimeType);
    for (const auto& [k, v] : r.headers) FHeaders.items.emplace_back(Utf8ToU16(k), Utf8ToU16(v));
    auto* s = Struct();
    s->get_status = [](cef_response_t* self) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      return r->FStatus;
    };
    s->set_status = [](cef_response_t* self, int status) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FStatus = status;
    };
    s->get_status_text = [](cef_response_t* self) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      return NewUserFreeString(r->FStatusText);
    };
    s->set_status_text = [](cef_response_t* self, const cef_string_t* text) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FStatusText = ToU16(text);
    };
    s->get_mime_type = [](cef_response_t* self) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      return NewUserFreeString(r->FMime);
    };
    s->set_mime_type = [](cef_response_t* self, const cef_string_t* mime) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      r->FMime = ToU16(mime);
    };
    s->get_header = [](cef_response_t* self, const cef_string_t* name) CEF_CALLBACK -> cef_string_userfree_t {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      std::u16string n = Lower(ToU16(name));  // header names compare without case
      // Returns the value of the first header whose lowered name matches, or null when none does.
      // Example: asking for "content-type" finds "Content-Type".
      for (const auto& [k, v] : r->FHeaders.items)
        if (Lower(k) == n) return NewUserFreeString(v);
      return nullptr;
    };
    s->get_header_map = [](cef_response_t* self, cef_string_multimap_t map) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      CopyInto(r->FHeaders, map);
    };
    s->set_header_map = [](cef_response_t* self, cef_string_multimap_t map) CEF_CALLBACK {
      auto* r = SelfOf<TResponse>(self);
      std::lock_guard<std::mutex> l(r->FLock);
      CopyFrom(map, r->FHeaders);
    };
  }

  // Converts back to UTF-8. Every content-disposition header overwrites contentDisposition, so the
  // last one wins. With "Content-Disposition: a" then "content-disposition: b", the result is "b".
  TLoadResponse Read() {
    std::lock_guard<std::mutex> l(FLock);
    TLoadResponse out;
    out.status = FStatus;
    out.statusText = U16ToUtf8(FStatusText);
    out.mimeType = U16ToUtf8(FMime);
    for (const auto& [k, v] : FHeaders.items) {
      out.headers.emplace_back(U16ToUtf8(k), U16ToUtf8(v));
      if (Lower(k) == u"content-disposition") out.contentDisposition = U16ToUtf8(v);
    }
    return out;
  }

 private:
  std::mutex FLock;
  int FStatus = 0;
  std::u16string FStatusText, FMime;
  TStringMultimap FHeaders;
};

}  // namespace

cef_request_t* NewRequest(const std::u16string& url, const std::u16string& method) {
  // The new object is reached only through its struct. The caller owns that first reference and
  // must release it.
  return (new TRequest(url, method))->Struct();
}

cef_response_t* NewResponse(const TLoadResponse& response) {
  return (new TResponse(response))->Struct();
}

TLoadResponse ReadResponse(cef_response_t* response) {
  // When the lookup yields null, a default TLoadResponse is returned.
  if (auto* r = TEngineObject<cef_response_t>::SelfOf<TResponse>(response)) return r->Read();
  return TLoadResponse();
}

}  // namespace velmora

extern "C" cef_request_t* CEF_EXPORT_CALL cef_request_create() {
  // A blank request starts with an empty URL and the GET method.
  return velmora::NewRequest(u"", u"GET");
}
