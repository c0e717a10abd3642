// Process-level entry points: start-up with the program's settings and custom schemes, the
// pump, shut-down with the report of what is still held, and the library's load/unload.
#include "eCore.h"

#include <windows.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "eExports.h"
#include "eJournal.h"
#include "eMainQueue.h"
#include "eRef.h"
#include "eStrings.h"

namespace velmora {
namespace {

std::mutex GSettingsLock;
TEngineSettings GSettings;
TRef<cef_app_t> GApp;
std::atomic<unsigned long> GPumpCalls{0};

class TSchemeRegistrar : public TEngineObject<cef_scheme_registrar_t> {
 public:
  TSchemeRegistrar() : TEngineObject("scheme registrar") { Struct()->add_custom_scheme = &AddCustomSchemeCb; }

 private:
  static int CEF_CALLBACK AddCustomSchemeCb(cef_scheme_registrar_t*, const cef_string_t* name, int standard,
                                            int local, int displayIsolated) {
    Journal("add_custom_scheme " + JStr(name) + " standard=" + std::to_string(standard) +
            " local=" + std::to_string(local) + " display_isolated=" + std::to_string(displayIsolated));
    std::u16string scheme = ToU16(name);
    if (scheme.empty()) return 0;
    AddCustomScheme(scheme, standard != 0, local != 0, displayIsolated != 0);
    return 1;
  }
};

// A member of a settings record that the caller's `size` covers, or nullptr: a program built
// against a shorter record leaves the rest at the engine's defaults.
template <class S, class M>
const M* Within(const S* s, M S::*member) {
  const auto at = reinterpret_cast<const char*>(&(s->*member)) - reinterpret_cast<const char*>(s);
  return static_cast<std::size_t>(at) + sizeof(M) <= s->size ? &(s->*member) : nullptr;
}

// True when every browser setting that the record's size covers, apart from the size itself,
// is zero: the program asks for nothing but the engine's defaults.
bool AllDefaults(const cef_browser_settings_t* settings) {
  if (!settings) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(settings);
  const std::size_t end = std::min(settings->size, sizeof *settings);
  for (std::size_t i = sizeof settings->size; i < end; ++i)
    if (bytes[i]) return false;
  return true;
}

}  // namespace

TEngineSettings EngineSettings() {
  std::lock_guard<std::mutex> lock(GSettingsLock);
  return GSettings;
}

void NoteBrowserSettingsSize(std::size_t size) {
  std::lock_guard<std::mutex> lock(GSettingsLock);
  GSettings.browserSettingsSize = size;
}

}  // namespace velmora

using namespace velmora;

namespace {
std::atomic<int> GModalDepth{0};  // cef_set_osmodal_loop(1) not yet matched by (0)
bool GShuttingDown = false;       // main thread: inside cef_shutdown
bool GNestedPumpNoted = false;    // main thread: the current callback's idle pump is journaled

// The real engine's pump is not its own: it takes every message queued for the thread and
// dispatches it, translated, so the program's window and timer procedures run inside it.
// Thread messages (no window) are taken and lost there, WM_QUIT among them, except a timer
// with a procedure, which DispatchMessage runs. Bounded, so that a procedure that posts to
// itself cannot keep the pump from returning.
void DispatchProgramMessages() {
  MSG msg;
  for (int i = 0; i < 256 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (!msg.hwnd && !(msg.message == WM_TIMER && msg.lParam)) {
      char text[64];
      snprintf(text, sizeof text, "thread message 0x%04X lost in the pump", msg.message);
      Journal(text);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}
}  // namespace

extern "C" int CEF_EXPORT_CALL cef_initialize(const cef_settings_t* settings, cef_app_t* application) {
  // The program hands over a reference to the application object: it is ours until shut-down.
  TRef<cef_app_t> app = TRef<cef_app_t>::Adopt(application);
  if (!settings) {
    Journal("cef_initialize settings=null result=0");
    return 0;
  }
  const cef_string_t* cachePath = Within(settings, &cef_settings_t::cache_path);
  const cef_log_severity_t* severity = Within(settings, &cef_settings_t::log_severity);
  const bool* multiThreaded = Within(settings, &cef_settings_t::multi_threaded_message_loop);
  std::string line = "cef_initialize size=" + std::to_string(settings->size) +
                     " cache_path=" + JStr(cachePath) +
                     " log_severity=" + std::to_string(severity ? static_cast<int>(*severity) : 0);
  // A test can make set-up fail, as the real engine's does when it cannot start (its files
  // missing, its cache locked): the program must stop there.
  wchar_t fail[8] = {};
  if (GetEnvironmentVariableW(L"VELMORA_ENGINE_FAIL_INITIALIZE", fail, 8) > 0 && fail[0] == L'1') {
    Journal(line + " failing on request result=0");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(GSettingsLock);
    if (GSettings.initialized) {
      Journal(line + " already initialized result=0");
      return 0;
    }
    // The calling thread becomes the engine's main thread (and its journal lines say so).
    SetEngineMainThread();
    GSettings = TEngineSettings();
    GSettings.initialized = true;
    GSettings.settingsSize = settings->size;
    GSettings.cachePath = ToU16(cachePath);
    GSettings.logSeverity = severity ? static_cast<int>(*severity) : 0;
    GSettings.multiThreadedMessageLoop = multiThreaded && *multiThreaded;
  }
  Journal(line);
  StartIoThread();
  if (auto registerSchemes = Method(app, &cef_app_t::on_register_custom_schemes)) {
    TRef<cef_scheme_registrar_t> registrar =
        TRef<cef_scheme_registrar_t>::Adopt((new TSchemeRegistrar())->Struct());
    // The program gets a reference of its own with the call and releases it.
    registerSchemes(app.Get(), registrar.NewRef());
  }
  GApp = std::move(app);
  return 1;
}

extern "C" void CEF_EXPORT_CALL cef_shutdown() {
  Journal("cef_shutdown");
  if (GModalDepth.exchange(0) != 0)
    Journal("[error] cef_shutdown inside a modal loop marked by cef_set_osmodal_loop");
  if (!EngineSettings().initialized) return;
  if (GShuttingDown) {
    Journal("[error] cef_shutdown inside cef_shutdown");
    return;
  }
  GShuttingDown = true;
  // Work queued just before (a load_url, a reload, a close_browser) is dropped, as the real
  // engine drops it. Then the windows (they hold clients and handlers, and each browser still
  // open tells the program on_before_close), then the program's own messages, which the real
  // engine dispatches here too, then the loads still running, then what the queue holds for
  // the main thread: each of those may keep references alive.
  DiscardMainThreadWork();
  EngineCloseAllBrowsers();
  DispatchProgramMessages();
  DiscardMainThreadWork();
  StopIoThread();
  DispatchProgramMessages();
  DiscardMainThreadWork();
  ClearSchemeFactories();
  GApp.Reset();
  for (const auto& line : HeldReferenceReport()) Journal(line);
  {
    std::lock_guard<std::mutex> lock(GSettingsLock);
    GSettings = TEngineSettings();
  }
  ClearEngineThreads();
  GShuttingDown = false;
}

extern "C" void CEF_EXPORT_CALL cef_do_message_loop_work() {
  unsigned long n = ++GPumpCalls;
  if (JournalEveryPump())
    Journal("cef_do_message_loop_work");
  else if (n % 100 == 0)
    Journal("cef_do_message_loop_work calls=" + std::to_string(n));
  // The engine's work belongs to the thread that initialised it; another thread gets nothing.
  if (!OnEngineMainThread()) return;
  if (GShuttingDown) {
    // The program's pump timer went off inside cef_shutdown's dispatching.
    Journal("[error] cef_do_message_loop_work inside cef_shutdown");
    return;
  }
  if (InEngineCallback()) {
    // As measured on the real engine: a pump nested in a callback runs no engine work, so
    // loads, title changes and page timers wait until the callback returns.
    if (!GNestedPumpNoted) Journal("cef_do_message_loop_work inside a callback: no engine work");
    GNestedPumpNoted = true;
    return;
  }
  GNestedPumpNoted = false;
  RunMainThreadWork();
  DispatchProgramMessages();
}

extern "C" void CEF_EXPORT_CALL cef_run_message_loop() {
  Journal("cef_run_message_loop");
  if (OnEngineMainThread()) RunEngineMessageLoop();
}

extern "C" void CEF_EXPORT_CALL cef_quit_message_loop() {
  Journal("cef_quit_message_loop");
  QuitEngineMessageLoop();
}

extern "C" void CEF_EXPORT_CALL cef_set_osmodal_loop(int osModalLoop) {
  int depth = osModalLoop ? ++GModalDepth : --GModalDepth;
  Journal("cef_set_osmodal_loop " + std::to_string(osModalLoop) + " depth=" + std::to_string(depth));
  if (!OnEngineMainThread()) Journal("[error] cef_set_osmodal_loop called off the main thread");
  if (depth < 0) Journal("[error] cef_set_osmodal_loop 0 without a modal loop");
}

extern "C" int CEF_EXPORT_CALL cef_register_scheme_handler_factory(const cef_string_t* scheme_name,
                                                                   const cef_string_t* domain_name,
                                                                   cef_scheme_handler_factory_t* factory) {
  Journal("cef_register_scheme_handler_factory " + JStr(scheme_name) + " host=" + JStr(domain_name));
  // The factory arrives with a reference for us; the registry keeps it (or drops it on refusal).
  return RegisterSchemeFactory(ToU16(scheme_name), ToU16(domain_name), factory) ? 1 : 0;
}

extern "C" int CEF_EXPORT_CALL cef_clear_scheme_handler_factories() {
  Journal("cef_clear_scheme_handler_factories");
  ClearSchemeFactories();
  return 1;
}

extern "C" cef_browser_t* CEF_EXPORT_CALL cef_browser_create_sync(cef_window_info_t* windowInfo,
                                                                  cef_client_t* client,
                                                                  const cef_string_t* url,
                                                                  const cef_browser_settings_t* settings) {
  char style[16];
  snprintf(style, sizeof style, "0x%08lX",
           windowInfo ? static_cast<unsigned long>(windowInfo->m_dwStyle) : 0ul);
  Journal("cef_browser_create_sync settings_size=" + std::to_string(settings ? settings->size : 0) +
          " settings_defaults=" + (AllDefaults(settings) ? "1" : "0") + " style=" + style +
          " x=" + std::to_string(windowInfo ? windowInfo->m_x : 0) +
          " y=" + std::to_string(windowInfo ? windowInfo->m_y : 0) +
          " w=" + std::to_string(windowInfo ? windowInfo->m_nWidth : 0) +
          " h=" + std::to_string(windowInfo ? windowInfo->m_nHeight : 0) + " url=" + JStr(url));
  if (!OnEngineMainThread() || !windowInfo) {
    Journal("cef_browser_create_sync refused: not on the main thread or no window information");
    Release(client);
    return nullptr;
  }
  NoteBrowserSettingsSize(settings ? settings->size : 0);
  return EngineCreateBrowser(windowInfo, client, ToU16(url), settings);
}

namespace {

// What cef_browser_create needs later: the caller's records are only valid during the call.
struct TDeferredBrowser {
  cef_window_info_t info{};
  std::u16string windowName, url;
  cef_browser_settings_t settings{};
  bool hasSettings = false;
  std::vector<std::u16string> texts;  // storage for the settings' texts

  void KeepText(cef_string_t& s) {
    texts.push_back(ToU16(&s));
    s = cef_string_t{};
  }
  void Fix() {
    // Re-point the copied texts at our storage once the vector no longer moves.
    size_t i = 0;
    for (cef_string_t* s :
         {&settings.standard_font_family, &settings.fixed_font_family, &settings.serif_font_family,
          &settings.sans_serif_font_family, &settings.cursive_font_family, &settings.fantasy_font_family,
          &settings.default_encoding, &settings.user_style_sheet_location}) {
      s->str = texts[i].data();
      s->length = texts[i].size();
      ++i;
    }
    info.m_windowName.str = windowName.data();
    info.m_windowName.length = windowName.size();
    info.m_windowName.dtor = nullptr;
  }
};

}  // namespace

extern "C" int CEF_EXPORT_CALL cef_browser_create(cef_window_info_t* windowInfo, cef_client_t* client,
                                                  const cef_string_t* url,
                                                  const cef_browser_settings_t* settings) {
  Journal("cef_browser_create settings_size=" + std::to_string(settings ? settings->size : 0) +
          " url=" + JStr(url));
  if (!windowInfo || !EngineSettings().initialized) {
    Release(client);
    return 0;
  }
  auto d = std::make_shared<TDeferredBrowser>();
  d->info = *windowInfo;
  d->windowName = ToU16(&windowInfo->m_windowName);
  d->url = ToU16(url);
  if (settings) {
    d->hasSettings = true;
    // Only what the caller's record holds; a shorter record leaves the rest at the defaults.
    std::memcpy(&d->settings, settings, std::min(settings->size, sizeof d->settings));
    d->settings.size = sizeof d->settings;
    for (cef_string_t* s : {&d->settings.standard_font_family, &d->settings.fixed_font_family,
                            &d->settings.serif_font_family, &d->settings.sans_serif_font_family,
                            &d->settings.cursive_font_family, &d->settings.fantasy_font_family,
                            &d->settings.default_encoding, &d->settings.user_style_sheet_location})
      d->KeepText(*s);
  } else {
    d->texts.resize(8);
  }
  d->Fix();
  TRef<cef_client_t> c = TRef<cef_client_t>::Adopt(client);
  NoteBrowserSettingsSize(settings ? settings->size : 0);
  // The browser comes into being on the next pump, as with a real engine; the program learns
  // of it through its life span handler.
  PostToMainThread([d, c]() mutable {
    cef_browser_t* b =
        EngineCreateBrowser(&d->info, c.NewRef(), d->url, d->hasSettings ? &d->settings : nullptr);
    Release(b);
  });
  return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    JournalFromDetach("library unloaded");
  }
  return TRUE;
}
