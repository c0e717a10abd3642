// Program entry: the process-wide objects in their fixed order, the engine and the dcef
// scheme, the main window and the message loop, and the tear-down in reverse order with the
// engine shut down last.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ceffilescheme.h"
#include "main.h"
#include "uCefLib.h"
#include "uCheckIn.h"
#include "uDelayFunc.h"
#include "uInstance.h"
#include "uMainThread.h"
#include "uNetIntf.h"
#include "uNetParam.h"
#include "uPubFunc.h"
#include "uSocketLib.h"
#include "uWebFunc.h"

using namespace velmora;

namespace {

// What the user sees when start-up fails: the system's own text for a system error, the
// message otherwise.
void ShowStartupError(const std::exception& error) {
  if (auto* system = dynamic_cast<const TWin32Error*>(&error))
    Application.HandleException(std::runtime_error(system->Message()));
  else
    Application.HandleException(error);
}

// The process-wide objects. The members are in start-up order, so each is made after the
// ones it may use and destroyed before them; while one lives, its unit's accessor (WebFunc(),
// DelayProcManager(), PubFunc(), NetParamForm(), NetIntf(), CheckIn()) hands it out.
class TServices {
 public:
  TServices()
      : FWebFunc(std::make_unique<TWebFunc>()),
        FDelayProcManager(std::make_unique<TDelayProcManager>()),
        FPubFunc(std::make_unique<TPubFunc>()),  // with the tip window
        FNetParamForm(TForm::New<TNetParamForm>()),
        FNetIntf(std::make_unique<TNetIntf>()),
        FCheckIn(std::make_unique<TCheckIn>(FNetParamForm.Get(), FNetIntf.Get(), FWebFunc.Get())) {}

 private:
  TProcessObject<TWebFunc> FWebFunc;
  TProcessObject<TDelayProcManager> FDelayProcManager;
  TProcessObject<TPubFunc> FPubFunc;
  TProcessObject<TNetParamForm> FNetParamForm;
  TProcessObject<TNetIntf> FNetIntf;
  TProcessObject<TCheckIn> FCheckIn;
};

// The main module: the engine's cache path, the dcef scheme's registration, and its handler
// factory; the registration is the first engine-facing call, so the engine is loaded and
// initialised here.
void StartBrowserEngine() {
  CefCachePath = u"cache";
  OnRegisterCustomSchemes = [](const TCefSchemeRegistrar& registrar) {
    registrar.AddCustomScheme(u"dcef", true, false, false);
  };
  RegisterFileScheme();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  SetMainThread();
  std::unique_ptr<TSocketLibrary> sockets;
  try {
    sockets = std::make_unique<TSocketLibrary>();
  } catch (const std::exception& e) {
    ModalMessageBox(nullptr, e.what(), "Velmora", MB_OK | MB_ICONERROR);
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Application.Initialize();
  TMainThread::Initialize();
  // Errors inside engine callbacks end at the engine boundary and are shown like any other,
  // but always later, from the main thread's own loop: inside a callback of the engine's main
  // thread the engine does no work until it returns (a box there would freeze every page
  // while open), and a box on an engine thread would hold that thread, and with it all
  // loading. They are shown in the order they came.
  SetCallbackExceptionHandler([](const std::exception* error) {
    const std::string text = error ? error->what() : "";
    const bool known = error != nullptr;
    QueueOnMainThread([text, known] {
      if (known)
        Application.HandleException(std::runtime_error(text));
      else
        Application.HandleUnknownException();
    });
  });

  int exitCode = 0;
  std::unique_ptr<TServices> services;
  try {
    services = std::make_unique<TServices>();
    StartBrowserEngine();
    Application.SetTitle("Velmora");
    Application.CreateForm<TMainForm>();
    Application.Run();
  } catch (const std::exception& e) {
    ShowStartupError(e);
    exitCode = 1;
  } catch (...) {
    Application.HandleUnknownException();
    exitCode = 1;
  }

  Application.DestroyForms();
  services.reset();
  // Hand-offs from engine threads fail from here on, so that none waits on a main thread
  // that is shutting the engine down.
  TMainThread::Shutdown();
  ShutdownBrowserEngine();
  if (BrowserEngineLeftOpen()) {
    // A download the engine never ended (its transfer stalled) keeps it open: its library's
    // detach is not run either, and the process ends here.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  }
  ClearBrowserEngineVariables();
  SetCallbackExceptionHandler(nullptr);
  CoUninitialize();
  return exitCode;
}
