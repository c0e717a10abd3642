// Saving page downloads: the save dialog, the download handler that streams into a temporary
// file beside the chosen one and puts it in place only when the engine reports completion,
// and the progress shown while downloads run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "uCefDownloadHandler.h"
#include "uForms.h"
#include "uWin32.h"

namespace velmora {

class TMainForm;
class TCefStreamDownloadHandler;

// A file written from its start; Write reports the bytes written or -1 when the system's
// write fails.
class TFileStream {
 public:
  explicit TFileStream(TFileHandle file) : FFile(std::move(file)) {}
  int32_t Write(const void* data, int32_t count);
  int64_t Position() const { return FPosition; }
  bool Flush() { return FlushFileBuffers(FFile.Get()) != 0; }
  void Close() { FFile.Reset(); }

 private:
  TFileHandle FFile;
  int64_t FPosition = 0;
};

// What the window shows about running downloads: the status bar, visible only while
// downloads run and for a few seconds after the last one ends, and the task-bar button's
// progress where the system offers it. It also knows the running downloads' handlers, so
// that closing the window can end them: the engine holds the handlers until it is shut
// down, long after the window and this tracker are gone. Main thread.
class TDownloadTracker {
 public:
  explicit TDownloadTracker(TMainForm* form);
  ~TDownloadTracker();  // abandons the downloads still running
  // A handler announces itself when it starts and leaves through Ended.
  void Started(TCefStreamDownloadHandler* handler, int64_t contentLength);
  void Progress(int64_t written, int64_t contentLength);
  void Ended(TCefStreamDownloadHandler* handler);
  int Running() const { return static_cast<int>(FHandlers.size()); }
  // The window is closing: every running download is abandoned (its temporary file removed,
  // the chosen name left as it was, later engine calls answered with a stop) and no new
  // one is taken on.
  void AbandonAll();
  bool Closed() const { return FClosed; }

 private:
  void SetTaskbarProgress(int64_t done, int64_t total);
  TMainForm* FForm;
  std::vector<TCefStreamDownloadHandler*> FHandlers;
  bool FClosed = false;
  TTimer FHideTimer;
  void* FTaskbar = nullptr;  // ITaskbarList3, when the system has one
  bool FTaskbarTried = false;
};

// Streams one download into FStream, a temporary file beside the chosen name, and moves it
// over the chosen name on completion. A download that ends without completion (the engine
// drops the handler, a write fails, the transfer breaks off, the window closes) removes the
// temporary file and leaves the chosen name as it was. Main thread (the engine's
// user-interface thread).
class TCefStreamDownloadHandler : public TCefDownloadHandlerOwn {
 public:
  TCefStreamDownloadHandler(TFileStream* stream, bool ownsStream, AnsiString tempName, AnsiString targetName,
                            int64_t contentLength, TMainForm* form, TDownloadTracker* tracker);
  ~TCefStreamDownloadHandler() override;
  // Ends the download without completing it and forgets the window and the tracker; the
  // engine's later calls are answered with a stop. Called by the tracker when the window
  // closes.
  void Abandon();

 protected:
  int ReceivedData(void* data, int dataSize) override;
  void Complete() override;

 private:
  void Finish();
  TFileStream* FStream;
  bool FOwnsStream;
  AnsiString FTempName;
  AnsiString FTargetName;
  int64_t FContentLength;
  TMainForm* FForm;
  TDownloadTracker* FTracker;
  bool FCompleted = false;
  bool FEnded = false;
};

// The text of a file that cannot be created: Cannot create file "<name>". <system text>
AnsiString CannotCreateFileText(const AnsiString& fileName, DWORD error);

// Opens the temporary file for a download to `target`, in the same folder (so the final move
// is a rename). Raises TWin32Error-like failure as the "Cannot create file" text through
// `error` and returns an invalid handle when the target cannot be written.
TFileHandle CreateDownloadTempFile(const AnsiString& target, AnsiString& tempName, AnsiString& error);

}  // namespace velmora
