// The common base window of the main window and the request window: it shows notifications
// sent to it as WM_COPYDATA and delivers finished background requests (WM_ASYNREQ).
#pragma once
#ifdef _WIN32

#include "uAsynReq.h"
#include "uForms.h"

namespace velmora {

// Main thread (its messages are handled there; other threads reach it with SendMessage).
// - WM_COPYDATA with dwData 1 or 2: the text (up to the first NUL, never past cbData) is
//   shown with TPubFunc::ShowMessageBox of that kind; the message returns after the box has
//   been closed, or at once when another box is open and the text was queued behind it (or
//   dropped, the queue being full). Other dwData values are ignored. The result is 0 in
//   every case.
// - WM_ASYNREQ: LParam is the finished heap TAsynReq that PostAsynReq posted to this window;
//   its OnDone receives it and releases it. A record without OnDone has nobody to release it,
//   so it is deleted here. Any other LParam (another program's message, a record already
//   delivered, one posted to another window) is ignored.
class TCommForm : public TForm {
 protected:
  bool WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

// The notification text of a WM_COPYDATA block: bytes up to the first NUL or the block's
// end, whichever comes first.
AnsiString CopyDataText(const COPYDATASTRUCT& data);

}  // namespace velmora

#endif  // _WIN32
