// The baseline of the start-up benchmark: a minimal Win32 program that creates and shows one
// window and then fetches one URL (given on the command line) with WinInet.
#include <windows.h>
#include <wininet.h>

static LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(wnd, msg, w, l);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.lpszClassName = "StartupMin";
  RegisterClassA(&wc);
  HWND wnd = CreateWindowA("StartupMin", "Startup", WS_OVERLAPPEDWINDOW, 430, 85, 900, 600, nullptr, nullptr,
                           instance, nullptr);
  ShowWindow(wnd, SW_SHOW);
  UpdateWindow(wnd);
  HINTERNET net = InternetOpenA("startup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET url = InternetOpenUrlA(net, cmdLine, nullptr, 0, INTERNET_FLAG_RELOAD, 0);
  char buf[4096];
  DWORD n = 0;
  while (url && InternetReadFile(url, buf, sizeof buf, &n) && n > 0) {
  }
  if (url) InternetCloseHandle(url);
  InternetCloseHandle(net);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}
