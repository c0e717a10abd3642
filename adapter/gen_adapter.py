#!/usr/bin/env python3
"""Writes the mechanical half of the adapter between our engine interface and the real engine
of release 1180, from the two sets of i686 facts (ours: browser/capi/abi, the engine's:
adapter/abi-1180):

  aGenerated.h    the engine's layouts of the records that differ from ours, or that carry one
                  that differs, in namespace rl; the engine's export table; the hooks the
                  hand-written half provides;
  aGenerated.cpp  one forwarding function per method of every wrapped record, in both
                  directions (an engine object shown to the program in our layout, a program
                  object shown to the engine in its layout), the settings copies, the
                  forwarding exports, and static assertions that hold the compiled layouts of
                  namespace rl to the engine's table.

A record is wrapped when its layout differs, when one of its methods takes or returns a
wrapped record, or when the journal needs to see its calls (JOURNALED). Member names decide
what maps to what; a member of ours that the engine lacks gets a hand-written stand-in
(OVERRIDES) or answers zero and releases what it was given.

usage: gen_adapter.py OURS_ABI_DIR ENGINE_ABI_DIR ENTRY_POINTS_HEADER OUT_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser", "capi"))
from gen_abi_check import FN, cxx_type, drop_name, read_tsv, split_params  # noqa: E402

# Records whose calls the journal reports, wrapped even where the layouts agree.
JOURNALED = {"cef_download_handler_t", "cef_scheme_handler_t", "cef_scheme_handler_callback_t"}
# Members of ours that the engine lacks and the hand-written half answers.
OVERRIDES = {("cef_browser_t", "get_identifier"), ("cef_v8context_t", "is_valid"),
             ("cef_v8value_t", "is_valid")}
# Settings records, translated by copying the members both layouts have.
SETTINGS = ("cef_settings_t", "cef_browser_settings_t")
# Exports written by hand (settings, the app, journaled creation, and the ones the engine lacks).
HANDWRITTEN_EXPORTS = {"cef_initialize", "cef_shutdown", "cef_browser_create", "cef_browser_create_sync",
                       "cef_register_scheme_handler_factory", "cef_do_message_loop_work",
                       "cef_set_osmodal_loop", "cef_get_geolocation", "cef_time_now", "cef_time_delta",
                       "cef_v8stack_trace_get_current"}
# Journal hooks: (direction, record, member, when). E2P: the program calls an engine object;
# P2E: the engine calls a program object. "before" hooks get the raw arguments before they are
# handed on; "after" hooks get them and the result once the call has returned (object
# arguments are then no longer theirs to touch).
HOOKS = [
    ("E2P", "cef_frame_t", "load_url", "before"),
    ("E2P", "cef_frame_t", "load_string", "before"),
    ("E2P", "cef_frame_t", "execute_java_script", "before"),
    ("E2P", "cef_frame_t", "print", "before"),
    ("E2P", "cef_browser_t", "reload", "before"),
    ("E2P", "cef_browser_t", "reload_ignore_cache", "before"),
    ("E2P", "cef_browser_t", "stop_load", "before"),
    ("E2P", "cef_browser_t", "go_back", "before"),
    ("E2P", "cef_browser_t", "go_forward", "before"),
    ("E2P", "cef_browser_t", "set_zoom_level", "before"),
    ("E2P", "cef_browser_t", "close_browser", "before"),
    ("E2P", "cef_browser_t", "parent_window_will_close", "before"),
    ("E2P", "cef_browser_t", "show_dev_tools", "before"),
    ("E2P", "cef_browser_t", "close_dev_tools", "before"),
    ("P2E", "cef_load_handler_t", "on_load_start", "before"),
    ("P2E", "cef_load_handler_t", "on_load_end", "before"),
    ("P2E", "cef_load_handler_t", "on_load_error", "after"),
    ("P2E", "cef_display_handler_t", "on_title_change", "before"),
    ("P2E", "cef_display_handler_t", "on_address_change", "before"),
    ("P2E", "cef_display_handler_t", "on_status_message", "before"),
    ("P2E", "cef_life_span_handler_t", "on_after_created", "before"),
    ("P2E", "cef_life_span_handler_t", "on_before_close", "before"),
    ("P2E", "cef_life_span_handler_t", "on_before_popup", "after"),
    ("P2E", "cef_request_handler_t", "get_download_handler", "after"),
    ("P2E", "cef_request_handler_t", "get_auth_credentials", "after"),
    ("P2E", "cef_request_handler_t", "on_before_browse", "after"),
    ("P2E", "cef_request_handler_t", "on_before_resource_load", "after"),
    ("P2E", "cef_menu_handler_t", "on_before_menu", "after"),
    ("P2E", "cef_download_handler_t", "received_data", "after"),
    ("P2E", "cef_download_handler_t", "complete", "before"),
    ("P2E", "cef_scheme_handler_factory_t", "create", "before"),
    ("P2E", "cef_scheme_handler_t", "process_request", "after"),
    ("P2E", "cef_scheme_handler_t", "get_response_headers", "after"),
    ("P2E", "cef_scheme_handler_t", "read_response", "after"),
    ("P2E", "cef_scheme_handler_t", "cancel", "before"),
    ("E2P", "cef_scheme_handler_callback_t", "headers_available", "before"),
    ("E2P", "cef_scheme_handler_callback_t", "bytes_available", "before"),
    ("E2P", "cef_scheme_handler_callback_t", "cancel", "before"),
]


def records_of(path):
    recs = {}
    for r in read_tsv(path):
        rec = recs.setdefault(r["record"], {"size": int(r["size"]), "members": []})
        rec["members"].append({"offset": int(r["offset"]), "name": r["member"], "type": r["type"]})
    return recs


def layout(rec):
    return [(m["name"], m["type"], m["offset"]) for m in rec["members"]]


def wrapped_set(ours, real, declared):
    # Records our header leaves opaque are never looked into by the program: they cross as
    # they are, and only their common base is ever used.
    refcounted = {n for n, r in ours.items() if r["members"][0]["type"] == "cef_base_t" and n in declared}
    wrapped = {n for n in ours if n in real and n in refcounted and layout(ours[n]) != layout(real[n])}
    wrapped |= JOURNALED
    grew = True
    while grew:
        grew = False
        for n in sorted(refcounted - wrapped):
            if n in real and any(re.search(rf"\b({'|'.join(wrapped)})\b", m["type"]) for m in real[n]["members"]):
                wrapped.add(n)
                grew = True
    return wrapped, refcounted


class Param:
    """One parameter of a method or export, and how it crosses between the two sides."""

    def __init__(self, text, name, wrapped, refcounted):
        self.text = text.strip()
        self.name = name
        self.kind, self.record = "plain", None
        t = re.sub(r"\s*\*\s*", "*", self.text)
        for pattern, kind in ((r"^(\w+)\*$", "obj"), (r"^(\w+)\*\*$", "inout"), (r"^(\w+)\*const\*$", "array"),
                              (r"^const (\w+)\*$", "cobj")):
            m = re.match(pattern, t)
            if not m:
                continue
            rec = m.group(1)
            if rec in SETTINGS and kind in ("obj", "cobj"):
                self.kind, self.record = "settings_in" if kind == "cobj" else "settings_inout", rec
            elif rec in wrapped and kind != "cobj":
                self.kind, self.record = kind, rec
            elif rec in refcounted and kind == "obj":
                self.kind, self.record = "ref", rec
            break

    def ours_type(self):
        return cxx_type(self.text)

    def real_type(self):
        t = cxx_type(self.text)
        if self.record and self.kind != "ref":
            t = re.sub(rf"\b{self.record}\b", f"rl::{self.record}", t)
        return t


def params_of(fn_type, wrapped, refcounted):
    m = FN.match(fn_type)
    conv, params, ret = m.group(1), split_params(m.group(2)), m.group(3)
    return conv, [Param(p, f"a{i}", wrapped, refcounted) for i, p in enumerate(params)], Param(ret, "r", wrapped,
                                                                                                 refcounted)


def zero(ret):
    return "" if ret.text == "void" else f"{{}}"


def cross(params, to_engine):
    """Statements that turn the arguments of one side into those of the other, the arguments to
    pass on, and statements to run after the call (in/out values coming back)."""
    pre, args, post = [], [], []
    to, back = ("ToEngine", "ToProgram") if to_engine else ("ToProgram", "ToEngine")
    for i, p in enumerate(params):
        n = p.name
        other = (p.real_type() if to_engine else p.ours_type())
        if p.kind == "obj":
            args.append(f"{to}({n})")
        elif p.kind == "inout":
            base = other[:-1]
            pre.append(f"{base} t_{n} = {n} ? {to}(*{n}) : nullptr;")
            args.append(f"{n} ? &t_{n} : nullptr")
            post.append(f"if ({n}) *{n} = {back}(t_{n});")
        elif p.kind == "array":
            elem = other.replace("*const*", "*").replace("* const*", "*")
            count = params[i - 1].name
            pre.append(f"std::vector<{elem}> t_{n}({count});")
            pre.append(f"for (size_t k = 0; k < {count}; ++k) t_{n}[k] = {to}({n}[k]);")
            args.append(f"t_{n}.data()")
        elif p.kind in ("settings_in", "settings_inout"):
            side = "rl::" if to_engine else "::"
            pre.append(f"{side}{p.record} t_{n}{{}};")
            pre.append(f"t_{n}.size = sizeof t_{n};")
            pre.append(f"if ({n}) Copy{'ToEngine' if to_engine else 'ToProgram'}(*{n}, t_{n});")
            args.append(f"{n} ? &t_{n} : nullptr")
            if p.kind == "settings_inout":
                post.append(f"if ({n}) Copy{'ToProgram' if to_engine else 'ToEngine'}(t_{n}, *{n});")
        else:
            args.append(n)
    return pre, args, post


def release_args(params):
    out = []
    for p in params:
        if p.kind in ("obj", "ref"):
            out.append(f"ReleaseArg({p.name});")
    return out


def main():
    ours_dir, real_dir, entry_header, out_dir = sys.argv[1:5]
    ours = records_of(f"{ours_dir}/records-i686.tsv")
    real = records_of(f"{real_dir}/records-i686.tsv")
    with open(entry_header, encoding="utf-8") as f:
        known = re.findall(r"X\(\s*[^,]+,\s*(cef_\w+),", f.read())
    with open(os.path.join(os.path.dirname(entry_header), "uCefCapi.h"), encoding="utf-8") as f:
        declared = set(re.findall(r"typedef struct _(\w+) \{", f.read()))
    wrapped, refcounted = wrapped_set(ours, real, declared)
    ours_exports = {e["function"]: e for e in read_tsv(f"{ours_dir}/exports.tsv")}
    real_exports = {e["function"]: e for e in read_tsv(f"{real_dir}/exports.tsv")}
    hooks = {(d, r, m): w for d, r, m, w in HOOKS}
    for d, r, m, _ in HOOKS:
        if r not in wrapped or not any(x["name"] == m for x in (ours if d == "E2P" else real)[r]["members"]):
            raise SystemExit(f"hook on {r}::{m}, which is not a wrapped method")

    h = ["// Generated at build time from the two sets of engine facts by gen_adapter.py; do not edit.",
         "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <string>", "", '#include "uCefEntryPoints.h"', "",
         "// The engine's own layouts, where they differ from ours or carry a record that does.",
         "namespace rl {"]
    for n in sorted(wrapped | set(SETTINGS)):
        h.append(f"struct {n};")
    for n in sorted(wrapped | set(SETTINGS)):
        h.append(f"struct {n} {{")
        for m in real[n]["members"]:
            fm = FN.match(m["type"])
            if fm:
                _, ps, ret = params_of(m["type"], wrapped, refcounted)
                args = ", ".join(p.real_type() for p in ps)
                h.append(f"  {ret.real_type()}(CEF_CALLBACK* {m['name']})({args});")
            else:
                h.append(f"  {cxx_type(m['type'])} {m['name']};")
        h.append("};")
    h.append("")
    h.append("// The engine's exports, resolved once when it is loaded.")
    h.append("struct TExports {")
    for name in sorted(real_exports):
        e = real_exports[name]
        ps = [Param(drop_name(p), f"a{i}", wrapped, refcounted) for i, p in enumerate(split_params(e["parameters"]))]
        ret = Param(e["returns"], "r", wrapped, refcounted)
        h.append(f"  {ret.real_type()}(CEF_EXPORT_CALL* {name})({', '.join(p.real_type() for p in ps)}) = nullptr;")
    h.append("};")
    h.append("inline constexpr const char* ExportNames[] = {" + ", ".join(f'"{n}"' for n in sorted(real_exports)) +
             "};")
    h.append("// Fills every export from the loaded engine; the names of those it lacks go into missing.")
    h.append("void ResolveExports(TExports& e, HMODULE engine, std::string& missing);")
    h.append("}  // namespace rl")
    h.append("")
    h.append("namespace velmora::adapter {")
    h.append("// Which layout a wrapper shows: an engine object in ours, or a program object in the engine's.")
    h.append("enum class TSide { Program, Engine };")
    h.append("struct TKind {")
    h.append("  const char* Name;")
    h.append("  const void* ProgramFace;  // prototype in our layout")
    h.append("  size_t ProgramSize;")
    h.append("  const void* EngineFace;  // prototype in the engine's layout")
    h.append("  size_t EngineSize;")
    h.append("};")
    for n in sorted(wrapped):
        h.append(f"extern const TKind Kind_{n};")
        h.append(f"rl::{n}* ToEngine({n}* p);")
        h.append(f"{n}* ToProgram(rl::{n}* p);")
    for n in SETTINGS:
        h.append(f"void CopyToEngine(const {n}& from, rl::{n}& to);")
        h.append(f"void CopyToProgram(const rl::{n}& from, {n}& to);")
    for (d, r, m), when in sorted(hooks.items()):
        side = ours if d == "E2P" else real
        mem = next(x for x in side[r]["members"] if x["name"] == m)
        _, ps, ret = params_of(mem["type"], wrapped, refcounted)
        ts = [p.ours_type() if d == "E2P" else p.real_type() for p in ps]
        if when == "after" and ret.text != "void":
            ts.append(ret.ours_type() if d == "E2P" else ret.real_type())
        h.append(f"void Hook_{d}_{r}_{m}({', '.join(ts)});")
    for r, m in sorted(OVERRIDES):
        mem = next(x for x in ours[r]["members"] if x["name"] == m)
        _, ps, ret = params_of(mem["type"], wrapped, refcounted)
        h.append(f"{ret.ours_type()} Missing_{r}_{m}({', '.join(p.ours_type() for p in ps)});")
    h.append("// Hands an object to the other side: unwraps one of our wrappers going back, or finds or makes")
    h.append("// the wrapper that shows it there. Takes over the reference that p carries and returns one.")
    h.append("void* Cross(void* p, TSide want, const TKind& kind);")
    h.append("rl::TExports& Engine();")
    h.append("// The wrapped object behind a face; no reference changes.")
    h.append("void* InnerOf(const void* face);")
    h.append("// Releases the reference that an object argument carries, on either side.")
    h.append("void ReleaseArg(void* object);")
    h.append("}  // namespace velmora::adapter")

    c = ["// Generated at build time from the two sets of engine facts by gen_adapter.py; do not edit.",
         "#include <vector>", "", '#include "aGenerated.h"', "", "#if !defined(__i386__)",
         '#error "the adapter is for the i686 build"', "#endif", ""]
    for n in sorted(wrapped | set(SETTINGS)):
        for m in real[n]["members"]:
            c.append(f"static_assert(offsetof(rl::{n}, {m['name']}) == {m['offset']}, "
                     f"\"rl::{n}::{m['name']}: offset differs from the engine's ({m['offset']})\");")
        c.append(f"static_assert(sizeof(rl::{n}) == {real[n]['size']}, "
                 f"\"rl::{n}: size differs from the engine's ({real[n]['size']})\");")
    c.append("")
    c.append("void rl::ResolveExports(TExports& e, HMODULE engine, std::string& missing) {")
    for name in sorted(real_exports):
        c.append(f"  e.{name} = reinterpret_cast<decltype(e.{name})>(GetProcAddress(engine, \"{name}\"));")
        c.append(f"  if (!e.{name}) missing += \" {name}\";")
    c.append("}")
    c += ["", "namespace velmora::adapter {", "namespace {", ""]
    generated_methods = 0
    for n in sorted(wrapped):
        real_names = {m["name"] for m in real[n]["members"]}
        ours_names = {m["name"] for m in ours[n]["members"]}
        if not real_names <= ours_names:
            raise SystemExit(f"{n}: the engine has members we lack: {sorted(real_names - ours_names)}")
        # An engine object shown to the program: our layout, calls passed on to the engine.
        for m in ours[n]["members"][1:]:
            _, ps, ret = params_of(m["type"], wrapped, refcounted)
            sig = ", ".join(f"{p.ours_type()} {p.name}" for p in ps)
            c.append(f"{ret.ours_type()} CEF_CALLBACK E2P_{n}_{m['name']}({sig}) {{")
            if m["name"] not in real_names:
                if (n, m["name"]) in OVERRIDES:
                    c.append(f"  return Missing_{n}_{m['name']}({', '.join(p.name for p in ps)});")
                else:
                    c += ["  " + s for s in release_args(ps[1:])]
                    c.append(f"  return{(' ' + zero(ret)) if zero(ret) else ''};")
                c.append("}")
                generated_methods += 1
                continue
            hook = hooks.get(("E2P", n, m["name"]))
            if hook == "before":
                c.append(f"  Hook_E2P_{n}_{m['name']}({', '.join(p.name for p in ps)});")
            c.append(f"  auto* self = static_cast<rl::{n}*>(InnerOf(a0));")
            pre, args, post = cross(ps[1:], True)
            c += ["  " + s for s in pre]
            call = f"self->{m['name']}(self{''.join(', ' + a for a in args)})"
            if ret.text == "void":
                c.append(f"  {call};")
                c += ["  " + s for s in post]
                if hook == "after":
                    c.append(f"  Hook_E2P_{n}_{m['name']}({', '.join(p.name for p in ps)});")
            else:
                c.append(f"  auto r = {call};")
                c += ["  " + s for s in post]
                res = "ToProgram(r)" if ret.kind == "obj" else "r"
                if hook == "after":
                    c.append(f"  auto out = {res};")
                    c.append(f"  Hook_E2P_{n}_{m['name']}({', '.join(p.name for p in ps)}, out);")
                    c.append("  return out;")
                else:
                    c.append(f"  return {res};")
            c.append("}")
            generated_methods += 1
        # A program object shown to the engine: the engine's layout, calls passed on to it when
        # the program's record has the member within its size.
        for m in real[n]["members"][1:]:
            _, ps, ret = params_of(m["type"], wrapped, refcounted)
            sig = ", ".join(f"{p.real_type()} {p.name}" for p in ps)
            c.append(f"{ret.real_type()} CEF_CALLBACK P2E_{n}_{m['name']}({sig}) {{")
            hook = hooks.get(("P2E", n, m["name"]))
            if hook == "before":
                c.append(f"  Hook_P2E_{n}_{m['name']}({', '.join(p.name for p in ps)});")
            c.append(f"  auto* self = static_cast<{n}*>(InnerOf(a0));")
            c.append(f"  if (self->base.size < offsetof({n}, {m['name']}) + sizeof self->{m['name']} || "
                     f"!self->{m['name']}) {{")
            c += ["    " + s for s in release_args(ps[1:])]
            c.append(f"    return{(' ' + zero(ret)) if zero(ret) else ''};")
            c.append("  }")
            pre, args, post = cross(ps[1:], False)
            c += ["  " + s for s in pre]
            call = f"self->{m['name']}(self{''.join(', ' + a for a in args)})"
            if ret.text == "void":
                c.append(f"  {call};")
                c += ["  " + s for s in post]
                if hook == "after":
                    c.append(f"  Hook_P2E_{n}_{m['name']}({', '.join(p.name for p in ps)});")
            else:
                c.append(f"  auto r = {call};")
                c += ["  " + s for s in post]
                res = "ToEngine(r)" if ret.kind == "obj" else "r"
                if hook == "after":
                    c.append(f"  auto out = {res};")
                    c.append(f"  Hook_P2E_{n}_{m['name']}({', '.join(p.name for p in ps)}, out);")
                    c.append("  return out;")
                else:
                    c.append(f"  return {res};")
            c.append("}")
            generated_methods += 1
        c.append(f"{n} MakeProgramFace_{n}() {{")
        c.append(f"  {n} f{{}};")
        for m in ours[n]["members"][1:]:
            c.append(f"  f.{m['name']} = &E2P_{n}_{m['name']};")
        c.append("  return f;")
        c.append("}")
        c.append(f"rl::{n} MakeEngineFace_{n}() {{")
        c.append(f"  rl::{n} f{{}};")
        for m in real[n]["members"][1:]:
            c.append(f"  f.{m['name']} = &P2E_{n}_{m['name']};")
        c.append("  return f;")
        c.append("}")
        c.append(f"const {n} ProgramFace_{n} = MakeProgramFace_{n}();")
        c.append(f"const rl::{n} EngineFace_{n} = MakeEngineFace_{n}();")
        c.append("")
    c.append("}  // namespace")
    c.append("")
    for n in sorted(wrapped):
        c.append(f"const TKind Kind_{n} = {{\"{n}\", &ProgramFace_{n}, sizeof({n}), &EngineFace_{n}, "
                 f"sizeof(rl::{n})}};")
    c.append("")
    for n in sorted(wrapped):
        c.append(f"rl::{n}* ToEngine({n}* p) {{ return static_cast<rl::{n}*>(Cross(p, TSide::Engine, Kind_{n})); }}")
        c.append(f"{n}* ToProgram(rl::{n}* p) {{ return static_cast<{n}*>(Cross(p, TSide::Program, Kind_{n})); }}")
    c.append("")
    for n in SETTINGS:
        common = [m["name"] for m in real[n]["members"] if m["name"] != "size"
                  and any(x["name"] == m["name"] for x in ours[n]["members"])]
        c.append(f"void CopyToEngine(const {n}& from, rl::{n}& to) {{")
        c.append("  to = {};")
        c.append("  to.size = sizeof to;")
        for name in common:
            c.append(f"  if (from.size >= offsetof({n}, {name}) + sizeof from.{name}) to.{name} = from.{name};")
        c.append("}")
        c.append(f"void CopyToProgram(const rl::{n}& from, {n}& to) {{")
        c.append("  const size_t size = to.size;")
        for name in common:
            c.append(f"  if (size >= offsetof({n}, {name}) + sizeof to.{name}) to.{name} = from.{name};")
        c.append("}")
    c.append("")
    c.append("}  // namespace velmora::adapter")
    c.append("")
    c.append("using namespace velmora::adapter;")
    c.append("")
    forwarded = 0
    for name in known:
        if name in HANDWRITTEN_EXPORTS:
            continue
        if name not in real_exports:
            raise SystemExit(f"{name}: the engine lacks it and nothing is written for it by hand")
        e = ours_exports[name]
        ps = [Param(drop_name(p), f"a{i}", wrapped, refcounted) for i, p in enumerate(split_params(e["parameters"]))]
        ret = Param(e["returns"], "r", wrapped, refcounted)
        sig = ", ".join(f"{p.ours_type()} {p.name}" for p in ps)
        c.append(f"extern \"C\" __declspec(dllexport) {ret.ours_type()} CEF_EXPORT_CALL {name}({sig}) {{")
        c.append(f"  static_assert(std::is_same_v<decltype(&{name}), {name}_fn>);")
        c.append(f"  auto fn = Engine().{name};")
        c.append(f"  if (!fn) return{(' ' + zero(ret)) if zero(ret) else ''};")
        pre, args, post = cross(ps, True)
        c += ["  " + s for s in pre]
        call = f"fn({', '.join(args)})"
        if ret.text == "void":
            c.append(f"  {call};")
            c += ["  " + s for s in post]
        else:
            c.append(f"  auto r = {call};")
            c += ["  " + s for s in post]
            c.append(f"  return {'ToProgram(r)' if ret.kind == 'obj' else 'r'};")
        c.append("}")
        forwarded += 1
    c.append("")
    c.append(f"// {len(wrapped)} wrapped records, {generated_methods} forwarding methods, "
             f"{forwarded} forwarding exports.")
    os.makedirs(out_dir, exist_ok=True)
    for name, lines in (("aGenerated.h", h), ("aGenerated.cpp", c)):
        path = os.path.join(out_dir, name)
        text = "\n".join(lines) + "\n"
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
