// The check-in's codec over the JSON writer and reader.
#include "uNetIntf.h"

#include "uInstance.h"
#include "uJsonReader.h"
#include "uJsonWriter.h"

namespace velmora {

// Fields go in the order of TAppLoginReq's declaration, and the object is local, so each call
// writes a fresh document from Req alone.
AnsiString TNetIntf::BuildLoginReq(const TAppLoginReq& Req) {
  TJsonObject json(true);
  json.Add(u"apptype", Req.apptype);
  json.Add(u"appos", Req.appos);
  json.Add(u"cpuid", Req.cpuid);
  json.Add(u"appver", Req.appver);
  json.Add(u"logintime", Req.logintime);
  return GenerateJsonText(&json);
}

bool TNetIntf::ParseLoginResp(const AnsiString& Answer, TAppLoginResp& Resp) {
  // Answer is widened from ANSI to UTF-16 for the reader; a null root returns false before Resp is
  // written at all.
  TJsonPtr root = ParseJson(AnsiToUtf16(Answer), false, true);
  if (!root) return false;
  // The service's status is a 64-bit number to the reader; only its low 32 bits count.
  Resp.status =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(root->ReadInteger(u"status"))));
  Resp.info = Utf16ToAnsi(root->ReadString(u"info"));
  TJsonPtr data = root->ReadObject(u"data");
  // The members read below keep their earlier values when this returns false, because Resp is
  // filled one field at a time.
  if (!data) return false;
  Resp.newver = Utf16ToAnsi(data->ReadString(u"newver"));
  Resp.upgrade = data->ReadBoolean(u"upgrade");
  Resp.nowuse = data->ReadBoolean(u"nowuse");
  Resp.downloadurl = Utf16ToAnsi(data->ReadString(u"downloadurl"));
  Resp.tipmsg = Utf16ToAnsi(data->ReadString(u"tipmsg"));
  Resp.logo = Utf16ToAnsi(data->ReadString(u"logo"));
  Resp.logomd5 = Utf16ToAnsi(data->ReadString(u"logomd5"));
  return true;
}

TNetIntf* NetIntf() {
  return TProcessInstance<TNetIntf>::Get();
}

}  // namespace velmora
