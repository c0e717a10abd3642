// The common base window's message handlers.
#include "uFrmComm.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "uPubFunc.h"

namespace velmora {

namespace {

// The records posted and not yet taken. Only their addresses are looked at until a record is
// found here: an LParam from another program is never read through.
std::mutex GInFlightLock;
std::unordered_set<const TAsynReq*>& InFlight() {
  static auto* records = new std::unordered_set<const TAsynReq*>();  // lives to the process's end
  return *records;
}

}  // namespace

bool PostAsynReq(TAsynReq* req) {
  // Read before the record is listed: from then on a message that names it may take it.
  const HWND wnd = req->Wnd;
  {
    std::lock_guard<std::mutex> lock(GInFlightLock);
    InFlight().insert(req);
  }
  if (PostMessageA(wnd, WM_ASYNREQ, 0, reinterpret_cast<LPARAM>(req))) return true;
  std::lock_guard<std::mutex> lock(GInFlightLock);
  // A message from elsewhere that named this very record may have taken it meanwhile; then it
  // has been delivered and is no longer ours.
  return InFlight().erase(req) == 0;
}

TAsynReq* TakeAsynReq(HWND wnd, LPARAM lParam) {
  auto* req = reinterpret_cast<TAsynReq*>(lParam);
  std::lock_guard<std::mutex> lock(GInFlightLock);
  const auto found = InFlight().find(req);
  if (found == InFlight().end() || req->Wnd != wnd) return nullptr;
  InFlight().erase(found);
  return req;
}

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
      TAsynReq* req = TakeAsynReq(Handle(), lParam);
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
