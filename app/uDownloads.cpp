// Downloads: the save dialog, the streaming handler and the progress display.
#include "uDownloads.h"

#include <commdlg.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>

#include "uCefLib.h"
#include "uMainThread.h"

namespace velmora {

namespace {
// How long the status bar stays after the last download ended.
constexpr UINT kStatusLingerMs = 4000;

uint64_t SystemTicks() {
  return GetTickCount64();
}

AnsiString ProgressText(int64_t written) {
  // Thousands, not 1024s, and "Kb".
  char text[64];
  std::snprintf(text, sizeof text, "Downloading ... %lld Kb", static_cast<long long>(written / 1000));
  return text;
}

// The common dialogs library is loaded with the first download rather than with the
// program, which would pay for it at every start.
using TGetSaveFileNameA = BOOL(WINAPI*)(OPENFILENAMEA*);
BOOL ShowSaveDialog(OPENFILENAMEA* dialog) {
  static TGetSaveFileNameA getSaveFileName = [] {
    HMODULE lib = LoadLibraryA("comdlg32.dll");
    return lib ? reinterpret_cast<TGetSaveFileNameA>(GetProcAddress(lib, "GetSaveFileNameA")) : nullptr;
  }();
  if (!getSaveFileName) return FALSE;
  return getSaveFileName(dialog);
}
}  // namespace

int32_t TFileStream::Write(const void* data, int32_t count) {
  DWORD written = 0;
  if (!FFile || !WriteFile(FFile.Get(), data, static_cast<DWORD>(count), &written, nullptr)) return -1;
  FPosition += written;
  return static_cast<int32_t>(written);
}

AnsiString CannotCreateFileText(const AnsiString& fileName, DWORD error) {
  return "Cannot create file \"" + fileName + "\". " + SystemErrorText(error);
}

AnsiString CutShortText(const AnsiString& fileName, int64_t received, int64_t length) {
  return "The download of \"" + fileName + "\" was cut short after " + std::to_string(received) + " of " +
         std::to_string(length) + " bytes; \"" + fileName + "\" was left as it was.";
}

AnsiString KeptAsText(const AnsiString& fileName, const AnsiString& kept, DWORD error) {
  return "The download could not be saved as \"" + fileName + "\". " + SystemErrorText(error) +
         " It was kept as \"" + kept + "\".";
}

void TDownloadView::ShowError(const AnsiString& text) {
  ModalMessageBox(Application.Handle(), text, Application.Title(), MB_OK | MB_ICONERROR);
}

TFileHandle CreateDownloadTempFile(const AnsiString& target, AnsiString& tempName, AnsiString& error) {
  // The chosen name must be writable now, or the download would fail only at its end.
  DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = CannotCreateFileText(target, ERROR_ACCESS_DENIED);
      return {};
    }
    TFileHandle probe(CreateFileA(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe) {
      error = CannotCreateFileText(target, GetLastError());
      return {};
    }
  }
  AnsiString folder = target.substr(0, FolderPartLength(target));
  if (folder.empty()) folder = ".";
  char temp[MAX_PATH + 16] = {};
  if (!GetTempFileNameA(folder.c_str(), "vdl", 0, temp)) {
    error = CannotCreateFileText(target, GetLastError());
    return {};
  }
  tempName = temp;
  // Read and write, no sharing with other openers while the download runs.
  TFileHandle file(CreateFileA(temp, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD code = GetLastError();
    DeleteFileA(temp);
    error = CannotCreateFileText(target, code);
  }
  return file;
}

TFileHandle CreateDownloadSpoolFile(AnsiString& tempName, AnsiString& error) {
  char folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof folder, folder);
  char temp[MAX_PATH + 16] = {};
  if (length == 0 || length > MAX_PATH || !GetTempFileNameA(folder, "vdl", 0, temp)) {
    error = CannotCreateFileText(folder, GetLastError());
    return {};
  }
  tempName = temp;
  TFileHandle file(CreateFileA(temp, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file) {
    DWORD code = GetLastError();
    DeleteFileA(temp);
    error = CannotCreateFileText(tempName, code);
  }
  return file;
}

size_t FolderPartLength(const AnsiString& path) {
  size_t end = 0;
  for (size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (IsDBCSLeadByte(c) && i + 1 < path.size()) {
      i += 2;  // a double-byte character: its second byte is no separator, whatever its value
      continue;
    }
    ++i;
    if (c == '\\' || c == '/' || c == ':') end = i;
  }
  return end;
}

// ---------------------------------------------------------------------------------------------

bool ChooseDownloadTarget(HWND owner, const AnsiString& suggestedName, AnsiString& target) {
  char name[MAX_PATH * 4] = {};
  suggestedName.copy(name, sizeof name - 1);
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = name;
  dialog.nMaxFile = sizeof name;
  // Overwrite prompt, no read-only box, resizable; the process's folder stays as it is (the
  // engine's cache path is relative to it).
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER | OFN_NOCHANGEDIR;
  // Opened from the window's own message handler: the engine is pumped in the dialog's loop
  // and pages go on loading while the user chooses.
  BOOL confirmed = FALSE;
  RunModalLoop([&] { confirmed = ShowSaveDialog(&dialog); });
  if (!confirmed) return false;
  target = name;
  return true;
}

// ---------------------------------------------------------------------------------------------

TDownloadTracker::TDownloadTracker(TDownloadView* view, TTickClock clock)
    : FView(view), FClock(clock ? std::move(clock) : TTickClock(&SystemTicks)) {
  FHideTimer.SetInterval(kStatusLingerMs);
  FHideTimer.OnTimer = [this] {
    FHideTimer.SetEnabled(false);
    if (FHandlers.empty()) FView->SetStatusBarVisible(false);
  };
  FHeldTimer.OnTimer = [this] { ShowHeldProgress(); };
}

TDownloadTracker::~TDownloadTracker() {
  // The window normally abandons its downloads when it closes; a window destroyed without
  // closing still must not leave handlers pointing at it.
  AbandonAll();
  if (FTaskbar) static_cast<ITaskbarList3*>(FTaskbar)->Release();
}

bool TDownloadTracker::Begin(const AnsiString& suggestedName, int64_t contentLength,
                             ICefDownloadHandler& handler) {
  // Asked inside the engine's callback, also after the window has gone: nothing here may make
  // a window, or show one.
  if (FClosed || !FView->WindowOpen()) return false;
  AnsiString tempName, error;
  TFileHandle file = CreateDownloadSpoolFile(tempName, error);
  if (!file) {
    Defer({{}, error});
    return false;
  }
  auto* stream = new TFileStream(std::move(file));
  auto* own = new TCefStreamDownloadHandler(stream, true, tempName, "", contentLength, this);
  handler = own->AsHandler();
  Defer({TCefRef<TCefStreamDownloadHandler>::Share(own), suggestedName});
  return true;
}

bool TDownloadTracker::Start(const AnsiString& target, int64_t contentLength, ICefDownloadHandler& handler) {
  if (FClosed) return false;
  AnsiString tempName, error;
  TFileHandle file = CreateDownloadTempFile(target, tempName, error);
  if (!file) {
    // The download is refused; nothing was created.
    Defer({{}, error});
    return false;
  }
  auto* stream = new TFileStream(std::move(file));
  auto* own = new TCefStreamDownloadHandler(stream, true, tempName, target, contentLength, this);
  handler = own->AsHandler();
  return true;
}

void TDownloadTracker::Defer(TDeferred item) {
  FDeferred.push_back(std::move(item));
  FView->Defer();
}

void TDownloadTracker::RunDeferred() {
  // One at a time: a dialog's loop may bring the next request, which the loop here serves.
  if (FServing) return;
  FServing = true;
  struct TServed {
    bool& Serving;
    ~TServed() { Serving = false; }
  } served{FServing};
  while (!FDeferred.empty()) {
    TDeferred item = std::move(FDeferred.front());
    FDeferred.pop_front();
    if (FClosed) continue;
    if (!item.Handler) {
      FView->ShowError(item.Text);
      continue;
    }
    // Ended before the user was asked (a failed write, told in a box of its own).
    if (item.Handler->Ended()) continue;
    AnsiString target;
    const bool chosen = FView->ChooseTarget(item.Text, target);
    // The window may have closed while the dialog was open: its downloads are over then.
    if (FClosed) continue;
    if (chosen)
      item.Handler->Choose(target);
    else
      item.Handler->Cancel();
  }
}

void TDownloadTracker::Started(TCefStreamDownloadHandler* handler, int64_t contentLength) {
  FHandlers.push_back(handler);
  FAwaiting.push_back(handler);
  FHideTimer.SetEnabled(false);
  FView->SetStatusBarVisible(true);
  SetTaskbarProgress(0, contentLength);
}

void TDownloadTracker::Progress(TCefStreamDownloadHandler* handler, int64_t written, int64_t contentLength) {
  // With several downloads the window follows whichever reported last.
  FHeld = {handler, written, contentLength};
  FHolding = true;
  const uint64_t now = FClock();
  const uint64_t since = now - FLastShown;
  if (!FShownAny || since >= kProgressIntervalMs) {
    ShowHeldProgress();
  } else if (!FHeldTimer.Enabled()) {
    FHeldTimer.SetInterval(static_cast<UINT>(kProgressIntervalMs - since));
    FHeldTimer.SetEnabled(true);
  }
}

void TDownloadTracker::ShowHeldProgress() {
  FHeldTimer.SetEnabled(false);
  if (!FHolding) return;
  FHolding = false;
  FShownAny = true;
  FLastShown = FClock();
  FView->SetStatusText(ProgressText(FHeld.Written));
  SetTaskbarProgress(FHeld.Written, FHeld.ContentLength);
}

void TDownloadTracker::Completed(TCefStreamDownloadHandler* handler) {
  if (FHolding && FHeld.Handler == handler) ShowHeldProgress();
  FView->SetStatusText("Download complete");
}

void TDownloadTracker::Failed(TCefStreamDownloadHandler*, const AnsiString& text) {
  if (!FClosed) Defer({{}, text});
}

void TDownloadTracker::Ended(TCefStreamDownloadHandler* handler) {
  auto it = std::find(FHandlers.begin(), FHandlers.end(), handler);
  if (it == FHandlers.end()) return;
  // A download that ends without completion still shows how far it got.
  if (FHolding && FHeld.Handler == handler) ShowHeldProgress();
  FHandlers.erase(it);
  if (FHandlers.empty() && !FClosed) {
    SetTaskbarProgress(0, 0);
    FHideTimer.SetEnabled(true);
  }
}

void TDownloadTracker::EngineEnded(TCefStreamDownloadHandler* handler) {
  FAwaiting.erase(std::remove(FAwaiting.begin(), FAwaiting.end(), handler), FAwaiting.end());
}

void TDownloadTracker::CancelAll() {
  FClosed = true;
  FHideTimer.SetEnabled(false);
  FHeldTimer.SetEnabled(false);
  FHolding = false;
  // Dialogs not yet shown go with their downloads; the boxes with the window.
  std::deque<TDeferred> deferred = std::move(FDeferred);
  FDeferred.clear();
  deferred.clear();
  // Taken off the list first: each handler's Cancel reports back through Ended.
  std::vector<TCefStreamDownloadHandler*> handlers = std::move(FHandlers);
  FHandlers.clear();
  for (TCefStreamDownloadHandler* handler : handlers) handler->Cancel();
}

void TDownloadTracker::AbandonAll() {
  CancelAll();
  std::vector<TCefStreamDownloadHandler*> awaiting = std::move(FAwaiting);
  FAwaiting.clear();
  for (TCefStreamDownloadHandler* handler : awaiting) handler->Abandon();
}

void TDownloadTracker::SetTaskbarProgress(int64_t done, int64_t total) {
  // The task-bar object is made with the first download, not at start-up.
  if (!FTaskbarTried && total > 0) {
    FTaskbarTried = true;
    ITaskbarList3* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                   reinterpret_cast<void**>(&taskbar)))) {
      if (SUCCEEDED(taskbar->HrInit()))
        FTaskbar = taskbar;
      else
        taskbar->Release();
    }
  }
  const HWND window = FView->ProgressWindow();
  if (!FTaskbar || !window) return;
  auto* taskbar = static_cast<ITaskbarList3*>(FTaskbar);
  if (!FHandlers.empty() && total > 0) {
    taskbar->SetProgressState(window, TBPF_NORMAL);
    taskbar->SetProgressValue(window, static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
  } else {
    taskbar->SetProgressState(window, TBPF_NOPROGRESS);
  }
}

// ---------------------------------------------------------------------------------------------

TCefStreamDownloadHandler::TCefStreamDownloadHandler(TFileStream* stream, bool ownsStream,
                                                     AnsiString tempName, AnsiString targetName,
                                                     int64_t contentLength, TDownloadTracker* tracker)
    : FStream(stream),
      FOwnsStream(ownsStream),
      FTempName(std::move(tempName)),
      FTargetName(std::move(targetName)),
      FContentLength(contentLength),
      FTracker(tracker) {
  FTracker->Started(this, FContentLength);
}

TCefStreamDownloadHandler::~TCefStreamDownloadHandler() {
  Finish();
  TellEngineEnded();
  if (FOwnsStream) delete FStream;
}

int TCefStreamDownloadHandler::ReceivedData(void* data, int dataSize) {
  // Stopped (cancelled, failed, the window closing): the engine may send one more chunk after
  // the first 0; it is not written either.
  if (FEnded) return 0;
  int32_t written = FStream->Write(data, dataSize);
  FTracker->Progress(this, FStream->Position(), FContentLength);
  if (written != dataSize) {
    // A failed or short write ends the download here: going on would leave a hole in the
    // file, and the engine still ends with complete(), which must not put this file in place.
    DWORD code = GetLastError();
    TDownloadTracker* tracker = FTracker;
    const AnsiString name = Chosen() ? FTargetName : FTempName;
    Finish();
    if (tracker) tracker->Failed(this, CannotCreateFileText(name, code ? code : ERROR_WRITE_FAULT));
    return 0;
  }
  return written == 0 && dataSize == 0 ? 1 : written;
}

void TCefStreamDownloadHandler::Complete() {
  TellEngineEnded();
  if (FEnded) return;
  // The transfer is over before the user has chosen where it goes: it is put in place (or
  // not) when the choice comes.
  if (!Chosen()) {
    FTransferOver = true;
    return;
  }
  CompleteTransfer();
}

void TCefStreamDownloadHandler::CompleteTransfer() {
  TDownloadTracker* tracker = FTracker;
  const int64_t received = FStream->Position();
  if (FContentLength >= 0 && received != FContentLength) {
    // complete() carries no status: a transfer cut short ends with it too.
    Finish();
    if (tracker) tracker->Failed(this, CutShortText(FTargetName, received, FContentLength));
    return;
  }
  bool flushed = FStream->Flush();
  DWORD flushError = flushed ? 0 : GetLastError();
  FStream->Close();
  if (!flushed) {
    Finish();
    if (tracker) tracker->Failed(this, CannotCreateFileText(FTargetName, flushError));
    return;
  }
  if (MoveFileExA(FTempName.c_str(), FTargetName.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    FCompleted = true;
    if (tracker) tracker->Completed(this);
    Finish();
    return;
  }
  // Every byte is in the temporary file: it stays, under its own name, and the user learns it.
  DWORD code = GetLastError();
  FKept = true;
  Finish();
  if (tracker) tracker->Failed(this, KeptAsText(FTargetName, FTempName, code));
}

void TCefStreamDownloadHandler::Choose(const AnsiString& target) {
  if (FEnded || Chosen()) return;
  TDownloadTracker* tracker = FTracker;
  AnsiString beside, error;
  TFileHandle file = CreateDownloadTempFile(target, beside, error);
  if (!file) {
    Cancel();
    if (tracker) tracker->Failed(this, error);
    return;
  }
  file.Reset();
  // The data so far moves beside the chosen name: a rename on the same volume, a copy (then
  // the spool file's removal) from another one. Nothing is written meanwhile: this runs on
  // the engine's thread, between its calls.
  FStream->Close();
  if (!MoveFileExA(FTempName.c_str(), beside.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileA(beside.c_str());
    Cancel();
    if (tracker) tracker->Failed(this, CannotCreateFileText(target, code));
    return;
  }
  FTempName = beside;
  TFileHandle moved(CreateFileA(beside.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER end{};
  end.QuadPart = FStream->Position();
  if (!moved || !SetFilePointerEx(moved.Get(), end, nullptr, FILE_BEGIN)) {
    DWORD code = GetLastError();
    Cancel();
    if (tracker) tracker->Failed(this, CannotCreateFileText(target, code));
    return;
  }
  FStream->Reopen(std::move(moved));
  FTargetName = target;
  if (FTransferOver) CompleteTransfer();
}

void TCefStreamDownloadHandler::Cancel() {
  Finish();
}

void TCefStreamDownloadHandler::Finish() {
  if (FEnded) return;
  FEnded = true;
  if (!FCompleted && !FKept) {
    FStream->Close();
    DeleteFileA(FTempName.c_str());
  }
  if (FTracker) FTracker->Ended(this);
}

void TCefStreamDownloadHandler::TellEngineEnded() {
  if (FEngineEnded) return;
  FEngineEnded = true;
  if (FTracker) FTracker->EngineEnded(this);
}

void TCefStreamDownloadHandler::Abandon() {
  Finish();
  TellEngineEnded();
  // The engine may keep this handler until it shuts down, after the window is gone; from
  // here on ReceivedData answers 0 and Complete does nothing, so neither reaches the tracker.
  FTracker = nullptr;
}

}  // namespace velmora
