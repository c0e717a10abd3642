// The exports that are not plain forwards: start-up and shut-down (settings, the app and its
// custom schemes), browser creation, scheme factories, the pump, and the five entry points the
// engine lacks. Also the engine's loading, from its own folder under its own file name.
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

#include "aAdapter.h"

using namespace velmora::adapter;

namespace velmora::adapter {
namespace {

std::once_flag GLoadOnce;
rl::TExports GEngine;
std::wstring GEngineDir;
std::string GLoadError;
std::atomic<int> GModalDepth{0};
std::atomic<unsigned long> GPumpCalls{0};

std::wstring ThisDllDir() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisDllDir), &self);
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring dir(path, n < MAX_PATH ? n : 0);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::string Narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

void Load() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"VELMORA_REAL_ENGINE_DIR", buf, MAX_PATH);
  std::wstring dir = n > 0 && n < MAX_PATH ? std::wstring(buf, n) : ThisDllDir() + L"real-engine";
  for (auto& c : dir)
    if (c == L'/') c = L'\\';
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  // The engine's companion DLLs lie beside it: the altered search path finds them there.
  const std::wstring file = dir + L"cef1180.dll";
  // It also loads some of them later by name (graphics, media): the folder joins the search.
  SetDllDirectoryW(dir.c_str());
  HMODULE engine = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!engine) {
    GLoadError = "cannot load " + Narrow(file) + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  std::string missing;
  rl::ResolveExports(GEngine, engine, missing);
  if (!missing.empty()) {
    GLoadError = "the engine lacks:" + missing;
    GEngine = rl::TExports();
    return;
  }
  GEngineDir = dir;
}

void EnsureLoaded() {
  std::call_once(GLoadOnce, [] {
    Load();
    if (!GLoadError.empty()) Journal("[error] adapter: " + GLoadError);
  });
}

// Our scheme registrar, handed to the program's app: each scheme goes to the engine's own
// registration export.
struct TRegistrar {
  cef_scheme_registrar_t Face{};
  std::atomic<int> Refs{1};
};
int CEF_CALLBACK RegistrarAddRef(cef_base_t* self) {
  return reinterpret_cast<TRegistrar*>(self)->Refs.fetch_add(1) + 1;
}
int CEF_CALLBACK RegistrarRelease(cef_base_t* self) {
  auto* r = reinterpret_cast<TRegistrar*>(self);
  int left = r->Refs.fetch_sub(1) - 1;
  if (left < 0) {
    r->Refs.fetch_add(1);
    Journal("[ref] release never given: scheme registrar");
    return 0;
  }
  return left;  // freed with the process: a late release must not reach freed memory
}
int CEF_CALLBACK RegistrarGetRefct(cef_base_t* self) {
  return reinterpret_cast<TRegistrar*>(self)->Refs.load();
}
int CEF_CALLBACK RegistrarAddCustomScheme(cef_scheme_registrar_t*, const cef_string_t* name, int standard,
                                          int local, int isolated) {
  Journal("add_custom_scheme " + JStr(name) + " standard=" + std::to_string(standard) +
          " local=" + std::to_string(local) + " display_isolated=" + std::to_string(isolated));
  const int result = GEngine.cef_register_custom_scheme(name, standard, local, isolated);
  Journal("cef_register_custom_scheme " + JStr(name) + " result=" + std::to_string(result));
  return result;
}

// A borrowed engine text over a string we keep.
cef_string_t Borrow(const std::u16string& s) {
  cef_string_t out{};
  out.str = const_cast<char16_t*>(s.c_str());
  out.length = s.size();
  return out;
}

std::u16string Wide16(const std::wstring& w) {
  return std::u16string(w.begin(), w.end());
}

// The browser ids our layout has and the engine's lacks: one per engine browser, for good.
std::mutex GIdLock;
std::map<const void*, int> GIds;

std::string BrowserCreateLine(const char* name, const cef_window_info_t* info, const cef_string_t* url,
                              const cef_browser_settings_t* settings) {
  char style[16];
  snprintf(style, sizeof style, "0x%08lX", info ? static_cast<unsigned long>(info->m_dwStyle) : 0ul);
  return std::string(name) + " settings_size=" + std::to_string(settings ? settings->size : 0) +
         " style=" + style + " x=" + std::to_string(info ? info->m_x : 0) +
         " y=" + std::to_string(info ? info->m_y : 0) + " w=" + std::to_string(info ? info->m_nWidth : 0) +
         " h=" + std::to_string(info ? info->m_nHeight : 0) + " url=" + JStr(url);
}

// The layout of the time record, which the interface header leaves opaque.
struct TTime {
  int year, month, day_of_week, day_of_month, hour, minute, second, millisecond;
};

bool ToFileTime(const cef_time_t* t, ULONGLONG& out) {
  if (!t) return false;
  const auto* x = reinterpret_cast<const TTime*>(t);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(x->year);
  st.wMonth = static_cast<WORD>(x->month);
  st.wDay = static_cast<WORD>(x->day_of_month);
  st.wHour = static_cast<WORD>(x->hour);
  st.wMinute = static_cast<WORD>(x->minute);
  st.wSecond = static_cast<WORD>(x->second);
  st.wMilliseconds = static_cast<WORD>(x->millisecond);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  out = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

}  // namespace

rl::TExports& Engine() {
  EnsureLoaded();
  return GEngine;
}

std::wstring EngineDir() {
  EnsureLoaded();
  return GEngineDir;
}

std::string EngineLoadError() {
  EnsureLoaded();
  return GLoadError;
}

int Missing_cef_browser_t_get_identifier(cef_browser_t* self) {
  std::lock_guard<std::mutex> lock(GIdLock);
  auto it = GIds.find(InnerOf(self));
  if (it != GIds.end()) return it->second;
  const int id = static_cast<int>(GIds.size()) + 1;
  GIds[InnerOf(self)] = id;
  return id;
}

// The engine has no way to tell; its values stay usable for as long as they are held.
int Missing_cef_v8context_t_is_valid(cef_v8context_t*) {
  return 1;
}
int Missing_cef_v8value_t_is_valid(cef_v8value_t*) {
  return 1;
}

}  // namespace velmora::adapter

extern "C" __declspec(dllexport) int CEF_EXPORT_CALL
    cef_initialize(const cef_settings_t* settings, cef_app_t* application) {
  static_assert(std::is_same_v<decltype(&cef_initialize), cef_initialize_fn>);
  NoteMainThread();
  EnsureLoaded();
  if (!GEngine.cef_initialize || !settings) {
    ReleaseArg(application);
    Journal("cef_initialize result=0" +
            std::string(settings ? " (the engine could not be loaded)" : " settings=null"));
    return 0;
  }
  rl::cef_settings_t real{};
  CopyToEngine(*settings, real);
  // Our resources setting names a folder; the engine wants its pack file. Both default to the
  // engine's own folder, as do the locales.
  static std::u16string pack, locales;
  std::wstring resources =
      settings->resources_dir_path.length
          ? std::wstring(reinterpret_cast<const wchar_t*>(settings->resources_dir_path.str),
                         settings->resources_dir_path.length) +
                L"\\"
          : GEngineDir;
  pack = Wide16(resources + L"chrome.pak");
  real.pack_file_path = Borrow(pack);
  if (!settings->locales_dir_path.length) {
    locales = Wide16(GEngineDir + L"locales");
    real.locales_dir_path = Borrow(locales);
  }
  if (application) application->base.add_ref(&application->base);  // kept for the schemes below
  const int result = GEngine.cef_initialize(&real, ToEngine(application));
  Journal("cef_initialize size=" + std::to_string(settings->size) +
          " cache_path=" + JStr(&settings->cache_path) +
          " log_severity=" + std::to_string(static_cast<int>(settings->log_severity)) +
          " engine=1180 pack=" + JStr(&real.pack_file_path) + " result=" + std::to_string(result));
  // The engine has no scheme registration on its app; it takes schemes through an export of
  // its own, which answers 0 until the engine has started. So the app is asked afterwards.
  if (result && application &&
      application->base.size >= offsetof(cef_app_t, on_register_custom_schemes) + sizeof(void*) &&
      application->on_register_custom_schemes) {
    static TRegistrar registrar;
    registrar.Face.base.size = sizeof registrar.Face;
    registrar.Face.base.add_ref = &RegistrarAddRef;
    registrar.Face.base.release = &RegistrarRelease;
    registrar.Face.base.get_refct = &RegistrarGetRefct;
    registrar.Face.add_custom_scheme = &RegistrarAddCustomScheme;
    registrar.Refs.fetch_add(1);  // the program's reference for the call
    application->on_register_custom_schemes(application, &registrar.Face);
  }
  ReleaseArg(application);
  return result;
}

extern "C" __declspec(dllexport) void CEF_EXPORT_CALL cef_shutdown() {
  static_assert(std::is_same_v<decltype(&cef_shutdown), cef_shutdown_fn>);
  Journal("cef_shutdown");
  if (GModalDepth.exchange(0) != 0)
    Journal("[error] cef_shutdown inside a modal loop marked by cef_set_osmodal_loop");
  if (GEngine.cef_shutdown) GEngine.cef_shutdown();
  Journal("cef_shutdown done");
  ReportHeldWrappers();
}

extern "C" __declspec(dllexport) void CEF_EXPORT_CALL cef_do_message_loop_work() {
  static_assert(std::is_same_v<decltype(&cef_do_message_loop_work), cef_do_message_loop_work_fn>);
  const unsigned long n = ++GPumpCalls;
  if (n % 100 == 0) Journal("cef_do_message_loop_work calls=" + std::to_string(n));
  if (GEngine.cef_do_message_loop_work) GEngine.cef_do_message_loop_work();
}

extern "C" __declspec(dllexport) int CEF_EXPORT_CALL
    cef_browser_create(cef_window_info_t* windowInfo, cef_client_t* client, const cef_string_t* url,
                       const cef_browser_settings_t* settings) {
  static_assert(std::is_same_v<decltype(&cef_browser_create), cef_browser_create_fn>);
  Journal(BrowserCreateLine("cef_browser_create", windowInfo, url, settings));
  if (!GEngine.cef_browser_create) {
    ReleaseArg(client);
    return 0;
  }
  rl::cef_browser_settings_t real{};
  real.size = sizeof real;
  if (settings) CopyToEngine(*settings, real);
  return GEngine.cef_browser_create(windowInfo, ToEngine(client), url, &real);
}

extern "C" __declspec(dllexport) cef_browser_t* CEF_EXPORT_CALL
    cef_browser_create_sync(cef_window_info_t* windowInfo, cef_client_t* client, const cef_string_t* url,
                            const cef_browser_settings_t* settings) {
  static_assert(std::is_same_v<decltype(&cef_browser_create_sync), cef_browser_create_sync_fn>);
  Journal(BrowserCreateLine("cef_browser_create_sync", windowInfo, url, settings));
  if (!GEngine.cef_browser_create_sync) {
    ReleaseArg(client);
    return nullptr;
  }
  rl::cef_browser_settings_t real{};
  real.size = sizeof real;
  if (settings) CopyToEngine(*settings, real);
  rl::cef_browser_t* browser = GEngine.cef_browser_create_sync(windowInfo, ToEngine(client), url, &real);
  HWND view = browser ? browser->get_window_handle(browser) : nullptr;
  char cls[128] = "";
  if (view) GetClassNameA(view, cls, sizeof cls);
  Journal(std::string("cef_browser_create_sync result=") + (browser ? "1" : "0") + " window_class=" + cls);
  return ToProgram(browser);
}

extern "C" __declspec(dllexport) int CEF_EXPORT_CALL
    cef_register_scheme_handler_factory(const cef_string_t* scheme_name, const cef_string_t* domain_name,
                                        cef_scheme_handler_factory_t* factory) {
  static_assert(
      std::is_same_v<decltype(&cef_register_scheme_handler_factory), cef_register_scheme_handler_factory_fn>);
  Journal("cef_register_scheme_handler_factory " + JStr(scheme_name) + " host=" + JStr(domain_name));
  if (!Engine().cef_register_scheme_handler_factory) {
    ReleaseArg(factory);
    return 0;
  }
  return GEngine.cef_register_scheme_handler_factory(scheme_name, domain_name, ToEngine(factory));
}

// The engine has no modal-loop mark; the journal keeps it, so the tests see the program's.
extern "C" __declspec(dllexport) void CEF_EXPORT_CALL cef_set_osmodal_loop(int osModalLoop) {
  static_assert(std::is_same_v<decltype(&cef_set_osmodal_loop), cef_set_osmodal_loop_fn>);
  const int depth = osModalLoop ? ++GModalDepth : --GModalDepth;
  Journal("cef_set_osmodal_loop " + std::to_string(osModalLoop) + " depth=" + std::to_string(depth));
  if (!OnMainThread()) Journal("[error] cef_set_osmodal_loop called off the main thread");
  if (depth < 0) Journal("[error] cef_set_osmodal_loop 0 without a modal loop");
}

// No position can be had: the request fails, and the callback's reference is released.
extern "C" __declspec(dllexport) int CEF_EXPORT_CALL
    cef_get_geolocation(cef_get_geolocation_callback_t* callback) {
  static_assert(std::is_same_v<decltype(&cef_get_geolocation), cef_get_geolocation_fn>);
  Journal("cef_get_geolocation result=0 (the engine has no geolocation)");
  ReleaseArg(callback);
  return 0;
}

extern "C" __declspec(dllexport) int CEF_EXPORT_CALL cef_time_now(cef_time_t* cef_time) {
  if (!cef_time) return 0;
  SYSTEMTIME st;
  GetSystemTime(&st);
  auto* t = reinterpret_cast<TTime*>(cef_time);
  *t = TTime{st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
  return 1;
}

// Milliseconds from the first time to the second.
extern "C" __declspec(dllexport) int CEF_EXPORT_CALL
    cef_time_delta(const cef_time_t* cef_time1, const cef_time_t* cef_time2, long long* delta) {
  ULONGLONG a = 0, b = 0;
  if (!delta || !ToFileTime(cef_time1, a) || !ToFileTime(cef_time2, b)) return 0;
  *delta = (static_cast<long long>(b) - static_cast<long long>(a)) / 10000;
  return 1;
}

// The engine cannot say where script runs.
extern "C" __declspec(dllexport) cef_v8stack_trace_t* CEF_EXPORT_CALL
    cef_v8stack_trace_get_current(int frame_limit) {
  static_assert(std::is_same_v<decltype(&cef_v8stack_trace_get_current), cef_v8stack_trace_get_current_fn>);
  return nullptr;
}

// At process exit other threads are gone, perhaps holding the journal's lock: never wait.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) JournalFromDetach("library unloaded");
  return TRUE;
}
