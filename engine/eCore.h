// Process-wide engine state shared by the core and the view: the settings seen by
// cef_initialize, and creators for request and response objects.
#pragma once

#include <string>

#include "../browser/uCefCapi.h"
#include "eLoader.h"

namespace velmora {

struct TEngineSettings {
  bool initialized = false;
  std::size_t settingsSize = 0;        // cef_settings_t.size as passed
  std::u16string cachePath;
  int logSeverity = 0;
  int multiThreadedMessageLoop = 0;
  std::size_t browserSettingsSize = 0;  // last cef_browser_settings_t.size seen by browser creation
};

// The current settings (a copy). Any thread.
TEngineSettings EngineSettings();
// Browser creation records the size of the settings record it was given. Main thread.
void NoteBrowserSettingsSize(std::size_t size);

// New engine request/response objects (count 1, owned by the caller).
cef_request_t* NewRequest(const std::u16string& url, const std::u16string& method);
cef_response_t* NewResponse(const TLoadResponse& response);
// The response's fields back as a TLoadResponse (for responses filled by a scheme handler).
TLoadResponse ReadResponse(cef_response_t* response);

}  // namespace velmora
