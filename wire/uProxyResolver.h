// The system's proxy settings for the check-in: the user's settings and the verdict of
// automatic discovery or the configuration script, through WinHTTP. Every call into
// winhttp.dll is in this unit, so that the library can be loaded when it is first needed.
#pragma once

#include <memory>

#include "uProxyConfig.h"

namespace velmora {

// The system's source of proxy settings. On systems without WinHTTP (builds for other
// systems) it reports no settings, so no proxy is used.
std::unique_ptr<TProxySource> SystemProxySource();

}  // namespace velmora
