// The common base window's message handlers.
#include "uFrmComm.h"

#include <cstring>

#include "uPubFunc.h"

namespace velmora {

AnsiString CopyDataText(const COPYDATASTRUCT& data) {
  if (!data.lpData || data.cbData == 0) return AnsiString();
  const char* bytes = static_cast<const char*>(data.lpData);
  // A block from another process need not hold a NUL: the search stops at cbData.
  const void* nul = std::memchr(bytes, 0, data.cbData);
  size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : data.cbData;
  return AnsiString(bytes, length);
}

bool TCommForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_COPYDATA: {
      result = 0;
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data && (data->dwData == kNotifyInfo || data->dwData == kNotifyWarning) && PubFunc())
        PubFunc()->ShowMessageBox(CopyDataText(*data), static_cast<int>(data->dwData));
      return true;
    }
    case WM_ASYNREQ: {
      result = 0;
      auto* req = reinterpret_cast<TAsynReq*>(lParam);
      if (!req) return true;
      if (req->OnDone)
        req->OnDone(req);
      else
        delete req;
      return true;
    }
    default:
      return TForm::WndProc(msg, wParam, lParam, result);
  }
}

}  // namespace velmora
