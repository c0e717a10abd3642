// Download handler trampolines.
#include "uCefDownloadHandler.h"

namespace velmora {

TCefDownloadHandlerOwn::TCefDownloadHandlerOwn() {
  // The engine calls through these struct slots; each static trampoline gets this object back from
  // the struct pointer with FromStruct.
  Struct()->received_data = &DoReceivedData;
  Struct()->complete = &DoComplete;
}

ICefDownloadHandler TCefDownloadHandlerOwn::AsHandler() {
  // NewRef makes a reference that Adopt takes over without adding another, so the engine's final
  // release balances it.
  return ICefDownloadHandler(TCefRef<cef_download_handler_t>::Adopt(NewRef()));
}

int CEF_CALLBACK TCefDownloadHandlerOwn::DoReceivedData(cef_download_handler_t* self, void* data,
                                                        int dataSize) {
  // The 0 given to CefGuard is the answer when ReceivedData throws, and zero stops the download.
  return CefGuard(0, [&] { return FromStruct<TCefDownloadHandlerOwn>(self)->ReceivedData(data, dataSize); });
}

void CEF_CALLBACK TCefDownloadHandlerOwn::DoComplete(cef_download_handler_t* self) {
  CefGuardVoid([&] { FromStruct<TCefDownloadHandlerOwn>(self)->Complete(); });
}

}  // namespace velmora
