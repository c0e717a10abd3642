// The update download: a worker thread that copies one URL into one new file over WinInet,
// checks it, and reports the outcome on the main thread with the file still open.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "uMainThread.h"
#include "uText.h"

namespace velmora {

// The largest update download accepted, in bytes (a build setting; 512 MiB by default).
uint64_t UpdateMaxBytes();
// The longest wait for the update host to connect or to send the next bytes, in ms.
constexpr DWORD kUpdateWaitMs = 30000;

// (URL, file name, success, the file). Called on the main thread. File is the download's
// handle (or invalid when no file was made): open for reading, writing and deleting, shared
// with readers only, so nobody else can change, rename or delete the file while it is held.
// The receiver may move it out to keep it; a handle left in place is closed after the call,
// leaving the file as it is.
using TDownloadDoneEvent =
    std::function<void(const AnsiString& Url, const AnsiString& FileName, bool Success, TFileHandle& File)>;
// Runs on the worker once the transfer is complete, with the open file: true lets it count
// as a success.
using TDownloadCheck = std::function<bool(HANDLE File, const AnsiString& FileName)>;

// The way to stop a running download from another thread, and to wait for its end: the
// worker's own stop handle, shared by the download and its owner, so it outlives either.
// A stop request cuts a blocked read short where the system allows it, and marks the file
// (if there is one by now) for deletion at once, so that it goes with its last handle even
// when the process ends first. WaitFinished waits for the report too.
using TDownloadStop = TWorkerStop;

// Marks an open file for deletion when its last handle closes (the handle needs DELETE
// access). Any thread.
bool DeleteOpenFile(HANDLE file);
// Renames an open file through its handle, failing when newName exists (the handle needs
// DELETE access). Any thread.
bool RenameOpenFile(HANDLE file, const AnsiString& newName);

// Created with `new` on the main thread; it starts at once and deletes itself when it has
// reported, so the creator keeps no pointer to it (the TDownloadStop given, if any, is the way
// to reach it). The file
// is created with CREATE_NEW: an existing file of that name fails the download. Success
// means: the URL opened, an HTTP(S) server answered 200, no more than maxBytes were announced
// or received, every read and write succeeded, the byte count matched a Content-Length when
// one was announced, at least one byte arrived, no stop was requested and the check (when
// given) accepted the file. When the report cannot run (the main thread has shut down) the
// file is deleted.
class TDownloadFileThread : public TWorkerThread {
 public:
  TDownloadFileThread(const AnsiString& Url, const AnsiString& FileName, TDownloadDoneEvent OnDone,
                      TDownloadCheck Check = {}, uint64_t MaxBytes = UpdateMaxBytes(),
                      std::shared_ptr<TDownloadStop> Stop = nullptr);

 protected:
  void Execute() override;

 private:
  void DownloadFile(const AnsiString& Url, const AnsiString& FileName);
  void DoDone();

  AnsiString FUrl;
  AnsiString FFileName;
  bool FSuccess = false;
  TDownloadDoneEvent FOnDone;
  TDownloadCheck FCheck;
  uint64_t FMaxBytes;
  TFileHandle FFile;
};

}  // namespace velmora

#endif  // _WIN32
