// The start-up check-in: posts who and what this client is to the service once, and acts
// on the answer (an upgrade offer starts the self-update; a negative status with a text is
// shown as a warning).
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>

#include "uNetIntf.h"
#include "uText.h"

namespace velmora {

class TNetParamForm;
class TWebFunc;

// The service base URL of the build: scheme and host, no trailing slash.
AnsiString ServiceBaseUrl();
// The check-in address: the service base URL of the build followed by the check-in path.
AnsiString CheckInUrl();
// Lower-case hex SHA-256 of the machine's MachineGuid (computer name when it has none).
AnsiString MachineCpuId();
// "yyyy-mm-dd hh:nn:ss" with the user's locale time separator in place of ':'.
AnsiString FormatLoginTime(const SYSTEMTIME& localTime);
// The request values for now.
TAppLoginReq MakeLoginReq();

// Main thread only. The collaborators default to the process-wide instances (looked up when
// used); tests hand in their own. url defaults to CheckInUrl().
class TCheckIn {
 public:
  explicit TCheckIn(TNetParamForm* form = nullptr, TNetIntf* intf = nullptr, TWebFunc* web = nullptr,
                    AnsiString url = {});
  // Scheduled once, 1.5 s after the main window's creation; Param is not looked at.
  void Start(const AnsiString& Param);
  // The request's result handler: acts on status 200 only.
  void AnswerReceived(const AnsiString& ReqName, int32_t ResultCode, const AnsiString& Answer);
  // After a completed swap: the notice (returns when the user has closed it), then the main
  // window's close 10 s later.
  void UpdateDone();
  // Posts WM_CLOSE to the application's main window. Param is not looked at.
  void CloseMainWindow(const AnsiString& Param);

 private:
  TNetParamForm* Form() const;
  TNetIntf* Intf() const;
  TWebFunc* Web() const;
  TNetParamForm* FForm;
  TNetIntf* FIntf;
  TWebFunc* FWeb;
  AnsiString FUrl;
};

// The process-wide instance, registered by its owner (the program's start-up, last of the
// service objects); null before it is made and after it is destroyed. Main thread.
TCheckIn* CheckIn();

}  // namespace velmora

#endif  // _WIN32
