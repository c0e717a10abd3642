// The self-update: downloads the offered executable beside the running one, checks it, and
// swaps it in so that it runs at the next start.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uDownloadFile.h"
#include "uText.h"
#include "uUpdateCheck.h"

namespace velmora {

// D:\Tools\client.exe at 2026-12-06 20:15:33 -> D:\Tools\client_2026-12-06 20-15-33.exe; with a
// token: D:\Tools\client_2026-12-06 20-15-33_<token>.exe
AnsiString UpdateDownloadName(const AnsiString& exePath, const SYSTEMTIME& localTime,
                              const AnsiString& token = {});
// Hex text of `bytes` bytes from the system's cryptographic random source; empty on failure.
AnsiString RandomToken(size_t bytes);
// D:\Tools\client.exe -> D:\Tools\client.old.exe
AnsiString UpdateBackupName(const AnsiString& exePath);
// The program's own module file name.
AnsiString RunningExecutablePath();

// How the swap went.
enum class TSwapResult {
  Swapped,       // the executable is the new file; the backup holds the old one
  BackupFailed,  // the executable could not be moved aside; nothing changed
  Restored,      // the new file could not be moved in; the old one is back under its name
  Lost,          // nothing could be put under the executable's name (the old one is the backup)
};
// The steps of the swap that can fail after the executable has been moved aside. Each one
// left empty is the real one; tests replace them, since a move back that fails after the
// rename did cannot be brought about from outside.
struct TSwapSteps {
  std::function<bool(HANDLE newFile, const AnsiString& exePath)> Rename;
  std::function<bool(const AnsiString& backup, const AnsiString& exePath)> MoveBack;
  std::function<bool(const AnsiString& backup, const AnsiString& exePath)> CopyBack;
  std::function<bool(HANDLE newFile, const AnsiString& exePath)> CopyNew;
};
// Deletes an older backup, moves exePath to the backup name (written through) and renames the
// open newFile to exePath through its handle (which needs DELETE access), so that the file
// moved in is the one that was checked. The executable's name is never left empty while
// anything can fill it: when the rename fails the backup is moved back; when that fails too
// it is copied back; when that fails the checked new file is copied in through its handle
// (Swapped then). Main thread.
TSwapResult SwapExecutable(const AnsiString& exePath, HANDLE newFile, const TSwapSteps& steps = {});
// Copies the whole of an open file (read through its handle, whatever its position) to a new
// file newName, written through; a copy that fails is removed again. Any thread.
bool CopyOpenFileTo(HANDLE file, const AnsiString& newName);

// Whether the update could replace exePath: a file can be created in its folder, and the
// executable can be opened for moving it aside. Any thread.
bool CanReplaceExecutable(const AnsiString& exePath);

using TUpdatedEvent = std::function<void()>;
// Called on the download's worker; a copy outlives the update object.
using TAllowedKeysSource = std::function<std::vector<std::string>()>;

// How long the update object's end waits for a running download to stop (ms).
constexpr DWORD kUpdateStopWaitMs = 3000;

// The process-wide update object. Its calls run on the main thread; the download and the
// check of the downloaded file run on a TDownloadFileThread, whose completion comes back here
// through the main thread's hand-off window (so the main thread has to be pumping messages).
// The download goes to a new file under a name nobody can predict, held open from its
// creation to the swap so that no other writer can change it in between. An update is taken
// only when it passes CheckUpdateFile against the executable it replaces (ExecutableIdentity).
// When the object ends (the program exits) a running download is stopped and its file
// removed; a download that ends after the object has gone only has its file deleted.
class TWebFunc {
 public:
  // exePath: the executable that gets replaced (default: this program's); its file version is
  // the one an update must exceed. allowedKeys: the signer keys accepted (default: the build
  // setting, else exePath's own signer's key).
  explicit TWebFunc(AnsiString exePath = {}, TAllowedKeysSource allowedKeys = {});
  // Stops running downloads (waiting up to kUpdateStopWaitMs) and removes their files.
  ~TWebFunc();
  TWebFunc(const TWebFunc&) = delete;
  TWebFunc& operator=(const TWebFunc&) = delete;
  // Names the download file after the current local time and 128 random bits, and starts the
  // worker. Returns at once. OnUpdated is called only after a completed swap. When the
  // executable cannot be replaced (CanReplaceExecutable) nothing is downloaded and nothing is
  // shown: the program goes on as it is.
  void UpdateSelf(const AnsiString& Url, TUpdatedEvent OnUpdated);
  // The worker's completion, with the download's open file (Success includes the check). A
  // failed, rejected or unswappable download is deleted and nothing else happens; otherwise
  // the swap, then FOnUpdated. A swap that leaves the program's own name empty (Lost: every
  // way of filling it failed) keeps the checked file under its download name beside the
  // backup, and nothing else happens either.
  void DownloadDone(const AnsiString& Url, const AnsiString& FileName, bool Success, TFileHandle& File);
  // For tests: called on the worker with the file's name once the check has judged it, while
  // the download's handle still holds it.
  std::function<void(const AnsiString& FileName)> OnChecked;
  // For tests: the largest download accepted (default: the build setting).
  uint64_t MaxBytes;
  // For tests: takes the place of SwapExecutable, so that a swap can fail in ways a test
  // cannot bring about from outside (the move back failing after the rename did).
  std::function<TSwapResult(const AnsiString& exePath, HANDLE newFile)> SwapHook;

  const AnsiString& ExePath() const { return FExePath; }
  // Why the last completed download was turned away (Ok after a swap); for tests.
  TUpdateCheck LastCheck() const { return FLastCheck; }
  TSwapResult LastSwap() const { return FLastSwap; }
  // How many downloads DownloadDone has finished with, and how many were started; for tests.
  int DownloadsHandled() const { return FDownloadsHandled; }
  int DownloadsStarted() const { return static_cast<int>(FDownloads.size()); }

 private:
  // Shared with running downloads' completions; cleared when this object goes.
  std::shared_ptr<TWebFunc*> FSelf;
  AnsiString FExePath;
  TAllowedKeysSource FAllowedKeys;
  TUpdatedEvent FOnUpdated;
  std::vector<std::shared_ptr<TDownloadStop>> FDownloads;
  TUpdateCheck FLastCheck = TUpdateCheck::Unreadable;
  TSwapResult FLastSwap = TSwapResult::BackupFailed;
  int FDownloadsHandled = 0;
};

// The process-wide instance, registered by its owner (the program's start-up, first of the
// process-wide objects); null before it is made and after it is destroyed. Main thread.
TWebFunc* WebFunc();

}  // namespace velmora

#endif  // _WIN32
