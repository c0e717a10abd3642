// The check-in's codec: the request document written from TAppLoginReq and the service's
// answer read into TAppLoginResp. No state; any one thread at a time (the main thread).
#pragma once

#include <cstdint>

#include "uText.h"

namespace velmora {

// The values of the check-in request (ANSI texts).
struct TAppLoginReq {
  AnsiString apptype;    // "pc"
  AnsiString appos;      // "win7"
  AnsiString cpuid;      // identifies the machine
  AnsiString appver;     // "1.0"
  AnsiString logintime;  // "yyyy-mm-dd hh:nn:ss", local time
};

// The service's answer (texts converted to ANSI).
struct TAppLoginResp {
  int32_t status = 0;  // low 32 bits of "status", signed
  AnsiString info;
  AnsiString newver;
  bool upgrade = false;
  bool nowuse = false;
  AnsiString downloadurl;
  AnsiString tipmsg;
  AnsiString logo;
  AnsiString logomd5;
};

class TNetIntf {
 public:
  // Compact UTF-8 JSON of the five members in order: apptype, appos, cpuid, appver, logintime.
  AnsiString BuildLoginReq(const TAppLoginReq& Req);
  // Parses Answer (ANSI text; anything after the first complete value is ignored). False when
  // it is not JSON (Resp untouched) or has no "data" value (status and info filled in).
  bool ParseLoginResp(const AnsiString& Answer, TAppLoginResp& Resp);
};

// The process-wide instance, registered by its owner (the program's start-up); null before
// it is made and after it is destroyed. Main thread.
TNetIntf* NetIntf();

}  // namespace velmora
