#!/usr/bin/env bash
# The engine interface check must fail, naming the record and member, for each mistake planted
# in a copy of the declarations: two methods swapped, a method's calling convention changed, a
# bool setting declared as int, an export's convention changed, an enum value changed. The
# unchanged copy must pass. Runs the generator and the i686 compiler the build uses.
#   planted_mistakes.sh SOURCE_DIR I686_CXX WORK_DIR
set -u
src=$1 cxx=$2 work=$3
capi=$src/browser/capi
rm -rf "$work" && mkdir -p "$work"
fail=0

# check NAME EXPECTED_TEXT SED_FILE SED_EXPRESSION
check() {
  local name=$1 expect=$2 file=$3 expr=$4
  local dir=$work/$name
  mkdir -p "$dir"
  cp "$capi/uCefCapi.h" "$capi/uCefEntryPoints.h" "$dir/"
  if [ -n "$expr" ]; then
    sed -i -E "$expr" "$dir/$file"
    if cmp -s "$dir/$file" "$capi/$file"; then
      echo "FAIL $name: the planted mistake did not change $file"
      fail=1
      return
    fi
  fi
  python3 "$capi/gen_abi_check.py" "$capi/abi" "$dir/uCefCapi.h" "$dir/uCefEntryPoints.h" "$dir/check.cpp" ||
    { echo "FAIL $name: the generator stopped"; fail=1; return; }
  local out
  out=$("$cxx" -std=c++20 -fsyntax-only -I"$dir" "$dir/check.cpp" 2>&1)
  local rc=$?
  if [ -z "$expect" ]; then
    if [ $rc -ne 0 ]; then echo "FAIL $name: the true declarations do not pass"; echo "$out" | head -5; fail=1; return; fi
  else
    if [ $rc -eq 0 ]; then echo "FAIL $name: the check passed a planted mistake"; fail=1; return; fi
    if ! grep -qF "$expect" <<<"$out"; then
      echo "FAIL $name: the failure does not name '$expect'"; echo "$out" | grep error | head -5; fail=1; return
    fi
  fi
  echo "ok   $name"
}

check unchanged "" uCefCapi.h ""
# get_main_frame and get_focused_frame have the same type: only their offsets tell them apart.
check swapped_methods "cef_browser_t::get_main_frame: offset" uCefCapi.h \
  's/(\(CEF_CALLBACK\* )get_main_frame\)/\1TMPNAME)/; s/(\(CEF_CALLBACK\* )get_focused_frame\)/\1get_main_frame)/; s/TMPNAME/get_focused_frame/'
check method_convention "cef_display_handler_t::on_status_message: type or calling convention" uCefCapi.h \
  's/void\(CEF_CALLBACK\* on_status_message\)/void(__cdecl* on_status_message)/'
check bool_as_int "cef_browser_settings_t::javascript_disabled" uCefCapi.h \
  's/^  bool javascript_disabled;/  int javascript_disabled;/'
check string_dtor_convention "cef_string_utf16_t::dtor: type or calling convention" uCefCapi.h \
  '/typedef struct _cef_string_utf16_t/,/\} cef_string_utf16_t;/ s/CEF_STRING_DTOR\*/CEF_CALLBACK*/'
check export_convention "cef_initialize: signature or calling convention" uCefEntryPoints.h \
  's/typedef ret\(CEF_EXPORT_CALL\* name##_fn\)/typedef ret(CEF_CALLBACK* name##_fn)/'
check enum_value "cef_log_severity_t::LOGSEVERITY_DISABLE" uCefCapi.h \
  's/LOGSEVERITY_DISABLE = 99/LOGSEVERITY_DISABLE = 98/'
check missing_method "get_identifier" uCefCapi.h \
  '/int\(CEF_CALLBACK\* get_identifier\)\(cef_browser_t\* self\);/d'

if [ $fail -ne 0 ]; then echo "1 or more planted mistakes were not caught"; exit 1; fi
echo "every planted mistake was caught"
