// Shared pieces of the service tests: message pumping while waiting, a watcher that finds,
// reads and dismisses the program's message boxes, the stand-in main window, files.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uFrmComm.h"
#include "uText.h"

namespace velmora::test {

// Dispatches the main thread's messages until done() or timeoutMs; the result of done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Dispatches messages for ms milliseconds.
void PumpFor(DWORD ms);

// UTF-8 source text in the program's code page.
AnsiString Ansi(const char* utf8);

struct TSeenBox {
  AnsiString Caption;
  AnsiString Text;
  ULONGLONG DismissedAt = 0;  // GetTickCount64
};

// Polls for message boxes of this process from a thread of its own, records their caption
// and text and presses OK after dismissAfterMs.
class TBoxWatcher {
 public:
  explicit TBoxWatcher(DWORD dismissAfterMs = 50);
  ~TBoxWatcher();
  std::vector<TSeenBox> Seen() const;

 private:
  void Run();
  DWORD FDismissAfter;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::vector<TSeenBox> FSeen;
  std::thread FThread;
};

// The stand-in main window: shows notifications as every TCommForm does, and records close
// requests instead of closing.
class TTestMainForm : public TCommForm {
 public:
  std::atomic<int> CloseRequests{0};
  std::atomic<ULONGLONG> LastCloseAt{0};

 protected:
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};
TTestMainForm* TestMainForm();

// Files.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
std::string FullPath(const std::string& relative);
// A fresh empty directory under the working directory.
std::string FreshDir(const std::string& name);
// Names in dir matching pattern ("client_*").
std::vector<std::string> FilesMatching(const std::string& dir, const std::string& pattern);

}  // namespace velmora::test
