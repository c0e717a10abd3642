// User notifications: information and warning message boxes, routed through the main
// window when there is one, and the owner of the program's tip window.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "uText.h"

namespace velmora {

class TDelayMsgForm;

// Notification kinds (also the dwData of the notification's WM_COPYDATA).
constexpr int kNotifyInfo = 1;     // caption "提示", MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL
constexpr int kNotifyWarning = 2;  // caption "警告", adds MB_ICONWARNING | MB_TASKMODAL
constexpr UINT kInfoBoxFlags = 0x1040;
constexpr UINT kWarningBoxFlags = 0x3030;

// How many notifications may wait while a box is open; later ones are dropped. The program
// itself raises at most two in a run (the check-in's warning and the update's notice); the
// rest of the room is for notifications other programs send to the window, and the bound
// keeps a flood from queueing more boxes than a user would click through.
constexpr size_t kNotifyQueueLimit = 8;

// The box captions, ANSI text; set while the notification service exists, empty otherwise.
extern AnsiString MsgCaptionInfo;
extern AnsiString MsgCaptionWarning;

// The notification service (one per process). Main thread, except SendNotification, which
// any thread may call (the window's thread handles it while the sender waits). A
// notification returns only after the user has closed its box, with one exception: one
// that comes while a box is already open (from the box's own message loop: a timer, another
// thread's or program's WM_COPYDATA) waits in a queue of at most kNotifyQueueLimit entries
// and returns at once; the open box's caller shows the queued ones in turn before it
// returns. Boxes never open inside one another.
class TPubFunc {
 public:
  // Sets the box captions and makes the hidden tip window, owned by the application window
  // (whose Initialize has run). The scheduler exists before it.
  TPubFunc();
  ~TPubFunc();  // destroys the tip window and clears the captions
  TPubFunc(const TPubFunc&) = delete;
  TPubFunc& operator=(const TPubFunc&) = delete;

  // With a main form: the text goes to it as WM_COPYDATA (its window made if it has not been
  // made yet), and the form shows the box. Without one: the box is shown directly. Once the
  // main form's window has been destroyed (the program is closing) the notification is
  // dropped: nothing is shown and no window is made.
  void NotifyInfo(const AnsiString& text);
  void NotifyWarning(const AnsiString& text);
  // WM_COPYDATA {dwData = kind, cbData = length + 1, lpData = text and a NUL} to wnd,
  // by SendMessageA; the result is not examined.
  void SendNotification(HWND wnd, const AnsiString& text, int kind);
  // MessageBoxA owned by the application window with the kind's caption and flags; other
  // kinds show nothing. While a box is open the text is queued instead (see above); a full
  // queue drops it.
  void ShowMessageBox(const AnsiString& text, int kind);
  // Notifications waiting for the open box to close.
  size_t Pending() const { return FPending.size(); }
  // True while a box is open (and so while queued notifications wait).
  bool BoxOpen() const { return FBoxOpen; }
  // Calls `done` once no box is open any more: at once when none is, otherwise after the open
  // box and every notification queued behind it have been closed. A caller whose
  // notification was queued (it returned at once) learns through this when the user has
  // seen it. Calls still waiting when the service ends are dropped.
  void AfterBoxesClosed(std::function<void()> done);

  TDelayMsgForm* TipForm() const { return FTipForm.get(); }

 private:
  struct TPendingBox {
    AnsiString Text;
    int Kind;
  };
  void Notify(const AnsiString& text, int kind);
  static void ShowBox(const AnsiString& text, int kind);
  std::unique_ptr<TDelayMsgForm> FTipForm;
  bool FBoxOpen = false;
  std::deque<TPendingBox> FPending;
  std::vector<std::function<void()>> FAfterBoxes;
};

// The process-wide instance, registered by its owner (the program's start-up); null before
// it is made and after it is destroyed. Main thread.
TPubFunc* PubFunc();

// The program's two notifications, on the process-wide instance (which must exist). Each
// returns when the user has closed its box, unless it was queued behind a box already open
// (see TPubFunc): AfterBoxesClosed tells when that one has been closed too.
void ShowInfo(const AnsiString& text);
void ShowWarning(const AnsiString& text);

}  // namespace velmora

#endif  // _WIN32
