// The browser engine library: its start-up variables, the table of its entry points, loading,
// shutting down and pumping it, and the message-loop pump timer shared by browser controls.
#pragma once
#ifdef _WIN32

#include <functional>
#include <stdexcept>
#include <string>

#include "uCefEntryPoints.h"
#include "uCefTypes.h"

namespace velmora {

// An engine error (a library of another version). what() is the message the user sees.
class ECefException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every entry point the program knows, resolved once by LoadBrowserEngine; all null before.
struct TCefEntryPoints {
#define VELMORA_CEF_FIELD(ret, name, params) name##_fn name = nullptr;
  VELMORA_CEF_ENTRY_POINTS(VELMORA_CEF_FIELD)
#undef VELMORA_CEF_FIELD
};
extern TCefEntryPoints CefApi;

// Start-up variables, read once by LoadBrowserEngine (main thread). Only the cache path is
// changed by the program; ClearBrowserEngineVariables puts every one back.
extern UString CefCachePath;
extern UString CefUserAgent;
extern UString CefProductVersion;
extern UString CefLocale;
extern UString CefExtraPluginPaths;  // paths separated by ';'
extern UString CefLogFile;
extern cef_log_severity_t CefLogSeverity;  // LOGSEVERITY_DISABLE
extern bool CefReleaseDCheck;
extern cef_graphics_implementation_t CefGraphicsImplementation;
extern unsigned int CefLocalStorageQuota;
extern unsigned int CefSessionStorageQuota;
extern UString CefJavaScriptFlags;
extern bool CefAutoDetectProxySettings;
extern UString CefResourcesDirPath;
extern UString CefLocalesDirPath;
extern bool CefPackLoadingDisabled;
extern int CefUncaughtExceptionStackSize;
extern int CefContextSafetyImplementation;
void ClearBrowserEngineVariables();

// The engine's scheme registrar, given to OnRegisterCustomSchemes during cef_initialize.
class TCefSchemeRegistrar {
 public:
  explicit TCefSchemeRegistrar(cef_scheme_registrar_t* registrar) : FRegistrar(registrar) {}
  bool AddCustomScheme(const UString& schemeName, bool isStandard, bool isLocal,
                       bool isDisplayIsolated) const;

 private:
  cef_scheme_registrar_t* FRegistrar;  // valid for the engine's call only
};

// Called, if set, when the engine asks for custom schemes (inside cef_initialize, main thread).
extern std::function<void(const TCefSchemeRegistrar&)> OnRegisterCustomSchemes;

// The file name loaded ("libcef.dll", found the system's usual way).
extern const char* const CefLibraryName;

// Loads and initialises the engine once; later calls return at once. Raises TWin32Error
// (Message() = the system's text) when the library cannot be loaded, ECefException("Invalid
// CEF Library version") when an entry point is missing, and ECefException("The browser engine
// could not be started.") when cef_initialize fails (the library is unloaded again). Once the
// engine runs, every modal loop of the program (RunModalLoop) goes through
// RunEngineModalLoop. Main thread.
void LoadBrowserEngine();
bool BrowserEngineLoaded();
// If loaded: cef_shutdown, unload, clear the handle and the entry points. The pump timer is
// killed first (cef_shutdown dispatches the program's messages, and a tick there would pump
// an engine that is going), and the scheme handler factories are cleared before it. Nothing
// pumps the engine from here on. Main thread.
void ShutdownBrowserEngine();
// A download the engine has not ended keeps it from being closed: closing a browser, or
// cef_shutdown, would stop the engine on a fatal check. Once this is called the browsers'
// windows are kept (TCustomChromium::LeaveBrowserOpen), ShutdownBrowserEngine only stops the
// pump, and the program entry ends the process without the library's detach (it asks
// BrowserEngineLeftOpen). Main thread.
void LeaveBrowserEngineOpen();
bool BrowserEngineLeftOpen();
// If loaded: one cef_do_message_loop_work. Main thread.
void PumpBrowserEngine();
// Runs modalLoop (a modal loop of the caller's, such as a common dialog) with the engine
// pumped every 10 ms inside it, so that pages go on loading meanwhile. The loop may run in a
// message handler that the engine's own pump dispatched, inside a pump tick that holds the
// regular pump off for as long as the loop turns. The engine takes nested pumping, and these
// nest too (the innermost one pumps). Inside an engine callback, though, the engine runs no
// work of its own however often it is pumped: no modal loop may be opened there (boxes and
// dialogs wait until the callback has returned). A failing tick is reported like a failing
// engine callback and does not stop later ticks. Main thread.
void PumpBrowserEngineDuring(const std::function<void()>& modalLoop);
// A modal loop of the program: cef_set_osmodal_loop(1), the loop with the engine pumped inside
// it (PumpBrowserEngineDuring), cef_set_osmodal_loop(0). Without an engine, just the loop.
// Main thread; reached through RunModalLoop (uMainThread.h), which every modal loop uses.
void RunEngineModalLoop(const std::function<void()>& modalLoop);

// The pump timer: a 10 ms thread timer (no window) that pumps the engine while at least one
// engine client object lives. Client objects call these from their constructor/destructor
// (main thread; the count itself is interlocked).
void CefClientCreated();
void CefClientDestroyed();
int CefLiveClientCount();
bool CefPumpTimerRunning();

}  // namespace velmora

#endif  // _WIN32
