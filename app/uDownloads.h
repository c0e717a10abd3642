// Saving page downloads: the download handler that streams into a temporary file from the
// engine's first call on, the save dialog shown afterwards from the window's own message
// handler, the move of the finished data to the chosen name, and the progress shown while
// downloads run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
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
  // Goes on writing into `file` (positioned at its end, which is Position()).
  void Reopen(TFileHandle file) { FFile = std::move(file); }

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
  // True while the window exists and is not closing. Asked inside engine callbacks, so it
  // must make no window.
  virtual bool WindowOpen() const = 0;
  // Asks the window to call the tracker's RunDeferred from a message handler of its own once
  // the engine callback running now has returned: nothing modal may run inside one, since
  // the engine does no work of its own (no loading, no page timers) until it returns.
  virtual void Defer() = 0;
  // Asks the user where to save (the main window: the save dialog, ChooseDownloadTarget); a
  // modal loop, with the engine pumped inside it. True with the name in `target`.
  virtual bool ChooseTarget(const AnsiString& suggestedName, AnsiString& target) = 0;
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
// always shown when it ends, completed or not.
//
// The tracker also holds what must wait until the engine's callback has returned (the save
// dialog, the boxes that tell the user of a failure), served in order by RunDeferred, and it
// knows the running downloads' handlers, so that closing the window can end them the way the
// engine allows: a stop answered from the next received_data, then the engine's complete().
// The engine must not be closed before that complete(). Main thread.
class TDownloadTracker {
 public:
  // The clock defaults to the system's tick count.
  explicit TDownloadTracker(TDownloadView* view, TTickClock clock = {});
  ~TDownloadTracker();  // abandons the downloads still running
  // The engine asks for a handler (inside its callback): the handler goes into `handler` at
  // once and writes into a temporary file in the system's temporary folder; the save dialog
  // comes later, from RunDeferred. False, with nothing created, when the window is not open
  // or the temporary file cannot be made (the user is told, later).
  bool Begin(const AnsiString& suggestedName, int64_t contentLength, ICefDownloadHandler& handler);
  // Starts the download of a confirmed save into `target`, with its temporary file beside
  // it: the handler for the engine goes into `handler`. False, with nothing created, when the
  // window has closed meanwhile or the file cannot be created (the user is told, later).
  bool Start(const AnsiString& target, int64_t contentLength, ICefDownloadHandler& handler);
  // Shows what waits (the save dialogs and the boxes), one at a time, in the order they
  // came. From the window's own message handler, never inside an engine callback.
  void RunDeferred();
  int Deferred() const { return static_cast<int>(FDeferred.size()); }
  // A handler announces itself when it starts, reports what it has written, reports its
  // completion (the last progress, then the completion text) and leaves through Ended; it
  // tells the engine's end (complete(), or its last release) through EngineEnded.
  void Started(TCefStreamDownloadHandler* handler, int64_t contentLength);
  void Progress(TCefStreamDownloadHandler* handler, int64_t written, int64_t contentLength);
  void Completed(TCefStreamDownloadHandler* handler);
  // A download that did not reach the chosen name: the user is told (while the window is
  // open), from RunDeferred.
  void Failed(TCefStreamDownloadHandler* handler, const AnsiString& text);
  void Ended(TCefStreamDownloadHandler* handler);
  void EngineEnded(TCefStreamDownloadHandler* handler);
  int Running() const { return static_cast<int>(FHandlers.size()); }
  // Downloads whose end the engine has not yet told: until then it must not be closed.
  int AwaitingEngine() const { return static_cast<int>(FAwaiting.size()); }
  // The window is closing: every download is stopped (its temporary file removed at once,
  // the chosen name left as it was, the engine answered 0 from its next received_data), the
  // dialogs and boxes not yet shown are dropped, progress not yet shown is dropped, and no
  // new download is taken on. The caller then waits for AwaitingEngine() to reach 0.
  void CancelAll();
  // As CancelAll, and the handlers forget the tracker (it is going away).
  void AbandonAll();
  bool Closed() const { return FClosed; }

 private:
  struct TReport {
    TCefStreamDownloadHandler* Handler = nullptr;
    int64_t Written = 0;
    int64_t ContentLength = 0;
  };
  // A save dialog (Handler set) or a box (Text) waiting for RunDeferred.
  struct TDeferred {
    TCefRef<TCefStreamDownloadHandler> Handler;
    AnsiString Text;
  };
  void Defer(TDeferred item);
  void ShowHeldProgress();
  void SetTaskbarProgress(int64_t done, int64_t total);
  TDownloadView* FView;
  TTickClock FClock;
  std::vector<TCefStreamDownloadHandler*> FHandlers;
  std::vector<TCefStreamDownloadHandler*> FAwaiting;
  std::deque<TDeferred> FDeferred;
  bool FServing = false;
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

// Streams one download into FStream, a temporary file, and moves it over the chosen name on
// completion. Until the user has chosen a name (Choose) the file lies in the system's
// temporary folder; the choice moves it beside the chosen name (a rename on one volume, a
// copy from another), where writing goes on, so that the final move is a rename. The engine's
// complete() says only that the transfer ended: when a length was announced and a different
// number of bytes arrived, the transfer was cut short, the temporary file is removed, the
// chosen name is left as it was and the user is told. A download that ends without
// completion (the engine drops the handler, a write fails, the user cancels, the window
// closes) is removed the same way, and the engine's later calls are answered with a stop.
// When the final move fails (a viewer or a scanner holds the chosen file) the finished data
// is kept in the temporary file and the user is told its name. What it writes and how it ends
// goes to the tracker, which shows it. Main thread (the engine's user-interface thread).
class TCefStreamDownloadHandler : public TCefDownloadHandlerOwn {
 public:
  // An empty targetName: the user has not chosen yet (Choose comes later).
  TCefStreamDownloadHandler(TFileStream* stream, bool ownsStream, AnsiString tempName, AnsiString targetName,
                            int64_t contentLength, TDownloadTracker* tracker);
  ~TCefStreamDownloadHandler() override;
  // The user chose `target`: the data so far moves beside it and the download goes on there
  // (or ends there, when the transfer is over already). Outside engine callbacks.
  void Choose(const AnsiString& target);
  // Ends the download without completing it: the temporary file is removed at once and the
  // engine's next received_data is answered 0. The user cancelled, or the window closes.
  void Cancel();
  // Cancel, and forget the tracker: the engine's later calls reach nothing of the window.
  void Abandon();
  bool Chosen() const { return !FTargetName.empty(); }
  bool Ended() const { return FEnded; }
  const AnsiString& TempName() const { return FTempName; }

 protected:
  int ReceivedData(void* data, int dataSize) override;
  void Complete() override;

 private:
  void Finish();
  void CompleteTransfer();
  void TellEngineEnded();
  TFileStream* FStream;
  bool FOwnsStream;
  AnsiString FTempName;
  AnsiString FTargetName;
  int64_t FContentLength;
  TDownloadTracker* FTracker;
  bool FTransferOver = false;  // complete() came before the user chose a name
  bool FEngineEnded = false;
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
// is a rename). Returns an invalid handle, with the "Cannot create file" text in `error`,
// when the target cannot be written.
TFileHandle CreateDownloadTempFile(const AnsiString& target, AnsiString& tempName, AnsiString& error);
// Opens a temporary file for a download whose name is not chosen yet, in the system's
// temporary folder; the same failure rule.
TFileHandle CreateDownloadSpoolFile(AnsiString& tempName, AnsiString& error);
// The length of the folder part of an ANSI path, its last separator included (0 when there
// is none). The path is read character by character: in a double-byte code page such as 936
// the second byte of a character can be 0x5C, the byte of "\\".
size_t FolderPartLength(const AnsiString& path);

}  // namespace velmora
