// The update download over WinInet.
#include "uDownloadFile.h"

#include <wininet.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#ifndef VELMORA_UPDATE_MAX_BYTES
#define VELMORA_UPDATE_MAX_BYTES 536870912
#endif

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
  decltype(&InternetSetOptionA) SetOptionA = nullptr;
  bool Loaded() const { return OpenA && OpenUrlA && ReadFile && CloseHandle && QueryInfoA && SetOptionA; }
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
      api.CloseHandle =
          reinterpret_cast<decltype(api.CloseHandle)>(GetProcAddress(lib, "InternetCloseHandle"));
      api.QueryInfoA = reinterpret_cast<decltype(api.QueryInfoA)>(GetProcAddress(lib, "HttpQueryInfoA"));
      api.SetOptionA = reinterpret_cast<decltype(api.SetOptionA)>(GetProcAddress(lib, "InternetSetOptionA"));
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

// The announced Content-Length: -1 when none was announced, -2 when it is no number.
long long ContentLengthOf(HINTERNET url) {
  char text[32] = {};
  DWORD size = sizeof(text) - 1;
  if (!WinInet().QueryInfoA(url, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr))
    return GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND ? -1 : -2;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) return -2;
  return value;
}

bool IsHttpUrl(const AnsiString& url) {
  auto starts = [&](const char* prefix) { return _strnicmp(url.c_str(), prefix, std::strlen(prefix)) == 0; };
  return starts("http://") || starts("https://");
}

}  // namespace

uint64_t UpdateMaxBytes() {
  return static_cast<uint64_t>(VELMORA_UPDATE_MAX_BYTES);
}

bool DeleteOpenFile(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof(info)) != FALSE;
}

bool RenameOpenFile(HANDLE file, const AnsiString& newName) {
  const UString name = AnsiToUtf16(newName);
  // FILE_RENAME_INFO ends in the name; room for it and its terminator.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(WCHAR), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(WCHAR));
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

TDownloadFileThread::TDownloadFileThread(const AnsiString& Url, const AnsiString& FileName,
                                         TDownloadDoneEvent OnDone, TDownloadCheck Check, uint64_t MaxBytes,
                                         std::shared_ptr<TDownloadStop> Stop)
    : TWorkerThread(std::move(Stop)),
      FUrl(Url),
      FFileName(FileName),
      FOnDone(std::move(OnDone)),
      FCheck(std::move(Check)),
      FMaxBytes(MaxBytes) {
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
  // hand-offs (shut down) there is nobody left to report to, and nobody to want the file.
  if (!Synchronize([this] { DoDone(); }) && FFile) DeleteOpenFile(FFile.Get());
  FFile.Reset();
}

void TDownloadFileThread::DownloadFile(const AnsiString& Url, const AnsiString& FileName) {
  FSuccess = false;
  if (!WinInet().Loaded() || Terminated()) return;
  TInternetHandle root(
      WinInet().OpenA("Korvel Application", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!root) return;
  // Every wait on the update host is bounded, so that a host that stalls cannot hold the
  // worker, and with it the program's exit, for ever.
  DWORD wait = kUpdateWaitMs;
  WinInet().SetOptionA(root.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &wait, sizeof(wait));
  WinInet().SetOptionA(root.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &wait, sizeof(wait));
  WinInet().SetOptionA(root.Get(), INTERNET_OPTION_SEND_TIMEOUT, &wait, sizeof(wait));
  // Always from the server: a cached earlier copy of the same URL would be installed again.
  // Over https WinInet checks the server's certificate; none of its errors is ever waved
  // through (no INTERNET_FLAG_IGNORE_CERT_* flag, no security-flags option): a refused
  // certificate fails the open, and with it the download.
  TInternetHandle url(WinInet().OpenUrlA(root.Get(), Url.c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  if (!url) return;
  // The swap trusts a true result to mean the whole new executable is on disk, so every
  // way the transfer can fall short has to make it false: an error answer (WinInet hands
  // over error pages as content), a failed read or write, an early close, too many bytes.
  long long expected = -1;
  if (IsHttpUrl(Url)) {
    if (HttpStatusOf(url.Get()) != 200) return;
    expected = ContentLengthOf(url.Get());
    if (expected == -2 || (expected >= 0 && static_cast<uint64_t>(expected) > FMaxBytes)) return;
  }
  if (Terminated()) return;
  // A name of our choosing that must not exist yet, shared with readers only: what we write
  // is what gets checked and moved, whoever else can create files in the folder.
  FFile.Reset(CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!FFile) return;
  // From here a stop closes the URL handle, which is how a blocked read is cancelled, and
  // marks the file for deletion; the handle is then the stop's, not ours, closed exactly once.
  const HINTERNET urlHandle = url.Get();
  const HANDLE file = FFile.Get();
  if (!Stop()->SetAction([urlHandle, file] {
        DeleteOpenFile(file);
        WinInet().CloseHandle(urlHandle);
      })) {
    DeleteOpenFile(file);
    return;
  }
  bool ok = true;
  uint64_t received = 0;
  while (ok) {
    char buffer[1024];
    DWORD read = 0;
    if (!WinInet().ReadFile(url.Get(), buffer, sizeof(buffer), &read)) {
      ok = false;
      break;
    }
    DWORD written = 0;
    if (read > 0 && (!WriteFile(FFile.Get(), buffer, read, &written, nullptr) || written != read)) {
      ok = false;
      break;
    }
    received += read;
    if (received > FMaxBytes || Terminated()) {
      ok = false;
      break;
    }
    if (read == 0) break;
  }
  if (ok && expected >= 0 && received != static_cast<uint64_t>(expected)) ok = false;
  if (ok && received == 0) ok = false;
  if (ok && !FlushFileBuffers(FFile.Get())) ok = false;
  // The check reads through our handle, which no other writer can share.
  if (ok && FCheck) ok = FCheck(FFile.Get(), FileName);
  if (Terminated()) ok = false;
  if (!Stop()->ClearAction()) url.Release();  // a stop closed it already
  // The file stays open for the receiver; the URL and the root are closed now.
  url.Reset();
  root.Reset();
  FSuccess = ok;
}

void TDownloadFileThread::DoDone() {
  if (FOnDone) FOnDone(FUrl, FFileName, FSuccess, FFile);
}

}  // namespace velmora
