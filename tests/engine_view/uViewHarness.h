// Test harness for the stand-in engine's view: the library loaded through its C interface,
// a client whose handlers record what the engine tells it, a parent window, a pump loop, the
// engine's journal, and a loopback HTTP server that can hold a response back between chunks.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uCefEntryPoints.h"

namespace velmora::test {

// The entry points the tests call, resolved from libcef.dll beside the test.
struct TEngineApi {
  HMODULE Lib = nullptr;
  cef_initialize_fn Initialize = nullptr;
  cef_shutdown_fn Shutdown = nullptr;
  cef_do_message_loop_work_fn Pump = nullptr;
  cef_browser_create_sync_fn CreateSync = nullptr;
  cef_string_userfree_utf16_free_fn UserFreeFree = nullptr;
  cef_string_utf16_set_fn Utf16Set = nullptr;
  cef_string_list_alloc_fn ListAlloc = nullptr;
  cef_string_list_size_fn ListSize = nullptr;
  cef_string_list_value_fn ListValue = nullptr;
  cef_string_list_free_fn ListFree = nullptr;
};
TEngineApi& Engine();  // loaded and initialised by the test environment

std::u16string U16(const std::string& ascii);
std::string Utf8(const std::u16string& s);
std::string Utf8(const cef_string_t* s);
// Takes an engine-allocated text, frees it, returns it as UTF-8.
std::string Take(cef_string_userfree_t s);
cef_string_t View(const std::u16string& s);  // a non-owning engine text

// --- the journal ---
std::string JournalPath();
std::vector<std::string> JournalLines();
// Lines containing text.
std::vector<std::string> JournalFind(const std::string& text);

// --- pumping ---
void PumpFor(DWORD ms);
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 8000);

// --- loopback HTTP server ---
struct TAnswer {
  std::string Head;                 // "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" ...
  std::vector<std::string> Chunks;  // body pieces
  HANDLE Gate = nullptr;            // when set, waited for before every chunk after the first
  bool CloseEarly = false;          // close after the chunks although the length says more
};
// A complete HTML answer with Content-Length.
TAnswer Html(const std::string& body, int status = 200, const std::string& extraHeaders = "");

class TViewServer {
 public:
  TViewServer();
  ~TViewServer();
  void Set(const std::string& path, TAnswer answer);
  std::string Url(const std::string& path) const;
  std::vector<std::string> RequestHeads() const;
  int Hits(const std::string& path) const;

 private:
  void Serve(SOCKET s);
  SOCKET FListen = INVALID_SOCKET;
  int FPort = 0;
  HANDLE FStop;
  mutable std::mutex FLock;
  std::map<std::string, TAnswer> FRoutes;
  std::vector<std::string> FHeads;
  std::vector<std::thread> FThreads;
  std::thread FAccept;
};

// --- program objects with real reference counts ---
template <class S>
struct TCounted {
  S Struct{};
  std::atomic<int> Refs{1};
  void* Owner = nullptr;  // the test object whose part this is
  TCounted() {
    Struct.base.size = sizeof(S);
    Struct.base.add_ref = AddRef;
    Struct.base.release = Release;
    Struct.base.get_refct = Count;
  }
  static int CEF_CALLBACK AddRef(cef_base_t* b) { return ++reinterpret_cast<TCounted*>(b)->Refs; }
  static int CEF_CALLBACK Release(cef_base_t* b) { return --reinterpret_cast<TCounted*>(b)->Refs; }
  static int CEF_CALLBACK Count(cef_base_t* b) { return reinterpret_cast<TCounted*>(b)->Refs.load(); }
  S* Get() { return &Struct; }
  template <class O>
  static O* OwnerOf(S* s) {
    return static_cast<O*>(reinterpret_cast<TCounted*>(s)->Owner);
  }
  S* NewRef() {
    ++Refs;
    return &Struct;
  }
};

// A download handler that records what it gets; count stays with the test (never freed
// while the test runs), so it can tell whether the engine let go of it.
struct TTestDownload {
  TCounted<cef_download_handler_t> Handler;
  std::vector<size_t> Chunks;
  std::string Data;
  int Completes = 0;
  long long StopAfter = -1;  // received_data answers 0 once this many bytes arrived
  TTestDownload();
};

// The program's side: one client with the handlers the view uses, recording every event.
class TTestClient {
 public:
  TTestClient();
  cef_client_t* NewRef() { return FClient.NewRef(); }
  // Every handler's count is back to the test's own reference.
  bool AllReleased() const;

  std::vector<std::string> Events;  // "load_start main <url>", "load_end sub 200 <url>", ...
  std::vector<std::string> Find(const std::string& prefix) const;
  // Answers the engine gets.
  int MenuResult = 1;
  int AuthResult = 0;
  std::u16string AuthUser, AuthPassword;
  int DownloadResult = 1;
  std::shared_ptr<TTestDownload> Download;  // handed over when set and DownloadResult is 1
  int PopupResult = 0;
  std::vector<cef_browser_t*> Popups;     // references kept by the test (released at the end)
  std::function<void()> OnDownloadAsked;  // runs inside get_download_handler (e.g. pumps)
  void ReleasePopups();

  TCounted<cef_client_t> FClient;
  TCounted<cef_load_handler_t> FLoad;
  TCounted<cef_display_handler_t> FDisplay;
  TCounted<cef_request_handler_t> FRequest;
  TCounted<cef_menu_handler_t> FMenu;
  TCounted<cef_life_span_handler_t> FLifeSpan;
};

// A parent window with a browser in it, made through cef_browser_create_sync.
class TBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  cef_frame_t* MainFrame();  // a new reference
  void LoadAndWait(const std::string& url);
  // Where the journal says a link with that text was laid out (centre point).
  bool LinkPoint(const std::string& text, int& x, int& y);
  HWND BrowserWindow() { return FBrowser->get_window_handle(FBrowser); }

  TViewServer FServer;
  TTestClient FClient;
  HWND FParent = nullptr;
  cef_window_info_t FInfo{};
  cef_browser_t* FBrowser = nullptr;
};

}  // namespace velmora::test
