// Loading, initialising, pumping and unloading the engine library.
#include "uCefLib.h"

#include <float.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "uMainThread.h"
#include "uWin32.h"

namespace velmora {

TCefEntryPoints CefApi;

UString CefCachePath;
UString CefUserAgent;
UString CefProductVersion;
UString CefLocale;
UString CefExtraPluginPaths;
UString CefLogFile;
cef_log_severity_t CefLogSeverity = LOGSEVERITY_DISABLE;
bool CefReleaseDCheck = false;
cef_graphics_implementation_t CefGraphicsImplementation = ANGLE_IN_PROCESS;
unsigned int CefLocalStorageQuota = 0;
unsigned int CefSessionStorageQuota = 0;
UString CefJavaScriptFlags;
bool CefAutoDetectProxySettings = false;
UString CefResourcesDirPath;
UString CefLocalesDirPath;
bool CefPackLoadingDisabled = false;
int CefUncaughtExceptionStackSize = 0;
int CefContextSafetyImplementation = 0;

std::function<void(const TCefSchemeRegistrar&)> OnRegisterCustomSchemes;

const char* const CefLibraryName = "libcef.dll";

namespace {

TModule GLibrary;
volatile LONG GLiveClients = 0;  // changed only with interlocked operations
UINT_PTR GPumpTimer = 0;
bool GPumping = false;
bool GShuttingDown = false;  // inside ShutdownBrowserEngine: nothing pumps
bool GLeftOpen = false;

// One PumpBrowserEngineDuring: its thread timer, and whether one of its ticks is running.
struct TNestedPump {
  UINT_PTR Timer = 0;
  bool Pumping = false;
};
std::vector<TNestedPump*> GNestedPumps;  // the ones running now, innermost last

void ResolveEntryPoints(HMODULE lib, TCefEntryPoints& api) {
  bool complete = true;
#define VELMORA_CEF_RESOLVE(ret, name, params)                                                 \
  api.name = reinterpret_cast<name##_fn>(reinterpret_cast<void*>(GetProcAddress(lib, #name))); \
  complete = complete && api.name != nullptr;
  VELMORA_CEF_ENTRY_POINTS(VELMORA_CEF_RESOLVE)
#undef VELMORA_CEF_RESOLVE
  if (!complete) throw ECefException("Invalid CEF Library version");
}

// Mask every floating-point exception: the engine's code expects none to trap.
void MaskFloatingPointExceptions() {
  _control87(_MCW_EM, _MCW_EM);  // the x87 control word's six mask bits (0x3F)
#if defined(__x86_64__) || defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x1F80);  // the SSE unit has its own mask bits
#endif
}

// The application object given to cef_initialize. It lives until the engine releases it.
class TInternalApp : public TCefBaseOwn<cef_app_t> {
 public:
  TInternalApp() {
    Struct()->on_register_custom_schemes = &RegisterCustomSchemes;
    Struct()->get_resource_bundle_handler = &NoResourceBundleHandler;
    Struct()->get_proxy_handler = &NoProxyHandler;
  }

 private:
  static void CEF_CALLBACK RegisterCustomSchemes(cef_app_t*, cef_scheme_registrar_t* registrar) {
    // The registrar comes with a reference for us; it is dropped when the call ends.
    TCefRef<cef_scheme_registrar_t> keep = TCefRef<cef_scheme_registrar_t>::Adopt(registrar);
    CefGuardVoid([&] {
      if (OnRegisterCustomSchemes) OnRegisterCustomSchemes(TCefSchemeRegistrar(registrar));
    });
  }
  static cef_resource_bundle_handler_t* CEF_CALLBACK NoResourceBundleHandler(cef_app_t*) { return nullptr; }
  static cef_proxy_handler_t* CEF_CALLBACK NoProxyHandler(cef_app_t*) { return nullptr; }
};

void CALLBACK PumpTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  // Inside a modal loop the loop's own pump does the work (one pump per tick, not two).
  if (GPumping || GLiveClients <= 0 || !GNestedPumps.empty()) return;
  GPumping = true;
  try {
    PumpBrowserEngine();
  } catch (...) {
    // A failed tick must not stop later ones; the mark is cleared below either way.
    GPumping = false;
    ReportCallbackException();
    return;
  }
  GPumping = false;
}

void CALLBACK NestedPumpTimerProc(HWND, UINT, UINT_PTR timerId, DWORD) {
  auto it = std::find_if(GNestedPumps.begin(), GNestedPumps.end(),
                         [timerId](const TNestedPump* pump) { return pump->Timer == timerId; });
  if (it == GNestedPumps.end()) return;
  // The list may change inside the tick (a nested loop); the entry itself lives on.
  TNestedPump* pump = *it;
  if (pump->Pumping) return;
  pump->Pumping = true;
  try {
    PumpBrowserEngine();
  } catch (...) {
    ReportCallbackException();
  }
  pump->Pumping = false;
}

}  // namespace

bool TCefSchemeRegistrar::AddCustomScheme(const UString& schemeName, bool isStandard, bool isLocal,
                                          bool isDisplayIsolated) const {
  if (!FRegistrar || !FRegistrar->add_custom_scheme) return false;
  cef_string_t name = CefStringRef(schemeName);
  return FRegistrar->add_custom_scheme(FRegistrar, &name, isStandard ? 1 : 0, isLocal ? 1 : 0,
                                       isDisplayIsolated ? 1 : 0) != 0;
}

void ClearBrowserEngineVariables() {
  CefCachePath.clear();
  CefUserAgent.clear();
  CefProductVersion.clear();
  CefLocale.clear();
  CefExtraPluginPaths.clear();
  CefLogFile.clear();
  CefLogSeverity = LOGSEVERITY_DISABLE;
  CefReleaseDCheck = false;
  CefGraphicsImplementation = ANGLE_IN_PROCESS;
  CefLocalStorageQuota = 0;
  CefSessionStorageQuota = 0;
  CefJavaScriptFlags.clear();
  CefAutoDetectProxySettings = false;
  CefResourcesDirPath.clear();
  CefLocalesDirPath.clear();
  CefPackLoadingDisabled = false;
  CefUncaughtExceptionStackSize = 0;
  CefContextSafetyImplementation = 0;
  OnRegisterCustomSchemes = nullptr;
}

bool BrowserEngineLoaded() {
  return GLibrary.Valid();
}

void LoadBrowserEngine() {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (GLibrary) return;
  MaskFloatingPointExceptions();

  TModule lib(LoadLibraryA(CefLibraryName));
  if (!lib) RaiseLastError(std::string("LoadLibrary ") + CefLibraryName);
  TCefEntryPoints api;
  ResolveEntryPoints(lib.Get(), api);  // raises; lib is unloaded again on the way out
  CefApi = api;
  GLibrary = std::move(lib);

  cef_settings_t settings{};
  settings.size = sizeof(settings);
  settings.multi_threaded_message_loop = 0;  // the engine runs on our main thread, pumped
  settings.cache_path = CefStringRef(CefCachePath);
  settings.user_agent = CefStringRef(CefUserAgent);
  settings.product_version = CefStringRef(CefProductVersion);
  settings.locale = CefStringRef(CefLocale);
  settings.log_file = CefStringRef(CefLogFile);
  settings.log_severity = CefLogSeverity;
  settings.release_dcheck_enabled = CefReleaseDCheck ? 1 : 0;
  settings.graphics_implementation = CefGraphicsImplementation;
  settings.local_storage_quota = CefLocalStorageQuota;
  settings.session_storage_quota = CefSessionStorageQuota;
  settings.javascript_flags = CefStringRef(CefJavaScriptFlags);
  settings.auto_detect_proxy_settings_enabled = CefAutoDetectProxySettings ? 1 : 0;
  settings.resources_dir_path = CefStringRef(CefResourcesDirPath);
  settings.locales_dir_path = CefStringRef(CefLocalesDirPath);
  settings.pack_loading_disabled = CefPackLoadingDisabled ? 1 : 0;
  settings.uncaught_exception_stack_size = CefUncaughtExceptionStackSize;
  settings.context_safety_implementation = CefContextSafetyImplementation;

  cef_string_list_t plugins = nullptr;
  if (!CefExtraPluginPaths.empty()) {
    plugins = CefApi.cef_string_list_alloc();
    size_t start = 0;
    while (start <= CefExtraPluginPaths.size()) {
      size_t end = CefExtraPluginPaths.find(u';', start);
      if (end == UString::npos) end = CefExtraPluginPaths.size();
      if (end > start) {
        UString path = CefExtraPluginPaths.substr(start, end - start);
        cef_string_t p = CefStringRef(path);
        CefApi.cef_string_list_append(plugins, &p);  // the list copies the text
      }
      start = end + 1;
    }
    settings.extra_plugin_paths = plugins;
  }

  TCefRef<TInternalApp> app = TCefRef<TInternalApp>::Share(new TInternalApp());
  // The engine keeps the application object: it gets a reference of its own.
  const int started = CefApi.cef_initialize(&settings, app->NewRef());
  if (plugins) CefApi.cef_string_list_free(plugins);
  if (!started) {
    // Nothing may be registered with, or created by, an engine that did not start; it is
    // unloaded again and start-up stops with the message.
    CefApi = TCefEntryPoints();
    GLibrary.Reset();
    throw ECefException("The browser engine could not be started.");
  }
  // Every modal loop of the program from here on tells the engine, and pumps it.
  SetModalLoopHook([](const std::function<void()>& loop) { RunEngineModalLoop(loop); });
}

void RunEngineModalLoop(const std::function<void()>& modalLoop) {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (!GLibrary || !CefApi.cef_set_osmodal_loop) {
    modalLoop();
    return;
  }
  CefApi.cef_set_osmodal_loop(1);
  struct TEnd {
    ~TEnd() {
      // The engine may have been shut down inside the loop.
      if (GLibrary && CefApi.cef_set_osmodal_loop) CefApi.cef_set_osmodal_loop(0);
    }
  } end;
  PumpBrowserEngineDuring(modalLoop);
}

void ShutdownBrowserEngine() {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (!GLibrary) return;
  SetModalLoopHook(nullptr);
  if (GPumpTimer != 0) {
    KillTimer(nullptr, GPumpTimer);
    GPumpTimer = 0;
  }
  GShuttingDown = true;
  // Left open for a download it never ended: it is neither shut down nor unloaded.
  if (GLeftOpen) return;
  // No request may reach a scheme handler of ours while the engine goes.
  if (CefApi.cef_clear_scheme_handler_factories) CefApi.cef_clear_scheme_handler_factories();
  // It calls back (on_before_close, late load events: the controls are gone, so they reach
  // nothing) and dispatches the program's messages.
  CefApi.cef_shutdown();
  GLibrary.Reset();
  CefApi = TCefEntryPoints();
  GShuttingDown = false;
}

void LeaveBrowserEngineOpen() {
  GLeftOpen = true;
}

bool BrowserEngineLeftOpen() {
  return GLeftOpen;
}

void PumpBrowserEngine() {
  if (GLibrary && !GShuttingDown && CefApi.cef_do_message_loop_work) CefApi.cef_do_message_loop_work();
}

void PumpBrowserEngineDuring(const std::function<void()>& modalLoop) {
  VELMORA_REQUIRE_MAIN_THREAD();
  TNestedPump pump;
  pump.Timer = SetTimer(nullptr, 0, 10, &NestedPumpTimerProc);
  GNestedPumps.push_back(&pump);
  struct TEnd {
    TNestedPump& Pump;
    ~TEnd() {
      if (Pump.Timer) KillTimer(nullptr, Pump.Timer);
      GNestedPumps.erase(std::remove(GNestedPumps.begin(), GNestedPumps.end(), &Pump), GNestedPumps.end());
    }
  } end{pump};
  modalLoop();
}

void CefClientCreated() {
  if (GLiveClients == 0 && GPumpTimer == 0 && !GShuttingDown)
    GPumpTimer = SetTimer(nullptr, 0, 10, &PumpTimerProc);
  InterlockedIncrement(&GLiveClients);
}

void CefClientDestroyed() {
  if (InterlockedDecrement(&GLiveClients) == 0 && GPumpTimer != 0) {
    KillTimer(nullptr, GPumpTimer);
    GPumpTimer = 0;
  }
}

int CefLiveClientCount() {
  return static_cast<int>(GLiveClients);
}
bool CefPumpTimerRunning() {
  return GPumpTimer != 0;
}

}  // namespace velmora
