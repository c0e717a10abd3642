// Fuzz target of the JSON reader: any bytes, read as UTF-16 text two ways, parsed in every
// mode; whatever is read is written back as text and read through the typed readers.
#include <cstddef>
#include <cstdint>

#include "uJsonReader.h"

using namespace velmora;

namespace {

// Modes must agree: strict only adds errors, and partial only forgives trailing text.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const TJsonPtr& Context() {
  static TJsonPtr context = ParseJson(
      u"{\"status\":-1,\"info\":\"x\",\"data\":{\"newver\":2.0,\"upgrade\":\"0\",\"list\":[1,[2],{\"a\":null}"
      u"]}}",
      true, false);
  return context;
}

void Exercise(const UString& text) {
  TJsonPtr loose = ParseJson(text, false, true);
  TJsonPtr strict = ParseJson(text, true, true);
  TJsonPtr whole = ParseJson(text, false, false);
  if (strict) Check(loose && loose->ToJsonText() == strict->ToJsonText());
  if (whole) Check(loose && loose->ToJsonText() == whole->ToJsonText());

  if (loose) {
    UString json = loose->ToJsonText();
    (void)loose->ToText();
    (void)loose->ToInteger();
    (void)loose->ToBoolean();
    for (const char16_t* path : {u"status", u"info", u"data", u"data.newver", u"list[0]", u"a.b[1].c"}) {
      (void)loose->ReadObject(path);
      (void)loose->ReadInteger(path);
      (void)loose->ReadBoolean(path);
      (void)loose->ReadString(path);
    }
    (void)ParseJson(json, false, true);
  }
  // The text as a path into a known object.
  TJsonPtr found = ParseJson(text, false, true, Context());
  if (found) (void)found->ToText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte per code unit, as ANSI text arrives in the program ...
  Exercise(UString(data, data + size));
  // ... and pairs of bytes as code units, to reach every UTF-16 unit.
  UString units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  Exercise(units);
  return 0;
}
