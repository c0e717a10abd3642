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

bool CopyOpenFileTo(HANDLE file, const AnsiString& newName) {
  TFileHandle target(CreateFileA(newName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!target) return false;
  std::vector<char> buffer(64 * 1024);
  uint64_t offset = 0;
  bool ok = true;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) {
      ok = GetLastError() == ERROR_HANDLE_EOF;
      break;
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(target.Get(), buffer.data(), read, &written, nullptr) || written != read) {
      ok = false;
      break;
    }
    offset += read;
  }
  ok = ok && offset > 0 && FlushFileBuffers(target.Get());
  target.Reset();
  // Half a program under the executable's name would be worse than none.
  if (!ok) DeleteFileA(newName.c_str());
  return ok;
}

TSwapResult SwapExecutable(const AnsiString& exePath, HANDLE newFile, const TSwapSteps& steps) {
  const AnsiString backup = UpdateBackupName(exePath);
  if (GetFileAttributesA(backup.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileA(backup.c_str());
  if (!MoveFileExA(exePath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) return TSwapResult::BackupFailed;
  // From here the executable's name is empty until one of these fills it: the program could
  // not be started again. The old program is preferred to the new one when the rename fails.
  if (steps.Rename ? steps.Rename(newFile, exePath) : RenameOpenFile(newFile, exePath))
    return TSwapResult::Swapped;
  if (steps.MoveBack ? steps.MoveBack(backup, exePath)
                     : MoveFileExA(backup.c_str(), exePath.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE)
    return TSwapResult::Restored;
  // A move can fail where a copy does not: another program holding the backup open without
  // sharing deletion blocks renaming it, not reading it.
  if (steps.CopyBack ? steps.CopyBack(backup, exePath)
                     : CopyFileA(backup.c_str(), exePath.c_str(), TRUE) != FALSE)
    return TSwapResult::Restored;
  if (steps.CopyNew ? steps.CopyNew(newFile, exePath) : CopyOpenFileTo(newFile, exePath)) {
    DeleteOpenFile(newFile);  // its bytes are under the executable's name now
    return TSwapResult::Swapped;
  }
  return TSwapResult::Lost;
}

bool CanReplaceExecutable(const AnsiString& exePath) {
  const size_t slash = exePath.find_last_of('\\');
  if (slash == AnsiString::npos) return false;
  // A file of our own in the folder, gone again when closed: the download needs one, and the
  // swap puts the backup and the new program there.
  const AnsiString token = RandomToken(8);
  if (token.empty()) return false;
  const AnsiString probe = exePath.substr(0, slash + 1) + "velmora-probe-" + token + ".tmp";
  TFileHandle created(CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!created) return false;
  created.Reset();
  // Moving the executable aside needs the right to delete it, as a rename does.
  TFileHandle exe(CreateFileA(exePath.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  return exe.Valid();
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
  // A folder the user cannot write (a copy placed under Program Files by hand) would have the
  // update fetched on every start, only to be turned away at the end.
  if (!CanReplaceExecutable(FExePath)) return;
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
    // Without our own version and names nothing can be shown to be a newer build of us.
    *verdict = CheckUpdateFile(file, name, keys(), ExecutableIdentity(exe));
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
    // Nothing could be put under the program's own name: the old program is only the backup,
    // and the checked new one under its download name is the other copy that still runs.
    // Both stay for the user to put back; nothing is shown and nothing is closed.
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
