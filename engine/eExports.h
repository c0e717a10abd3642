// Declares the engine's 99 exported entry points (from the shared list), so that each file
// that defines some of them is checked against the program's signatures.
#pragma once

#include "uCefEntryPoints.h"

#define VELMORA_ENGINE_DECLARE_EXPORT(ret, name, params) \
  __declspec(dllexport) ret CEF_EXPORT_CALL name params;
extern "C" {
VELMORA_CEF_ENTRY_POINTS(VELMORA_ENGINE_DECLARE_EXPORT)
}
#undef VELMORA_ENGINE_DECLARE_EXPORT
