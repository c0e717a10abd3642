// The view tests' harness: engine loading, the recording client, the loopback server.
#include "uViewHarness.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmora::test {
namespace {

// The engine's entry points and library handle, filled once by the environment's SetUp and shared
// with every test through Engine().
TEngineApi GApi;

// Looks an export up by name and casts it through void* to the typed pointer; a missing export
// throws, so SetUp stops at the first absent entry point.
template <class F>
void Resolve(F& fn, const char* name) {
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GApi.Lib, name)));
  if (!fn) throw std::runtime_error(std::string("missing entry point ") + name);
}

// Path of the current journal file; GJournalBase is its prefix and GJournalNumber the counter that
// makes each journal name new.
std::string GJournal;
std::string GJournalBase;
int GJournalNumber = 0;

// Each test reads a journal of its own; the engine reads the variable on every line.
void NewJournal() {
  // With a base of ".../velmora-view-journal-1234-", the third call gives
  // ".../velmora-view-journal-1234-3.txt". A leftover file of that name is deleted before the
  // engine is pointed at it.
  GJournal = GJournalBase + std::to_string(++GJournalNumber) + ".txt";
  DeleteFileA(GJournal.c_str());
  _putenv_s("VELMORA_ENGINE_JOURNAL", GJournal.c_str());
}

// Runs once per process: starts Winsock, opens the first journal, loads and initializes the
// engine; TearDown shuts it down and checks the engine's report of references still held.
class TEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // The process id in the name keeps test processes that run at once from sharing journal files.
    GJournalBase = std::string(dir) + "velmora-view-journal-" + std::to_string(GetCurrentProcessId()) + "-";
    NewJournal();
    GApi.Lib = LoadLibraryW(L"libcef.dll");
    ASSERT_NE(GApi.Lib, nullptr) << "libcef.dll beside the test";
    Resolve(GApi.Initialize, "cef_initialize");
    Resolve(GApi.Shutdown, "cef_shutdown");
    Resolve(GApi.Pump, "cef_do_message_loop_work");
    Resolve(GApi.CreateSync, "cef_browser_create_sync");
    Resolve(GApi.UserFreeFree, "cef_string_userfree_utf16_free");
    Resolve(GApi.Utf16Set, "cef_string_utf16_set");
    Resolve(GApi.ListAlloc, "cef_string_list_alloc");
    Resolve(GApi.ListSize, "cef_string_list_size");
    Resolve(GApi.ListValue, "cef_string_list_value");
    Resolve(GApi.ListFree, "cef_string_list_free");
    // The cache path is a view into the local cache string, which lives until SetUp returns;
    // Initialize must answer 1 or the environment fails.
    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.log_severity = LOGSEVERITY_DISABLE;
    std::u16string cache = u"cache";
    settings.cache_path = View(cache);
    ASSERT_EQ(GApi.Initialize(&settings, nullptr), 1);
  }
  void TearDown() override {
    // Every test closed its browsers and released what it got; nothing may be left over on
    // either side of the boundary.
    NewJournal();
    GApi.Shutdown();
    auto held = JournalFind("[ref] ");
    EXPECT_EQ(held.size(), 1u);
    for (const auto& line : held) EXPECT_NE(line.find("[ref] none held"), std::string::npos) << line;
    // The library is freed only after Shutdown has returned.
    FreeLibrary(GApi.Lib);
    DeleteFileA(GJournal.c_str());
    WSACleanup();
  }
};

// Registering during static initialization makes the environment run before the first test; the
// testing library owns and deletes it.
[[maybe_unused]] ::testing::Environment* const GEnv =
    ::testing::AddGlobalTestEnvironment(new TEngineEnvironment);

}  // namespace

TEngineApi& Engine() {
  return GApi;
}

// Two passes: the first call measures the UTF-16 length, the second fills the buffer. The early
// return keeps a zero length from reaching the conversion call. char16_t and wchar_t are both 16
// bits on Windows, which makes the cast valid.
std::u16string U16(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(n, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                      reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string Utf8(const std::u16string& s) {
  if (s.empty()) return {};
  auto* w = reinterpret_cast<const wchar_t*>(s.data());
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A null string or a null buffer both give "".
std::string Utf8(const cef_string_t* s) {
  return s && s->str ? Utf8(std::u16string(s->str, s->length)) : std::string();
}

// Converts and then frees the engine's userfree string, so a caller of a getter only keeps the
// std::string; null gives "".
std::string Take(cef_string_userfree_t s) {
  std::string out = Utf8(s);
  if (s) GApi.UserFreeFree(s);
  return out;
}

// The view borrows s: it has no destructor, so s must outlive every use of the view.
cef_string_t View(const std::u16string& s) {
  return cef_string_t{const_cast<char16_t*>(s.c_str()), s.size(), nullptr};
}

std::string JournalPath() {
  return GJournal;
}

// Rereads the whole file on every call, so lines the engine wrote since the last read are seen; a
// missing file gives an empty vector.
std::vector<std::string> JournalLines() {
  std::ifstream in(GJournal);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches the text anywhere in a line, not only at its start.
std::vector<std::string> JournalFind(const std::string& text) {
  std::vector<std::string> out;
  for (auto& line : JournalLines())
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// The predicate never holds, so this pumps for the whole time and its result is not needed.
void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// Each round dispatches the thread's queued messages, runs one engine pump, then tests done, so
// done is tested at least once even with a zero timeout. The unsigned subtraction stays right when
// GetTickCount wraps.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    GApi.Pump();
    if (done()) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(5);
  }
}

// ---------------------------------------------------------------------------------------------

TAnswer Html(const std::string& body, int status, const std::string& extraHeaders) {
  // Content-Length is the body's byte count: Html("twelve bytes") sends 12. Every status but 200
  // gets the reason "Status"; extraHeaders must end each header with CRLF, and Serve adds
  // Connection and the blank line.
  TAnswer a;
  a.Head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders;
  a.Chunks = {body};
  return a;
}

// The address is zeroed, so port 0 is bound and the system picks a free loopback port, read back
// with getsockname. The accept thread starts one thread per connection and ends when accept fails,
// which closing FListen causes.
TViewServer::TViewServer() : FStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  FListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  listen(FListen, 16);
  FAccept = std::thread([this] {
    for (;;) {
      SOCKET s = accept(FListen, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::lock_guard<std::mutex> lock(FLock);
      FThreads.emplace_back([this, s] { Serve(s); });
    }
  });
}

// FStop is set first so Serve threads held on a gate give up; FAccept is joined before the swap so
// no thread can be added to FThreads after it.
TViewServer::~TViewServer() {
  SetEvent(FStop);
  closesocket(FListen);
  FAccept.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(FLock);
    threads.swap(FThreads);
  }
  for (auto& t : threads) t.join();
  CloseHandle(FStop);
}

// Serve copies the route under the same lock, so a new answer applies only to requests that arrive
// afterwards.
void TViewServer::Set(const std::string& path, TAnswer answer) {
  std::lock_guard<std::mutex> lock(FLock);
  FRoutes[path] = std::move(answer);
}

std::string TViewServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<std::string> TViewServer::RequestHeads() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FHeads;
}

// The spaces around the path match only the request target: "GET /2 HTTP/1.1" counts for "/2" but
// not for "/20".
int TViewServer::Hits(const std::string& path) const {
  int n = 0;
  for (const auto& head : RequestHeads())
    if (head.find(" " + path + " ") != std::string::npos) ++n;
  return n;
}

// Reads until the blank line that ends the head, or until the peer stops sending; any body is
// ignored. The path is the text between the first two spaces, query included, so "/a?x" does not
// match a route "/a"; unknown paths get a 404 page.
void TViewServer::Serve(SOCKET s) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, n);
  }
  std::string path;
  size_t sp = head.find(' ');
  if (sp != std::string::npos) path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
  TAnswer answer;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FHeads.push_back(head);
    auto it = FRoutes.find(path);
    answer = it != FRoutes.end() ? it->second : Html("<title>Not found</title>", 404);
  }
  // The head and the first chunk go out together, so a held page's title arrives with its headers.
  std::string first =
      answer.Head + "Connection: close\r\n\r\n" + (answer.Chunks.empty() ? "" : answer.Chunks[0]);
  send(s, first.data(), static_cast<int>(first.size()), 0);
  // With a gate, each later chunk waits for it; only the gate's own signal lets the chunk go,
  // while FStop or the 20-second timeout drops the rest.
  for (size_t i = 1; i < answer.Chunks.size(); ++i) {
    if (answer.Gate) {
      HANDLE waits[] = {answer.Gate, FStop};
      if (WaitForMultipleObjects(2, waits, FALSE, 20000) != WAIT_OBJECT_0) break;
    }
    send(s, answer.Chunks[i].data(), static_cast<int>(answer.Chunks[i].size()), 0);
  }
  // Zero linger time makes closesocket reset the connection instead of closing it in order.
  if (answer.CloseEarly) {
    // An abortive close: the peer sees the transfer broken off, not a clean end.
    linger lg{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  } else {
    // Half-closing, then reading until the peer closes, lets the client read everything before the
    // socket goes.
    shutdown(s, SD_SEND);
    while (recv(s, buf, sizeof buf, 0) > 0) {
    }
  }
  closesocket(s);
}

// ---------------------------------------------------------------------------------------------
namespace {

// Maps a handler struct back to the TTestClient that owns it; the CLIENT_OF macro ignores its
// member argument.
template <class S>
TTestClient* ClientOf(S* handler) {
  return TCounted<S>::template OwnerOf<TTestClient>(handler);
}
#define CLIENT_OF(self, member) ClientOf(self)

// A null frame is recorded as "none".
std::string FrameTag(cef_frame_t* frame) {
  if (!frame) return "none";
  return frame->is_main(frame) ? "main" : "sub";
}

// The leading space lets the tag be appended straight after the event name.
std::string BrowserTag(cef_browser_t* browser) {
  return browser->is_popup(browser) ? " popup" : "";
}

// Releases a reference a callback received; null is allowed.
void Drop(cef_browser_t* b) {
  if (b) b->base.release(&b->base);
}
void Drop(cef_frame_t* f) {
  if (f) f->base.release(&f->base);
}

// The rule of the boundary: objects given to a callback come with a reference the callee
// releases; getters hand out a new reference.
cef_load_handler_t* CEF_CALLBACK GetLoad(cef_client_t* self) {
  return CLIENT_OF(self, FClient)->FLoad.NewRef();
}
cef_display_handler_t* CEF_CALLBACK GetDisplay(cef_client_t* self) {
  return CLIENT_OF(self, FClient)->FDisplay.NewRef();
}
cef_request_handler_t* CEF_CALLBACK GetRequest(cef_client_t* self) {
  return CLIENT_OF(self, FClient)->FRequest.NewRef();
}
cef_menu_handler_t* CEF_CALLBACK GetMenu(cef_client_t* self) {
  return CLIENT_OF(self, FClient)->FMenu.NewRef();
}
cef_life_span_handler_t* CEF_CALLBACK GetLifeSpan(cef_client_t* self) {
  return CLIENT_OF(self, FClient)->FLifeSpan.NewRef();
}

void CEF_CALLBACK LoadStart(cef_load_handler_t* self, cef_browser_t* b, cef_frame_t* f) {
  CLIENT_OF(self, FLoad)->Events.push_back("load_start " + FrameTag(f) + BrowserTag(b));
  Drop(b);
  Drop(f);
}
void CEF_CALLBACK LoadEnd(cef_load_handler_t* self, cef_browser_t* b, cef_frame_t* f, int status) {
  CLIENT_OF(self, FLoad)
      ->Events.push_back("load_end " + FrameTag(f) + BrowserTag(b) + " " + std::to_string(status) + " " +
                         Take(f->get_url(f)));
  Drop(b);
  Drop(f);
}
// Records the failure and returns 0, leaving the error text alone.
int CEF_CALLBACK LoadError(cef_load_handler_t* self, cef_browser_t* b, cef_frame_t* f,
                           cef_handler_errorcode_t code, const cef_string_t* url, cef_string_t*) {
  CLIENT_OF(self, FLoad)->Events.push_back("load_error " + FrameTag(f) + " " + Utf8(url));
  Drop(b);
  Drop(f);
  return 0;
}
void CEF_CALLBACK NavState(cef_display_handler_t* self, cef_browser_t* b, int back, int forward) {
  CLIENT_OF(self, FDisplay)->Events.push_back("nav " + std::to_string(back) + " " + std::to_string(forward));
  Drop(b);
}
void CEF_CALLBACK AddressChange(cef_display_handler_t* self, cef_browser_t* b, cef_frame_t* f,
                                const cef_string_t* url) {
  CLIENT_OF(self, FDisplay)->Events.push_back("address " + FrameTag(f) + BrowserTag(b) + " " + Utf8(url));
  Drop(b);
  Drop(f);
}
void CEF_CALLBACK TitleChange(cef_display_handler_t* self, cef_browser_t* b, const cef_string_t* title) {
  CLIENT_OF(self, FDisplay)->Events.push_back("title" + BrowserTag(b) + " " + Utf8(title));
  Drop(b);
}
void CEF_CALLBACK StatusMessage(cef_display_handler_t* self, cef_browser_t* b, const cef_string_t* value,
                                cef_handler_statustype_t type) {
  CLIENT_OF(self, FDisplay)->Events.push_back("status " + std::to_string(type) + " " + Utf8(value));
  Drop(b);
}
// The client's MenuResult decides the answer to the engine.
int CEF_CALLBACK BeforeMenu(cef_menu_handler_t* self, cef_browser_t* b, const cef_menu_info_t* info) {
  TTestClient* c = CLIENT_OF(self, FMenu);
  c->Events.push_back("before_menu link=" + Utf8(&info->linkUrl) + " page=" + Utf8(&info->pageUrl));
  Drop(b);
  return c->MenuResult;
}
// User and password are written (with copy set) only when AuthResult is nonzero; the same value is
// returned.
int CEF_CALLBACK AuthCredentials(cef_request_handler_t* self, cef_browser_t* b, int isProxy,
                                 const cef_string_t* host, int port, const cef_string_t* realm,
                                 const cef_string_t* scheme, cef_string_t* user, cef_string_t* password) {
  TTestClient* c = CLIENT_OF(self, FRequest);
  c->Events.push_back("auth host=" + Utf8(host) + " port=" + std::to_string(port) + " realm=" + Utf8(realm) +
                      " scheme=" + Utf8(scheme));
  Drop(b);
  if (c->AuthResult) {
    Engine().Utf16Set(c->AuthUser.c_str(), c->AuthUser.size(), user, 1);
    Engine().Utf16Set(c->AuthPassword.c_str(), c->AuthPassword.size(), password, 1);
  }
  return c->AuthResult;
}
// The OnDownloadAsked hook runs before the answer is chosen; a handler goes out, as a new
// reference, only if DownloadResult is nonzero and a download object is attached.
int CEF_CALLBACK GetDownloadHandler(cef_request_handler_t* self, cef_browser_t* b, const cef_string_t* mime,
                                    const cef_string_t* name, int64_t length,
                                    cef_download_handler_t** handler) {
  TTestClient* c = CLIENT_OF(self, FRequest);
  c->Events.push_back("download mime=" + Utf8(mime) + " name=" + Utf8(name) +
                      " length=" + std::to_string(length));
  Drop(b);
  if (c->OnDownloadAsked) c->OnDownloadAsked();
  if (c->DownloadResult && c->Download) *handler = c->Download->Handler.NewRef();
  return c->DownloadResult;
}
int CEF_CALLBACK BeforePopup(cef_life_span_handler_t* self, cef_browser_t* parent,
                             const cef_popup_features_t*, cef_window_info_t*, const cef_string_t* url,
                             cef_client_t**, cef_browser_settings_t*) {
  TTestClient* c = CLIENT_OF(self, FLifeSpan);
  c->Events.push_back("before_popup " + Utf8(url));
  Drop(parent);
  return c->PopupResult;
}
// Popups keep their reference in Popups until ReleasePopups; other browsers are released at once.
void CEF_CALLBACK AfterCreated(cef_life_span_handler_t* self, cef_browser_t* b) {
  TTestClient* c = CLIENT_OF(self, FLifeSpan);
  c->Events.push_back(std::string("after_created") + BrowserTag(b));
  if (b->is_popup(b))
    c->Popups.push_back(b);  // kept; released by ReleasePopups
  else
    Drop(b);
}
void CEF_CALLBACK BeforeClose(cef_life_span_handler_t* self, cef_browser_t* b) {
  CLIENT_OF(self, FLifeSpan)->Events.push_back("before_close" + BrowserTag(b));
  Drop(b);
}

TTestDownload* DownloadOf(cef_download_handler_t* self) {
  return TCounted<cef_download_handler_t>::OwnerOf<TTestDownload>(self);
}
// Returning 0 asks the engine to stop: with StopAfter 10 and chunks of 8, the first returns 8 and
// the second, at 16 bytes, returns 0. A negative StopAfter never stops.
int CEF_CALLBACK ReceivedData(cef_download_handler_t* self, void* data, int size) {
  TTestDownload* d = DownloadOf(self);
  d->Chunks.push_back(size);
  d->Data.append(static_cast<char*>(data), size);
  return (d->StopAfter >= 0 && static_cast<long long>(d->Data.size()) >= d->StopAfter) ? 0 : size;
}
void CEF_CALLBACK Complete(cef_download_handler_t* self) {
  ++DownloadOf(self)->Completes;
}

}  // namespace

// Wires the download callbacks to this object; ReceivedData and Complete find it again through
// Owner.
TTestDownload::TTestDownload() {
  Handler.Owner = this;
  Handler.Struct.received_data = ReceivedData;
  Handler.Struct.complete = Complete;
}

// All six counted structs point back to this client, which is how ClientOf finds it from any
// handler.
TTestClient::TTestClient() {
  FClient.Owner = FLoad.Owner = FDisplay.Owner = FRequest.Owner = FMenu.Owner = FLifeSpan.Owner = this;
  FClient.Struct.get_load_handler = GetLoad;
  FClient.Struct.get_display_handler = GetDisplay;
  FClient.Struct.get_request_handler = GetRequest;
  FClient.Struct.get_menu_handler = GetMenu;
  FClient.Struct.get_life_span_handler = GetLifeSpan;
  FLoad.Struct.on_load_start = LoadStart;
  FLoad.Struct.on_load_end = LoadEnd;
  FLoad.Struct.on_load_error = LoadError;
  FDisplay.Struct.on_nav_state_change = NavState;
  FDisplay.Struct.on_address_change = AddressChange;
  FDisplay.Struct.on_title_change = TitleChange;
  FDisplay.Struct.on_status_message = StatusMessage;
  FMenu.Struct.on_before_menu = BeforeMenu;
  FRequest.Struct.get_auth_credentials = AuthCredentials;
  FRequest.Struct.get_download_handler = GetDownloadHandler;
  FLifeSpan.Struct.on_before_popup = BeforePopup;
  FLifeSpan.Struct.on_after_created = AfterCreated;
  FLifeSpan.Struct.on_before_close = BeforeClose;
}

// True when no count is above 1, i.e. the engine has given back every reference it was handed.
bool TTestClient::AllReleased() const {
  return FClient.Refs == 1 && FLoad.Refs == 1 && FDisplay.Refs == 1 && FRequest.Refs == 1 &&
         FMenu.Refs == 1 && FLifeSpan.Refs == 1;
}

// A prefix match, so "load_end" also finds "load_end sub ...".
std::vector<std::string> TTestClient::Find(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : Events)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

// Each popup's window is destroyed before its reference is dropped.
void TTestClient::ReleasePopups() {
  for (cef_browser_t* b : Popups) {
    HWND w = b->get_window_handle(b);
    if (w) DestroyWindow(w);
    Drop(b);
  }
  Popups.clear();
}

// ---------------------------------------------------------------------------------------------

void TBrowserTest::SetUp() {
  // The new journal is in place before the old file is deleted; the first test deletes the
  // environment's journal.
  std::string previous = JournalPath();
  NewJournal();
  DeleteFileA(previous.c_str());
  // The class is registered once per process; a failed registration leaves the flag false and is
  // tried again next time.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraViewTestParent";
    registered = RegisterClassW(&wc) != 0;
  }
  FParent = CreateWindowW(L"VelmoraViewTestParent", L"view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900,
                          600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(FParent, nullptr);
  RECT rc;
  GetClientRect(FParent, &rc);
  FInfo.m_dwStyle = 0x56010000;
  FInfo.m_hWndParent = FParent;
  // The browser fills the parent's client area.
  FInfo.m_nWidth = rc.right - rc.left;
  FInfo.m_nHeight = rc.bottom - rc.top;
  cef_browser_settings_t settings{};
  settings.size = sizeof settings;
  std::u16string empty;
  cef_string_t url = View(empty);
  // The engine gets its own reference to the client; TearDown checks it was given back.
  FBrowser = Engine().CreateSync(&FInfo, FClient.NewRef(), &url, &settings);
  ASSERT_NE(FBrowser, nullptr);
}

// Popups go first, then the test's browser reference, then the parent window; the 50 ms pump lets
// the engine deliver its close and release what it holds before the check.
void TBrowserTest::TearDown() {
  FClient.ReleasePopups();
  if (FBrowser) FBrowser->base.release(&FBrowser->base);
  FBrowser = nullptr;
  if (FParent) DestroyWindow(FParent);  // destroys the browser window with it
  PumpFor(50);
  // The engine gave back every reference to the program's objects once its window went.
  EXPECT_TRUE(FClient.AllReleased()) << "client " << FClient.FClient.Refs << " load " << FClient.FLoad.Refs
                                     << " display " << FClient.FDisplay.Refs << " request "
                                     << FClient.FRequest.Refs;
}

// The frame comes with a new reference that the caller must release.
cef_frame_t* TBrowserTest::MainFrame() {
  return FBrowser->get_main_frame(FBrowser);
}

// Counting before the call keeps an earlier page's load_end from ending the wait.
void TBrowserTest::LoadAndWait(const std::string& url) {
  size_t before = FClient.Find("load_end main").size();
  cef_frame_t* frame = MainFrame();
  std::u16string u = U16(url);
  cef_string_t s = View(u);
  frame->load_url(frame, &s);
  frame->base.release(&frame->base);
  ASSERT_TRUE(PumpUntil([&] { return FClient.Find("load_end main").size() > before; })) << url;
}

// Takes the first journal line ending in " text=" plus the text (6 is the length of " text="). A
// link at x=10 with w=40 gives x=30; false if no line matches or one fails to parse.
bool TBrowserTest::LinkPoint(const std::string& text, int& x, int& y) {
  for (const auto& line : JournalFind("layout link ")) {
    if (line.size() < text.size() + 6 ||
        line.compare(line.size() - text.size() - 6, std::string::npos, " text=" + text) != 0)
      continue;
    int lx, ly, w, h;
    size_t p = line.find("layout link ");
    if (sscanf(line.c_str() + p, "layout link x=%d y=%d w=%d h=%d", &lx, &ly, &w, &h) == 4) {
      x = lx + w / 2;
      y = ly + h / 2;
      return true;
    }
  }
  return false;
}

}  // namespace velmora::test
