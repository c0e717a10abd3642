// A core-only build of the engine (VELMORA_ENGINE_CORE_ONLY): no browser windows, so that
// the process-level entry points, strings and loading can be tested on their own.
#ifdef VELMORA_ENGINE_CORE_ONLY
#include "eCore.h"
#include "eJournal.h"
#include "eRef.h"

namespace velmora {

cef_browser_t* EngineCreateBrowser(const cef_window_info_t*, cef_client_t* client, const std::u16string&,
                                   const cef_browser_settings_t*) {
  Journal("browser creation unavailable in this build");
  Release(client);
  return nullptr;
}

void EngineCloseAllBrowsers() {}

}  // namespace velmora
#endif
