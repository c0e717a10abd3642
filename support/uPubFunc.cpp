// User notifications and the message boxes that show them.
#include "uPubFunc.h"

#include <stdexcept>
#include <vector>

#include "uDelayMsg.h"
#include "uForms.h"
#include "uInstance.h"
#include "uMainThread.h"
#include "uWin32.h"

namespace velmora {

AnsiString MsgCaptionInfo;
AnsiString MsgCaptionWarning;

namespace {
TPubFunc& Require() {
  TPubFunc* service = PubFunc();
  if (!service) throw std::logic_error("notification service does not exist");
  return *service;
}
}  // namespace

TPubFunc* PubFunc() {
  return TProcessInstance<TPubFunc>::Get();
}

void ShowInfo(const AnsiString& text) {
  Require().NotifyInfo(text);
}
void ShowWarning(const AnsiString& text) {
  Require().NotifyWarning(text);
}

TPubFunc::TPubFunc() {
  VELMORA_REQUIRE_MAIN_THREAD();
  // Captions are written here in UTF-8 and turned into the system's code page at start-up,
  // so they read right whatever code page the machine has.
  MsgCaptionInfo = Utf8ToAnsi("\xE6\x8F\x90\xE7\xA4\xBA");     // 提示
  MsgCaptionWarning = Utf8ToAnsi("\xE8\xAD\xA6\xE5\x91\x8A");  // 警告
  FTipForm = TForm::New<TDelayMsgForm>();
  FTipForm->SetWndParent(Application.Handle());
}

TPubFunc::~TPubFunc() {
  VELMORA_REQUIRE_MAIN_THREAD();
  FTipForm.reset();
  MsgCaptionInfo.clear();
  MsgCaptionWarning.clear();
}

void TPubFunc::NotifyInfo(const AnsiString& text) {
  Notify(text, kNotifyInfo);
}
void TPubFunc::NotifyWarning(const AnsiString& text) {
  Notify(text, kNotifyWarning);
}

void TPubFunc::Notify(const AnsiString& text, int kind) {
  // A notification handled between the main window's end and the quit (a timer, a request
  // that comes back late) would make a new hidden main window, and with it a new browser.
  if (Application.MainFormClosed()) return;
  if (TForm* main = Application.MainForm())
    SendNotification(main->Handle(), text, kind);
  else
    ShowMessageBox(text, kind);
}

void TPubFunc::SendNotification(HWND wnd, const AnsiString& text, int kind) {
  // The block lives in this frame: released however the send ends.
  std::vector<char> block(text.begin(), text.end());
  block.push_back('\0');
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(kind);
  data.cbData = static_cast<DWORD>(block.size());
  data.lpData = block.data();
  SendMessageA(wnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

void TPubFunc::ShowMessageBox(const AnsiString& text, int kind) {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (kind != kNotifyInfo && kind != kNotifyWarning) return;
  // A box's modal loop serves sent messages and timers: a notification arriving there would
  // open a box inside the box, and a stream of them would nest until the stack runs out.
  if (FBoxOpen) {
    if (FPending.size() < kNotifyQueueLimit) FPending.push_back({text, kind});
    return;
  }
  FBoxOpen = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FBoxOpen};
  ShowBox(text, kind);
  while (!FPending.empty()) {
    TPendingBox next = std::move(FPending.front());
    FPending.pop_front();
    ShowBox(next.Text, next.Kind);
  }
  FBoxOpen = false;
  // Callers waiting for their queued notifications to be seen; one may open a box itself.
  std::vector<std::function<void()>> after;
  after.swap(FAfterBoxes);
  for (auto& done : after)
    if (done) done();
}

void TPubFunc::AfterBoxesClosed(std::function<void()> done) {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (!done) return;
  if (FBoxOpen)
    FAfterBoxes.push_back(std::move(done));
  else
    done();
}

void TPubFunc::ShowBox(const AnsiString& text, int kind) {
  switch (kind) {
    case kNotifyInfo:
      ModalMessageBox(Application.Handle(), text, MsgCaptionInfo, kInfoBoxFlags);
      break;
    case kNotifyWarning:
      ModalMessageBox(Application.Handle(), text, MsgCaptionWarning, kWarningBoxFlags);
      break;
    default:
      break;
  }
}

}  // namespace velmora
