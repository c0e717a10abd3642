// A minimal host of the engine: one window, one browser, one page, pumped from its own message
// loop; the start-up benchmark's baseline on the real engine, through the same adapter that
// Velmora.exe loads as libcef.dll. It ends once the page's main frame has loaded (or after
// 120 s), closing the browser and shutting the engine down; with VELMORA_BENCH_HOLD set it
// stays open with the page shown (pumping) until it is ended, so that its memory can be read.
//   startup_real_min.exe URL
#include <windows.h>

#include <atomic>
#include <cwchar>

#include "uCefEntryPoints.h"

namespace {

cef_initialize_fn Initialize;
cef_shutdown_fn Shutdown;
cef_do_message_loop_work_fn Work;
cef_browser_create_sync_fn CreateSync;

std::atomic<bool> GLoaded{false};
cef_browser_t* GBrowser = nullptr;

// The host's objects live for the whole run; their counts are kept for the engine's sake.
std::atomic<int> GRefs{0};
int CEF_CALLBACK AddRef(cef_base_t*) {
  return ++GRefs;
}
int CEF_CALLBACK Release(cef_base_t*) {
  return --GRefs;
}
int CEF_CALLBACK GetRefct(cef_base_t*) {
  return GRefs.load();
}
template <class T>
void InitBase(T& s) {
  s.base.size = sizeof s;
  s.base.add_ref = &AddRef;
  s.base.release = &Release;
  s.base.get_refct = &GetRefct;
}
void Drop(void* object) {
  if (object) static_cast<cef_base_t*>(object)->release(static_cast<cef_base_t*>(object));
}

cef_load_handler_t GLoad{};
cef_client_t GClient{};

void CEF_CALLBACK OnLoadEnd(cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int) {
  if (frame && frame->is_main(frame)) GLoaded = true;
  Drop(frame);
  Drop(browser);
}
cef_load_handler_t* CEF_CALLBACK GetLoadHandler(cef_client_t*) {
  GLoad.base.add_ref(&GLoad.base);
  return &GLoad;
}

LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE && GBrowser) {
    HWND view = GBrowser->get_window_handle(GBrowser);
    RECT r;
    GetClientRect(wnd, &r);
    if (view) MoveWindow(view, 0, 0, r.right, r.bottom, TRUE);
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

template <class F>
bool Resolve(HMODULE lib, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(lib, name));
  return out != nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int) {
  HMODULE lib = LoadLibraryW(L"libcef.dll");
  if (!lib || !Resolve(lib, "cef_initialize", Initialize) || !Resolve(lib, "cef_shutdown", Shutdown) ||
      !Resolve(lib, "cef_do_message_loop_work", Work) || !Resolve(lib, "cef_browser_create_sync", CreateSync))
    return 2;
  InitBase(GLoad);
  GLoad.on_load_end = &OnLoadEnd;
  InitBase(GClient);
  GClient.get_load_handler = &GetLoadHandler;

  cef_settings_t settings{};
  settings.size = sizeof settings;
  settings.log_severity = LOGSEVERITY_DISABLE;
  if (!Initialize(&settings, nullptr)) return 3;

  WNDCLASSW wc{};
  wc.lpfnWndProc = &WndProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VelmoraMinimalHost";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  HWND main =
      CreateWindowW(wc.lpszClassName, L"Minimal host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                    CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr, instance, nullptr);
  RECT r;
  GetClientRect(main, &r);
  cef_window_info_t info{};
  info.m_dwStyle = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
  info.m_nWidth = r.right;
  info.m_nHeight = r.bottom;
  info.m_hWndParent = main;
  cef_string_t url{};
  url.str = reinterpret_cast<cef_char16_t*>(cmdLine);
  url.length = wcslen(cmdLine);
  cef_browser_settings_t browserSettings{};
  browserSettings.size = sizeof browserSettings;
  GClient.base.add_ref(&GClient.base);  // the engine's reference, taken with the call
  GBrowser = CreateSync(&info, &GClient, &url, &browserSettings);
  if (!GBrowser) return 4;

  const bool hold = GetEnvironmentVariableW(L"VELMORA_BENCH_HOLD", nullptr, 0) > 0;
  const DWORD start = GetTickCount();
  while ((hold || !GLoaded) && GetTickCount() - start < 120000) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Work();
  }
  GBrowser->close_browser(GBrowser);
  for (int i = 0; i < 20; ++i) {
    Work();
    Sleep(10);
  }
  Drop(GBrowser);
  GBrowser = nullptr;
  Shutdown();
  DestroyWindow(main);
  return GLoaded ? 0 : 1;
}
