// Saving page downloads: the save dialog, the download handler that streams into a temporary
// file beside the chosen one and puts it in place only when the engine reports completion,
// and the progress shown while downloads run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "uCefDownloadHandler.h"
#include "uForms.h"
#include "uWin32.h"

namespace velmora {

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

// What the download code needs of the window that shows downloads. Main thread.
class TDownloadView {
 public:
  virtual ~TDownloadView() = default;
  // The window's status text, shared with whatever else the window shows there.
  virtual void SetStatusText(const AnsiString& text) = 0;
  virtual void SetStatusBarVisible(bool visible) = 0;
  // The window whose task-bar button shows the progress; null while it has no window.
  virtual HWND ProgressWindow() const = 0;
  // Tells the user what went wrong with a download: by default the standard error box (a
  // modal loop, with the engine pumped inside it).
  virtual void ShowError(const AnsiString& text);
};

// Milliseconds from any fixed start; the download progress is timed with it.
using TTickClock = std::function<uint64_t()>;

// The least time between two progress updates that reach the window (at most 10 a second).
constexpr uint64_t kProgressIntervalMs = 100;

// Asks the user where to save a download: the save dialog, owned by `owner`, proposing
// `suggestedName`, with the engine pumped while it is open. True with the chosen name in
// `target` when the user confirms. Main thread.
bool ChooseDownloadTarget(HWND owner, const AnsiString& suggestedName, AnsiString& target);

// What the window shows about running downloads: the status bar, visible only while
// downloads run and for a few seconds after the last one ends, the progress text and the
// task-bar button's progress where the system offers it. Progress reaches the window at
// most once every kProgressIntervalMs: a report that comes sooner is held and shown when the
// interval is over, unless a newer one replaces it first; a download's last report is
// always shown when it ends, completed or not. The tracker also knows the running
// downloads' handlers, so that closing the window can end them: the engine holds the
// handlers until it is shut down, long after the window and this tracker are gone. Main
// thread.
class TDownloadTracker {
 public:
  // The clock defaults to the system's tick count.
  explicit TDownloadTracker(TDownloadView* view, TTickClock clock = {});
  ~TDownloadTracker();  // abandons the downloads still running
  // Starts the download of a confirmed save into `target`: the handler for the engine goes
  // into `handler`. False, with nothing created, when the window has closed meanwhile or the
  // file cannot be created (the user is then told).
  bool Start(const AnsiString& target, int64_t contentLength, ICefDownloadHandler& handler);
  // A handler announces itself when it starts, reports what it has written, reports its
  // completion (the last progress, then the completion text) and leaves through Ended.
  void Started(TCefStreamDownloadHandler* handler, int64_t contentLength);
  void Progress(TCefStreamDownloadHandler* handler, int64_t written, int64_t contentLength);
  void Completed(TCefStreamDownloadHandler* handler);
  // A download that did not reach the chosen name: the user is told (while the window is open).
  void Failed(TCefStreamDownloadHandler* handler, const AnsiString& text);
  void Ended(TCefStreamDownloadHandler* handler);
  int Running() const { return static_cast<int>(FHandlers.size()); }
  // The window is closing: every running download is abandoned (its temporary file removed,
  // the chosen name left as it was, later engine calls answered with a stop), progress not
  // yet shown is dropped, and no new download is taken on.
  void AbandonAll();
  bool Closed() const { return FClosed; }

 private:
  struct TReport {
    TCefStreamDownloadHandler* Handler = nullptr;
    int64_t Written = 0;
    int64_t ContentLength = 0;
  };
  void ShowHeldProgress();
  void SetTaskbarProgress(int64_t done, int64_t total);
  TDownloadView* FView;
  TTickClock FClock;
  std::vector<TCefStreamDownloadHandler*> FHandlers;
  bool FClosed = false;
  TTimer FHideTimer;
  // The progress held back by the interval, and when progress last reached the window.
  TReport FHeld;
  bool FHolding = false;
  bool FShownAny = false;
  uint64_t FLastShown = 0;
  TTimer FHeldTimer;
  void* FTaskbar = nullptr;  // ITaskbarList3, when the system has one
  bool FTaskbarTried = false;
};

// Streams one download into FStream, a temporary file beside the chosen name, and moves it
// over the chosen name on completion. The engine's complete() says only that the transfer
// ended: when a length was announced and a different number of bytes arrived, the transfer
// was cut short, the temporary file is removed, the chosen name is left as it was and the
// user is told. A download that ends without completion (the engine drops the handler, a
// write fails, the window closes) is removed the same way. When the final move fails (a
// viewer or a scanner holds the chosen file) the finished data is kept in the temporary file
// and the user is told its name. What it writes and how it ends goes to the tracker, which
// shows it. Main thread (the engine's user-interface thread).
class TCefStreamDownloadHandler : public TCefDownloadHandlerOwn {
 public:
  TCefStreamDownloadHandler(TFileStream* stream, bool ownsStream, AnsiString tempName, AnsiString targetName,
                            int64_t contentLength, TDownloadTracker* tracker);
  ~TCefStreamDownloadHandler() override;
  // Ends the download without completing it and forgets the tracker; the engine's later
  // calls are answered with a stop. Called by the tracker when the window closes.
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
  TDownloadTracker* FTracker;
  bool FCompleted = false;
  bool FKept = false;  // the finished data stays in the temporary file (the move failed)
  bool FEnded = false;
};

// The text of a file that cannot be created: Cannot create file "<name>". <system text>
AnsiString CannotCreateFileText(const AnsiString& fileName, DWORD error);
// A transfer cut short: The download of "<name>" was cut short after <received> of <length>
// bytes; "<name>" was left as it was.
AnsiString CutShortText(const AnsiString& fileName, int64_t received, int64_t length);
// A finished download whose final move failed: The download could not be saved as "<name>".
// <system text> It was kept as "<kept>".
AnsiString KeptAsText(const AnsiString& fileName, const AnsiString& kept, DWORD error);

// Opens the temporary file for a download to `target`, in the same folder (so the final move
// is a rename). Raises TWin32Error-like failure as the "Cannot create file" text through
// `error` and returns an invalid handle when the target cannot be written.
TFileHandle CreateDownloadTempFile(const AnsiString& target, AnsiString& tempName, AnsiString& error);

}  // namespace velmora
