// The self-update: file naming, verification and the swap.
#include "uWebFunc.h"

#include <cstdio>
#include <memory>

#include "uDownloadFile.h"
#include "uWin32.h"

namespace velmora {

AnsiString ExtractFileExtension(const AnsiString& path) {
  const size_t at = path.find_last_of(".\\:");
  if (at == AnsiString::npos || path[at] != '.') return {};
  return path.substr(at);
}

AnsiString UpdateDownloadName(const AnsiString& exePath, const SYSTEMTIME& t) {
  const AnsiString ext = ExtractFileExtension(exePath);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "_%04u-%02u-%02u %02u-%02u-%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return exePath.substr(0, exePath.size() - ext.size()) + stamp + ext;
}

AnsiString UpdateBackupName(const AnsiString& exePath) {
  const AnsiString ext = ExtractFileExtension(exePath);
  return exePath.substr(0, exePath.size() - ext.size()) + ".old" + ext;
}

AnsiString RunningExecutablePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) RaiseLastError("GetModuleFileName");
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

TSwapResult SwapExecutable(const AnsiString& exePath, const AnsiString& newFile) {
  const AnsiString backup = UpdateBackupName(exePath);
  if (GetFileAttributesA(backup.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileA(backup.c_str());
  if (!MoveFileExA(exePath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) return TSwapResult::BackupFailed;
  if (MoveFileExA(newFile.c_str(), exePath.c_str(), MOVEFILE_WRITE_THROUGH)) return TSwapResult::Swapped;
  // The executable must never be left missing under its own name.
  if (MoveFileExA(backup.c_str(), exePath.c_str(), MOVEFILE_WRITE_THROUGH)) return TSwapResult::Restored;
  return TSwapResult::Lost;
}

TWebFunc::TWebFunc(AnsiString exePath, TAllowedKeysSource allowedKeys)
    : FSelf(std::make_shared<TWebFunc*>(this)),
      FExePath(exePath.empty() ? RunningExecutablePath() : std::move(exePath)),
      FAllowedKeys(std::move(allowedKeys)) {
  if (!FAllowedKeys) FAllowedKeys = [this] { return DefaultAllowedKeys(FExePath); };
}

TWebFunc::~TWebFunc() { *FSelf = nullptr; }

void TWebFunc::UpdateSelf(const AnsiString& Url, TUpdatedEvent OnUpdated) {
  VELMORA_REQUIRE_MAIN_THREAD();
  FOnUpdated = std::move(OnUpdated);
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The program may be shutting down by the time the download ends; the completion then
  // finds no object and only removes what it left behind.
  new TDownloadFileThread(Url, UpdateDownloadName(FExePath, now),
                          [self = FSelf](const AnsiString& url, const AnsiString& fileName, bool success) {
                            if (*self)
                              (*self)->DownloadDone(url, fileName, success);
                            else
                              DeleteFileA(fileName.c_str());
                          });
}

void TWebFunc::DownloadDone(const AnsiString& Url, const AnsiString& FileName, bool Success) {
  VELMORA_REQUIRE_MAIN_THREAD();
  struct TCount {
    int& n;
    ~TCount() { ++n; }
  } count{FDownloadsHandled};
  if (!Success) {
    DeleteFileA(FileName.c_str());
    return;
  }
  FLastCheck = CheckUpdateFile(FileName, FAllowedKeys());
  if (FLastCheck != TUpdateCheck::Ok) {
    DeleteFileA(FileName.c_str());
    return;
  }
  FLastSwap = SwapExecutable(FExePath, FileName);
  if (FLastSwap != TSwapResult::Swapped) {
    DeleteFileA(FileName.c_str());
    return;
  }
  if (FOnUpdated) FOnUpdated();
}

namespace {
std::unique_ptr<TWebFunc> GWebFunc;
}

TWebFunc* WebFunc() { return GWebFunc.get(); }
void CreateWebFunc() { GWebFunc = std::make_unique<TWebFunc>(); }
void DestroyWebFunc() { GWebFunc.reset(); }

}  // namespace velmora
