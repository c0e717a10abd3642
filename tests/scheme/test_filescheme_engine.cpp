// TFileScheme through the engine's C interface: an "engine I/O thread" calls the handler's
// struct while the main thread serves the hand-off, as the engine does for dcef:// requests.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ceffilescheme.h"
#include "fixture_dir.h"
#include "uMainThread.h"

using namespace velmora;

namespace {

int CEF_CALLBACK NoRef(cef_base_t*) {
  return 1;
}

// Engine-side objects the handler is given: they record what the handler did with them.
struct TFakeRequest {
  cef_request_t s{};
  UString url;
  cef_string_utf16_t text{};
  explicit TFakeRequest(UString u) : url(std::move(u)) {
    s.base = {sizeof s, &NoRef, &NoRef, &NoRef};
    s.get_url = [](cef_request_t* self) CEF_CALLBACK -> cef_string_userfree_t {
      auto* me = reinterpret_cast<TFakeRequest*>(self);
      // No engine is loaded, so the wrapper does not free this text: it can live here.
      me->text = {reinterpret_cast<cef_char16_t*>(me->url.data()), me->url.size(), nullptr};
      return &me->text;
    };
  }
};

struct TFakeResponse {
  cef_response_t s{};
  int status = 0;
  UString statusText, mime;
  DWORD thread = 0;
  TFakeResponse() {
    s.base = {sizeof s, &NoRef, &NoRef, &NoRef};
    s.set_status = [](cef_response_t* self, int v) CEF_CALLBACK {
      auto* me = reinterpret_cast<TFakeResponse*>(self);
      me->status = v;
      me->thread = GetCurrentThreadId();
    };
    s.set_status_text = [](cef_response_t* self, const cef_string_t* v) CEF_CALLBACK {
      reinterpret_cast<TFakeResponse*>(self)->statusText.assign(v->str, v->length);
    };
    s.set_mime_type = [](cef_response_t* self, const cef_string_t* v) CEF_CALLBACK {
      reinterpret_cast<TFakeResponse*>(self)->mime.assign(v->str, v->length);
    };
  }
};

struct TFakeCallback {
  cef_scheme_handler_callback_t s{};
  std::string calls;
  TFakeCallback() {
    s.base = {sizeof s, &NoRef, &NoRef, &NoRef};
    s.headers_available = [](cef_scheme_handler_callback_t* self)
                              CEF_CALLBACK { reinterpret_cast<TFakeCallback*>(self)->calls += "H"; };
    s.bytes_available = [](cef_scheme_handler_callback_t* self)
                            CEF_CALLBACK { reinterpret_cast<TFakeCallback*>(self)->calls += "B"; };
  }
};

// Runs engine on a thread of its own while this (main) thread serves hand-offs.
void RunAsEngineThread(const std::function<void()>& engine) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    engine();
    done = true;
  });
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  t.join();
}

}  // namespace

TEST(FileSchemeEngine, RequestServedOnTheMainThreadAndCancelledFromTheEngine) {
  SetMainThread();
  TMainThread::Initialize();
  TFixtureDir dir("engine");
  const std::string path = dir.File("five", "hello");

  struct Result {
    int taken = -1;
    int64_t length = -1;
    std::vector<std::pair<int, int>> reads;  // (answer, bytes read)
    std::string bytes;
    bool exclusiveAfterCancel = false;
  };
  auto serve = [&](bool cancelAfterFirstRead, TFakeResponse& response, TFakeCallback& callback) {
    Result r;
    TFakeRequest request(dir.Url() + u"five");
    auto* handler = new TFileScheme(true, u"dcef", ICefBrowser(), ICefRequest());
    cef_scheme_handler_t* s = handler->NewRef();
    RunAsEngineThread([&] {
      r.taken = s->process_request(s, &request.s, &callback.s);
      cef_string_t redirect{};
      s->get_response_headers(s, &response.s, &r.length, &redirect);
      for (int i = 0; i < 4; ++i) {
        char buf[3];
        int n = -1;
        const int more = s->read_response(s, buf, sizeof buf, &n, &callback.s);
        r.reads.push_back({more, n});
        if (n > 0) r.bytes.append(buf, static_cast<size_t>(n));
        if (cancelAfterFirstRead && i == 0) {
          s->cancel(s);
          // Released at once, while the engine still holds the handler.
          r.exclusiveAfterCancel =
              TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr))
                  .Valid();
        }
      }
      s->base.release(&s->base);  // the engine's reference: the handler goes
    });
    return r;
  };

  TFakeResponse response;
  TFakeCallback callback;
  Result r = serve(false, response, callback);
  EXPECT_EQ(r.taken, 1);
  EXPECT_EQ(callback.calls, "HB");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.thread, GetCurrentThreadId());
  EXPECT_EQ(response.statusText, u"OK");
  EXPECT_EQ(response.mime, u"application/octet-stream");  // no extension
  EXPECT_EQ(r.length, 5);
  EXPECT_EQ(r.bytes, "hello");
  // The end of the body ends the response: no promise of bytes that never come.
  EXPECT_EQ(r.reads, (std::vector<std::pair<int, int>>{{1, 3}, {1, 2}, {0, 0}, {0, 0}}));

  TFakeResponse response2;
  TFakeCallback callback2;
  Result c = serve(true, response2, callback2);
  EXPECT_EQ(c.bytes, "hel");
  EXPECT_TRUE(c.exclusiveAfterCancel);
  EXPECT_EQ(c.reads, (std::vector<std::pair<int, int>>{{1, 3}, {0, 0}, {0, 0}, {0, 0}}));
  TMainThread::Shutdown();
}
