// The update download: a worker thread that copies one URL into one file over WinInet and
// reports the outcome on the main thread.
#pragma once
#ifdef _WIN32

#include <functional>

#include "uMainThread.h"
#include "uText.h"

namespace velmora {

// (URL, file name, success); called on the main thread.
using TDownloadDoneEvent = std::function<void(const AnsiString& Url, const AnsiString& FileName, bool Success)>;

// Created with `new` on the main thread; it starts at once and deletes itself when it has
// reported, so the creator keeps no pointer to it. Success means: the URL opened, an HTTP(S)
// server answered 200, every read and write succeeded, the byte count matched a
// Content-Length when one was announced, and at least one byte arrived. The file holds the
// bytes received either way; the receiver decides what happens to it.
class TDownloadFileThread : public TWorkerThread {
 public:
  TDownloadFileThread(const AnsiString& Url, const AnsiString& FileName, TDownloadDoneEvent OnDone);

 protected:
  void Execute() override;

 private:
  void DownloadFile(const AnsiString& Url, const AnsiString& FileName);
  void DoDone();

  AnsiString FUrl;
  AnsiString FFileName;
  bool FSuccess = false;
  TDownloadDoneEvent FOnDone;
};

}  // namespace velmora

#endif  // _WIN32
