// Downloads: the save dialog, the streaming handler and the progress display.
#include "uDownloads.h"

#include <commdlg.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>

#include "main.h"
#include "uCefLib.h"

namespace velmora {

namespace {
// How long the status bar stays after the last download ended.
constexpr UINT kStatusLingerMs = 4000;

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
  AnsiString folder = target.substr(0, target.find_last_of("\\/:") + 1);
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

// ---------------------------------------------------------------------------------------------

TDownloadTracker::TDownloadTracker(TMainForm* form) : FForm(form) {
  FHideTimer.SetInterval(kStatusLingerMs);
  FHideTimer.OnTimer = [this] {
    FHideTimer.SetEnabled(false);
    if (FHandlers.empty()) FForm->StatusBar->Hide();
  };
}

TDownloadTracker::~TDownloadTracker() {
  // The window normally abandons its downloads when it closes; a window destroyed without
  // closing still must not leave handlers pointing at it.
  AbandonAll();
  if (FTaskbar) static_cast<ITaskbarList3*>(FTaskbar)->Release();
}

void TDownloadTracker::Started(TCefStreamDownloadHandler* handler, int64_t contentLength) {
  FHandlers.push_back(handler);
  FHideTimer.SetEnabled(false);
  FForm->StatusBar->Show();
  SetTaskbarProgress(0, contentLength);
}

void TDownloadTracker::Progress(int64_t written, int64_t contentLength) {
  // With several downloads the bar follows whichever reported last, as the status text does.
  SetTaskbarProgress(written, contentLength);
}

void TDownloadTracker::Ended(TCefStreamDownloadHandler* handler) {
  auto it = std::find(FHandlers.begin(), FHandlers.end(), handler);
  if (it == FHandlers.end()) return;
  FHandlers.erase(it);
  if (FHandlers.empty() && !FClosed) {
    SetTaskbarProgress(0, 0);
    FHideTimer.SetEnabled(true);
  }
}

void TDownloadTracker::AbandonAll() {
  FClosed = true;
  FHideTimer.SetEnabled(false);
  // Taken off the list first: each handler's Abandon reports back through Ended.
  std::vector<TCefStreamDownloadHandler*> handlers = std::move(FHandlers);
  FHandlers.clear();
  for (TCefStreamDownloadHandler* handler : handlers) handler->Abandon();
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
  if (!FTaskbar || !FForm->HandleAllocated()) return;
  auto* taskbar = static_cast<ITaskbarList3*>(FTaskbar);
  if (!FHandlers.empty() && total > 0) {
    taskbar->SetProgressState(FForm->Handle(), TBPF_NORMAL);
    taskbar->SetProgressValue(FForm->Handle(), static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
  } else {
    taskbar->SetProgressState(FForm->Handle(), TBPF_NOPROGRESS);
  }
}

// ---------------------------------------------------------------------------------------------

TCefStreamDownloadHandler::TCefStreamDownloadHandler(TFileStream* stream, bool ownsStream,
                                                     AnsiString tempName, AnsiString targetName,
                                                     int64_t contentLength, TMainForm* form,
                                                     TDownloadTracker* tracker)
    : FStream(stream),
      FOwnsStream(ownsStream),
      FTempName(std::move(tempName)),
      FTargetName(std::move(targetName)),
      FContentLength(contentLength),
      FForm(form),
      FTracker(tracker) {
  FTracker->Started(this, FContentLength);
}

TCefStreamDownloadHandler::~TCefStreamDownloadHandler() {
  Finish();
  if (FOwnsStream) delete FStream;
}

int TCefStreamDownloadHandler::ReceivedData(void* data, int dataSize) {
  if (FEnded) return 0;
  int32_t written = FStream->Write(data, dataSize);
  char text[64];
  std::snprintf(text, sizeof text, "Downloading ... %lld Kb",
                static_cast<long long>(FStream->Position() / 1000));
  FForm->SetStatusText(text);
  FTracker->Progress(FStream->Position(), FContentLength);
  // A failed or short write stops the download: going on would leave a hole in the file.
  if (written != dataSize) return 0;
  return written == 0 && dataSize == 0 ? 1 : written;
}

void TCefStreamDownloadHandler::Complete() {
  if (FEnded) return;
  bool flushed = FStream->Flush();
  DWORD flushError = flushed ? 0 : GetLastError();
  FStream->Close();
  if (flushed && MoveFileExA(FTempName.c_str(), FTargetName.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    FCompleted = true;
    FForm->SetStatusText("Download complete");
  } else {
    DWORD code = flushed ? GetLastError() : flushError;
    Finish();
    MessageBoxA(Application.Handle(), CannotCreateFileText(FTargetName, code).c_str(),
                Application.Title().c_str(), MB_OK | MB_ICONERROR);
    return;
  }
  Finish();
}

void TCefStreamDownloadHandler::Finish() {
  if (FEnded) return;
  FEnded = true;
  if (!FCompleted) {
    FStream->Close();
    DeleteFileA(FTempName.c_str());
  }
  if (FTracker) FTracker->Ended(this);
}

void TCefStreamDownloadHandler::Abandon() {
  Finish();
  // The engine keeps this handler until it shuts down, after the window is gone; from here
  // on ReceivedData answers 0 and Complete does nothing, so neither reaches these.
  FForm = nullptr;
  FTracker = nullptr;
}

// ---------------------------------------------------------------------------------------------

void TMainForm::crmGetDownloadHandler(TCustomChromium*, const ICefBrowser&, const UString&,
                                      const UString& fileName, int64_t contentLength,
                                      ICefDownloadHandler& handler, bool& Result) {
  char name[MAX_PATH * 4] = {};
  AnsiString suggested = Utf16ToAnsi(fileName);
  suggested.copy(name, sizeof name - 1);
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle();
  dialog.lpstrFile = name;
  dialog.nMaxFile = sizeof name;
  // Overwrite prompt, no read-only box, resizable; the process's folder stays as it is (the
  // engine's cache path is relative to it).
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER | OFN_NOCHANGEDIR;
  // The engine asks from inside a pump tick, whose re-entrancy mark holds the regular pump
  // off for as long as the dialog's loop turns; this timer pumps the engine in that loop so
  // that pages go on loading while the user chooses a name. The engine takes nested pumping.
  TTimer pump;
  bool pumping = false;
  pump.SetInterval(10);
  pump.OnTimer = [&pumping] {
    if (pumping) return;
    pumping = true;
    try {
      PumpBrowserEngine();
    } catch (const std::exception& e) {
      Application.HandleException(e);
    }
    pumping = false;
  };
  pump.SetEnabled(true);
  BOOL confirmed = ShowSaveDialog(&dialog);
  pump.SetEnabled(false);
  // The window may have been closed while the dialog was open (the task-bar button's close,
  // the update's scheduled close): its downloads are over, so this one is not started.
  if (confirmed && !FDownloads->Closed() && HandleAllocated()) {
    AnsiString target = name;
    AnsiString tempName, error;
    TFileHandle file = CreateDownloadTempFile(target, tempName, error);
    if (file) {
      auto* stream = new TFileStream(std::move(file));
      auto* own = new TCefStreamDownloadHandler(stream, true, tempName, target, contentLength, this,
                                                FDownloads.get());
      handler = own->AsHandler();
    } else {
      // The download is refused; nothing was created.
      MessageBoxA(Application.Handle(), error.c_str(), Application.Title().c_str(), MB_OK | MB_ICONERROR);
    }
  }
  Result = true;
}

}  // namespace velmora
