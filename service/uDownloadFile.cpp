// The update download over WinInet.
#include "uDownloadFile.h"

#include <wininet.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

// WinInet is needed only when an update is offered, so it is loaded then, on the worker,
// rather than with the program (it is one of the slowest libraries to load at start-up).
struct TWinInet {
  decltype(&InternetOpenA) OpenA = nullptr;
  decltype(&InternetOpenUrlA) OpenUrlA = nullptr;
  decltype(&InternetReadFile) ReadFile = nullptr;
  decltype(&InternetCloseHandle) CloseHandle = nullptr;
  decltype(&HttpQueryInfoA) QueryInfoA = nullptr;
  bool Loaded() const { return OpenA && OpenUrlA && ReadFile && CloseHandle && QueryInfoA; }
};

const TWinInet& WinInet() {
  static TWinInet api;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the rest of the process: handles may outlive any one download.
    if (HMODULE lib = LoadLibraryA("wininet.dll")) {
      api.OpenA = reinterpret_cast<decltype(api.OpenA)>(GetProcAddress(lib, "InternetOpenA"));
      api.OpenUrlA = reinterpret_cast<decltype(api.OpenUrlA)>(GetProcAddress(lib, "InternetOpenUrlA"));
      api.ReadFile = reinterpret_cast<decltype(api.ReadFile)>(GetProcAddress(lib, "InternetReadFile"));
      api.CloseHandle = reinterpret_cast<decltype(api.CloseHandle)>(GetProcAddress(lib, "InternetCloseHandle"));
      api.QueryInfoA = reinterpret_cast<decltype(api.QueryInfoA)>(GetProcAddress(lib, "HttpQueryInfoA"));
    }
  });
  return api;
}

struct TInternetTraits {
  static HINTERNET Invalid() { return nullptr; }
  static void Close(HINTERNET h) { WinInet().CloseHandle(h); }
};
using TInternetHandle = TUniqueHandle<HINTERNET, TInternetTraits>;

// The HTTP status of an http(s) resource, or 0 when the handle carries none (ftp).
DWORD HttpStatusOf(HINTERNET url) {
  DWORD status = 0, size = sizeof(status);
  if (!WinInet().QueryInfoA(url, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
    return 0;
  return status;
}

// The announced Content-Length, or -1 when none was announced.
long long ContentLengthOf(HINTERNET url) {
  char text[32] = {};
  DWORD size = sizeof(text) - 1;
  if (!WinInet().QueryInfoA(url, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || value < 0) return -1;
  return value;
}

bool IsHttpUrl(const AnsiString& url) {
  auto starts = [&](const char* prefix) { return _strnicmp(url.c_str(), prefix, std::strlen(prefix)) == 0; };
  return starts("http://") || starts("https://");
}

}  // namespace

TDownloadFileThread::TDownloadFileThread(const AnsiString& Url, const AnsiString& FileName,
                                         TDownloadDoneEvent OnDone)
    : FUrl(Url), FFileName(FileName), FOnDone(std::move(OnDone)) {
  FreeOnTerminate = true;
  Start();  // last: from here on the thread owns this object
}

void TDownloadFileThread::Execute() {
  try {
    DownloadFile(FUrl, FFileName);
  } catch (...) {
    FSuccess = false;
  }
  // The outcome is reported in every case; when the main thread has stopped serving
  // hand-offs (shut down) there is nobody left to report to.
  Synchronize([this] { DoDone(); });
}

void TDownloadFileThread::DownloadFile(const AnsiString& Url, const AnsiString& FileName) {
  FSuccess = false;
  if (!WinInet().Loaded()) return;
  TInternetHandle root(WinInet().OpenA("Korvel Application", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  TInternetHandle url;
  // Always from the server: a cached earlier copy of the same URL would be installed again.
  if (root)
    url.Reset(WinInet().OpenUrlA(root.Get(), Url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  TFileHandle file(CreateFileA(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // The swap trusts a true result to mean the whole new executable is on disk, so every
  // way the transfer can fall short has to make it false: an unopened URL, an error answer
  // (WinInet hands over error pages as content), a failed read or write, an early close.
  bool ok = url && file;
  long long expected = -1;
  if (ok && IsHttpUrl(Url)) {
    ok = HttpStatusOf(url.Get()) == 200;
    expected = ContentLengthOf(url.Get());
  }
  long long received = 0;
  while (ok) {
    char buffer[1024];
    DWORD read = 0;
    if (!WinInet().ReadFile(url.Get(), buffer, sizeof(buffer), &read)) {
      ok = false;
      break;
    }
    DWORD written = 0;
    if (read > 0 && (!WriteFile(file.Get(), buffer, read, &written, nullptr) || written != read)) {
      ok = false;
      break;
    }
    received += read;
    if (Terminated()) {
      ok = false;
      break;
    }
    if (read == 0) break;
  }
  if (ok && expected >= 0 && received != expected) ok = false;
  if (ok && received == 0) ok = false;
  // Close the file before the main thread may move it; then the URL, then the root.
  file.Reset();
  url.Reset();
  root.Reset();
  FSuccess = ok;
}

void TDownloadFileThread::DoDone() {
  if (FOnDone) FOnDone(FUrl, FFileName, FSuccess);
}

}  // namespace velmora
