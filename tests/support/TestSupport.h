// Helpers for the support tests: pumping the main thread's queue until something happens,
// and a watcher thread that finds message boxes and closes them as a user would.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// Runs the main thread's message loop until done() or the time limit (ms); true when done.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 5000);
// Runs the message loop for about ms milliseconds.
void PumpFor(DWORD ms);

// One message box seen by the watcher.
struct TSeenBox {
  std::string Caption;
  std::string Text;
  HWND Owner = nullptr;
  LONG ExStyle = 0;
  DWORD SeenAt = 0;  // GetTickCount when found
};

// Watches for "#32770" dialogs of this process on its own thread; records each one it finds
// and presses its OK button after `delayMs`. Stops when destroyed.
class TBoxWatcher {
 public:
  explicit TBoxWatcher(DWORD delayMs = 0);
  ~TBoxWatcher();
  std::vector<TSeenBox> Boxes();
  size_t Count();
  // Called on the watcher thread once a box was found, before it is closed.
  std::function<void(HWND box)> OnBox;

 private:
  void Loop();
  DWORD FDelay;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<TSeenBox> FBoxes;
  std::thread FThread;
};

// Posts a key press as the keyboard sends it (down and up, with the scan code) to wnd.
void PostKey(HWND wnd, WPARAM vk);
// The visible dialog (a message box, a system dialog) of the calling thread, or null.
HWND FindDialogOfThisThread();

}  // namespace velmora::test
