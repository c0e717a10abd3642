// Process-wide engine state shared by the core and the view: the settings seen by
// cef_initialize, and creators for request and response objects. The entry points themselves
// journal their call line (e.g. "cef_browser_create_sync settings_size=..."), so the view need
// not repeat it.
#pragma once

#include <string>

#include "uCefCapi.h"
#include "eLoader.h"

namespace velmora {

struct TEngineSettings {
  bool initialized = false;
  std::size_t settingsSize = 0;  // cef_settings_t.size as passed
  std::u16string cachePath;
  int logSeverity = 0;
  int multiThreadedMessageLoop = 0;
  std::size_t browserSettingsSize = 0;  // last cef_browser_settings_t.size seen by browser creation
};

// The current settings (a copy). Any thread.
TEngineSettings EngineSettings();
// Browser creation records the size of the settings record it was given. Main thread.
void NoteBrowserSettingsSize(std::size_t size);

// The view's side (eBrowser.cpp; a stand-in in eCoreNoView.cpp for a core-only build).
// Browser creation, main thread, returns a new reference; the client reference is taken over.
cef_browser_t* EngineCreateBrowser(const cef_window_info_t* windowInfo, cef_client_t* client,
                                   const std::u16string& url, const cef_browser_settings_t* settings);
// Closes every browser so the engine lets go of the program's objects (cef_shutdown); a download
// still running there ends the process, as on the real engine.
void EngineCloseAllBrowsers();

// New engine request/response objects (count 1, owned by the caller).
cef_request_t* NewRequest(const std::u16string& url, const std::u16string& method);
cef_response_t* NewResponse(const TLoadResponse& response);
// The response's fields back as a TLoadResponse (for responses filled by a scheme handler).
TLoadResponse ReadResponse(cef_response_t* response);

}  // namespace velmora
