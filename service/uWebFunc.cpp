// The self-update: file naming, verification and the swap.
#include "uWebFunc.h"

#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "uDownloadFile.h"
#include "uInstance.h"
#include "uWin32.h"

namespace velmora {

AnsiString UpdateDownloadName(const AnsiString& exePath, const SYSTEMTIME& t, const AnsiString& token) {
  const AnsiString ext = ExtractFileExtension(exePath);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "_%04u-%02u-%02u %02u-%02u-%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return exePath.substr(0, exePath.size() - ext.size()) + stamp + (token.empty() ? "" : "_" + token) + ext;
}

AnsiString RandomToken(size_t bytes) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
  std::vector<BYTE> random(bytes);
  const bool ok = CryptGenRandom(provider, static_cast<DWORD>(random.size()), random.data()) != FALSE;
  CryptReleaseContext(provider, 0);
  if (!ok) return {};
  static const char kHex[] = "0123456789abcdef";
  AnsiString text;
  for (BYTE b : random) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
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

TSwapResult SwapExecutable(const AnsiString& exePath, HANDLE newFile) {
  const AnsiString backup = UpdateBackupName(exePath);
  if (GetFileAttributesA(backup.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileA(backup.c_str());
  if (!MoveFileExA(exePath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) return TSwapResult::BackupFailed;
  if (RenameOpenFile(newFile, exePath)) return TSwapResult::Swapped;
  // The executable must never be left missing under its own name.
  if (MoveFileExA(backup.c_str(), exePath.c_str(), MOVEFILE_WRITE_THROUGH)) return TSwapResult::Restored;
  return TSwapResult::Lost;
}

TWebFunc::TWebFunc(AnsiString exePath, TAllowedKeysSource allowedKeys)
    : MaxBytes(UpdateMaxBytes()),
      FSelf(std::make_shared<TWebFunc*>(this)),
      FExePath(exePath.empty() ? RunningExecutablePath() : std::move(exePath)),
      FAllowedKeys(std::move(allowedKeys)) {
  if (!FAllowedKeys) FAllowedKeys = [exe = FExePath] { return DefaultAllowedKeys(exe); };
}

TWebFunc::~TWebFunc() {
  *FSelf = nullptr;
  // A download still running at exit is stopped; its file is marked for deletion by the
  // stop itself, so it goes even if a blocked read outlasts the wait below.
  for (const auto& stop : FDownloads) stop->Request();
  const ULONGLONG until = GetTickCount64() + kUpdateStopWaitMs;
  for (const auto& stop : FDownloads) {
    const ULONGLONG now = GetTickCount64();
    stop->WaitFinished(now < until ? static_cast<DWORD>(until - now) : 0);
  }
}

void TWebFunc::UpdateSelf(const AnsiString& Url, TUpdatedEvent OnUpdated) {
  VELMORA_REQUIRE_MAIN_THREAD();
  FOnUpdated = std::move(OnUpdated);
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The name carries 128 random bits: another account that can create files in the folder
  // cannot take the name first or open the file by a name it guessed.
  const AnsiString token = RandomToken(16);
  if (token.empty()) return;
  // The check runs on the worker, reading the file in pieces through the download's own
  // handle; it may outlive this object, so it holds copies of what it needs.
  auto verdict = std::make_shared<TUpdateCheck>(TUpdateCheck::Unreadable);
  TDownloadCheck check = [keys = FAllowedKeys, exe = FExePath, verdict, hook = OnChecked](
                             HANDLE file, const AnsiString& name) {
    uint64_t running = 0;
    // Without our own version nothing can be shown to be newer.
    if (!ExecutableFileVersion(exe, running)) running = UINT64_MAX;
    *verdict = CheckUpdateFile(file, name, keys(), running);
    if (hook) hook(name);
    return *verdict == TUpdateCheck::Ok;
  };
  auto stop = std::make_shared<TDownloadStop>();
  FDownloads.push_back(stop);
  // The program may be shutting down by the time the download ends; the completion then
  // finds no object and only removes what it left behind.
  new TDownloadFileThread(
      Url, UpdateDownloadName(FExePath, now, token),
      [self = FSelf, verdict](const AnsiString& url, const AnsiString& fileName, bool success,
                              TFileHandle& file) {
        if (*self) {
          (*self)->FLastCheck = *verdict;
          (*self)->DownloadDone(url, fileName, success, file);
        } else if (file) {
          DeleteOpenFile(file.Get());
        }
      },
      std::move(check), MaxBytes, stop);
}

void TWebFunc::DownloadDone(const AnsiString& Url, const AnsiString& FileName, bool Success,
                            TFileHandle& File) {
  VELMORA_REQUIRE_MAIN_THREAD();
  struct TCount {
    int& n;
    ~TCount() { ++n; }
  } count{FDownloadsHandled};
  if (!Success || !File) {
    if (File) DeleteOpenFile(File.Get());
    return;
  }
  FLastSwap = SwapHook ? SwapHook(FExePath, File.Get()) : SwapExecutable(FExePath, File.Get());
  if (FLastSwap == TSwapResult::Lost) {
    // Nothing is left under the program's own name: the old program is only the backup, and
    // the checked new one under its download name is the other copy that still runs. Both stay
    // for the user (or the next start) to put back; nothing is shown and nothing is closed.
    File.Reset();
    return;
  }
  if (FLastSwap != TSwapResult::Swapped) {
    DeleteOpenFile(File.Get());
    return;
  }
  File.Reset();
  if (FOnUpdated) FOnUpdated();
}

TWebFunc* WebFunc() {
  return TProcessInstance<TWebFunc>::Get();
}

}  // namespace velmora
