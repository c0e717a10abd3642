// The base of a download handler: the engine feeds it the downloaded bytes and then says the
// download is complete.
#pragma once
#ifdef _WIN32

#include "uCefTypes.h"

namespace velmora {

// Handed to the engine through the control's OnGetDownloadHandler event (wrap it with
// AsHandler()). The engine holds it until the download ends and then releases it; the object
// is destroyed with the last reference. Both operations run on the engine's user-interface
// thread (the main thread here). An exception from either is caught at the engine boundary
// and stops the download (ReceivedData then answers 0).
class TCefDownloadHandlerOwn : public TCefBaseOwn<cef_download_handler_t> {
 public:
  TCefDownloadHandlerOwn();
  // The wrapper to put into OnGetDownloadHandler's `handler`.
  ICefDownloadHandler AsHandler();

 protected:
  // `data` holds `dataSize` bytes. Non-zero continues the download, zero stops it.
  virtual int ReceivedData(void* data, int dataSize) = 0;
  virtual void Complete() = 0;

 private:
  static int CEF_CALLBACK DoReceivedData(cef_download_handler_t* self, void* data, int dataSize);
  static void CEF_CALLBACK DoComplete(cef_download_handler_t* self);
};

}  // namespace velmora

#endif  // _WIN32
