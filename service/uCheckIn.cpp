// The start-up check-in.
#include "uCheckIn.h"

#include <cstdio>

#include "uDelayFunc.h"
#include "uForms.h"
#include "uInstance.h"
#include "uNetParam.h"
#include "uPubFunc.h"
#include "uUpdateCheck.h"
#include "uWebFunc.h"
#include "uWin32.h"

// The service base URL is a build setting, compiled in here and nowhere else.
#ifndef VELMORA_SERVICE_URL
#error "VELMORA_SERVICE_URL (the service base URL) must be defined by the build"
#endif

namespace velmora {

namespace {
// "升级完成，请重新打开软件！" in the program's code page.
AnsiString UpdateDoneText() {
  return Utf8ToAnsi(
      "\xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x8C"
      "\xE8\xAF\xB7\xE9\x87\x8D\xE6\x96\xB0\xE6\x89\x93\xE5\xBC\x80"
      "\xE8\xBD\xAF\xE4\xBB\xB6\xEF\xBC\x81");
}
}  // namespace

AnsiString ServiceBaseUrl() {
  return VELMORA_SERVICE_URL;
}

AnsiString CheckInUrl() {
  return ServiceBaseUrl() + "/admin/Public/appmakelogin";
}

AnsiString MachineCpuId() {
  std::string guid;
  HKEY key = nullptr;
  // The 64-bit view: a 32-bit program would otherwise read the redirected key, which lacks it.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY,
                    &key) == ERROR_SUCCESS) {
    TRegKey owned(key);
    char value[256];
    DWORD size = sizeof(value) - 1, type = 0;
    if (RegQueryValueExA(key, "MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      value[size] = '\0';
      guid = value;
    }
  }
  if (guid.empty()) {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof(name);
    if (GetComputerNameA(name, &size)) guid.assign(name, size);
  }
  return Sha256Hex(guid);
}

AnsiString FormatLoginTime(const SYSTEMTIME& t) {
  char sep[8] = ":";
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, sep, sizeof(sep)) == 0)
    std::snprintf(sep, sizeof(sep), ":");
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u%s%02u%s%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                sep, t.wMinute, sep, t.wSecond);
  return text;
}

TAppLoginReq MakeLoginReq() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  TAppLoginReq req;
  req.apptype = "pc";
  req.appos = "win7";
  req.cpuid = MachineCpuId();
  req.appver = "1.0";
  req.logintime = FormatLoginTime(now);
  return req;
}

TCheckIn::TCheckIn(TNetParamForm* form, TNetIntf* intf, TWebFunc* web, AnsiString url)
    : FForm(form), FIntf(intf), FWeb(web), FUrl(url.empty() ? CheckInUrl() : std::move(url)) {}

TNetParamForm* TCheckIn::Form() const {
  return FForm ? FForm : NetParamForm();
}
TNetIntf* TCheckIn::Intf() const {
  return FIntf ? FIntf : NetIntf();
}
TWebFunc* TCheckIn::Web() const {
  return FWeb ? FWeb : WebFunc();
}

void TCheckIn::Start(const AnsiString& Param) {
  VELMORA_REQUIRE_MAIN_THREAD();
  const AnsiString body = Intf()->BuildLoginReq(MakeLoginReq());
  Form()->SendRequest("appmakelogin", FUrl, body,
                      [this](const AnsiString& name, int32_t code, const AnsiString& answer) {
                        AnswerReceived(name, code, answer);
                      });
}

void TCheckIn::AnswerReceived(const AnsiString& ReqName, int32_t ResultCode, const AnsiString& Answer) {
  VELMORA_REQUIRE_MAIN_THREAD();
  if (ResultCode != 200) return;
  TAppLoginResp resp;
  if (!Intf()->ParseLoginResp(Answer, resp)) return;
  if (resp.upgrade) Web()->UpdateSelf(resp.downloadurl, [this] { UpdateDone(); });
  if (resp.status < 0 && !resp.info.empty()) ShowWarning(resp.info);
}

void TCheckIn::UpdateDone() {
  VELMORA_REQUIRE_MAIN_THREAD();
  ShowInfo(UpdateDoneText());
  // The 10 s are counted from the moment the user has closed the notice. When another box
  // (the service's warning) was open, the notice waited behind it and ShowInfo came back at
  // once: the close is armed only once that box and the notice are both closed, so that the
  // close cannot end them before the notice has been read.
  const auto armClose = [this] {
    // A window the user has closed meanwhile needs no closing.
    if (Application.MainFormClosed()) return;
    AddDelayProc("", false, 1, 10.0, [this](const AnsiString& param) { CloseMainWindow(param); });
  };
  if (TPubFunc* notices = PubFunc())
    notices->AfterBoxesClosed(armClose);
  else
    armClose();
}

void TCheckIn::CloseMainWindow(const AnsiString& Param) {
  VELMORA_REQUIRE_MAIN_THREAD();
  // A main window that has gone already is not made anew only to be closed.
  if (Application.MainFormClosed()) return;
  if (TForm* main = Application.MainForm()) PostMessageA(main->Handle(), WM_CLOSE, 0, 0);
}

TCheckIn* CheckIn() {
  return TProcessInstance<TCheckIn>::Get();
}

}  // namespace velmora
