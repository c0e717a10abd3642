#!/usr/bin/env python3
"""Writes a C++ file of static assertions that holds our declaration of the engine's C interface
to the engine's i686 facts (abi/*.tsv): for every record the header declares in full, its sizeof,
every member's offset and type (a function pointer's type includes its calling convention); for
every entry point the program knows, its function pointer type with the cdecl convention; for
every enum the header declares, each constant's value and the enum's size.

A difference fails the build of the i686 program, and the message names the record and member.

usage: gen_abi_check.py ABI_DIR CAPI_HEADER ENTRY_POINTS_HEADER OUTPUT
"""
import re
import sys


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[1:] if line.strip()]


# Table type names -> the names our headers give them.
SCALARS = {
    "int64": "int64_t",
    "uint64": "uint64_t",
    "int32": "int32_t",
    "uint32": "uint32_t",
    "char16": "cef_char16_t",
    "tagRECT": "RECT",
}


def cxx_type(t):
    t = t.strip()
    t = re.sub(r"^enum\s+", "", t)
    t = re.sub(r"\b(\w+)\b", lambda m: SCALARS.get(m.group(1), m.group(1)), t)
    return t


FN = re.compile(r"^fn (\w+) \((.*)\) -> (.*)$")
CONVENTIONS = {"stdcall": "__stdcall", "cdecl": "__cdecl"}


def fn_pointer(convention, params, ret):
    if convention not in CONVENTIONS:
        raise SystemExit(f"unknown calling convention {convention!r}")
    args = ", ".join(cxx_type(p) for p in params) if params else ""
    return f"{cxx_type(ret)} ({CONVENTIONS[convention]}*)({args})"


def split_params(text):
    text = text.strip()
    if text in ("", "void"):
        return []
    return [p.strip() for p in text.split(",")]


def drop_name(param):
    """'const cef_string_t* url' -> 'const cef_string_t*'; 'int copy' -> 'int'."""
    m = re.match(r"^(.*?[\s\*])(\w+)$", param)
    if not m:
        raise SystemExit(f"cannot read the parameter {param!r}")
    return m.group(1).strip()


def main():
    abi_dir, capi_header, entry_header, output = sys.argv[1:5]
    records = read_tsv(f"{abi_dir}/records-i686.tsv")
    exports = read_tsv(f"{abi_dir}/exports.tsv")
    enums = read_tsv(f"{abi_dir}/enums.tsv")
    with open(capi_header, encoding="utf-8") as f:
        capi = f.read()
    with open(entry_header, encoding="utf-8") as f:
        entry = f.read()

    declared_records = set(re.findall(r"typedef struct _(\w+) \{", capi))
    declared_enums = set(re.findall(r"\}\s*(\w+);", capi)) - declared_records
    known_exports = set(re.findall(r"X\(\s*[^,]+,\s*(cef_\w+),", entry))

    table_records = {r["record"] for r in records}
    unknown = sorted(declared_records - table_records)
    if unknown:
        raise SystemExit("records declared without engine facts: " + ", ".join(unknown))
    table_exports = {e["function"] for e in exports}
    unknown = sorted(known_exports - table_exports)
    if unknown:
        raise SystemExit("entry points the engine does not export: " + ", ".join(unknown))

    out = [
        "// Generated at build time from the engine's i686 facts; do not edit.",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <ctime>",
        "#include <type_traits>",
        "",
        '#include "uCefEntryPoints.h"',
        "",
        "#if !defined(__i386__)",
        '#error "the engine interface check is for the i686 build"',
        "#endif",
        "",
    ]
    checked = 0
    for r in records:
        rec = r["record"]
        if rec not in declared_records:
            continue
        member, type_ = r["member"], r["type"]
        where = f"{rec}::{member}"
        out.append(f"static_assert(offsetof({rec}, {member}) == {r['offset']}, "
                   f"\"{where}: offset differs from the engine's ({r['offset']})\");")
        m = FN.match(type_)
        expected = fn_pointer(m.group(1), split_params(m.group(2)), m.group(3)) if m else cxx_type(type_)
        out.append(f"static_assert(std::is_same_v<decltype({rec}::{member}), {expected}>, "
                   f"\"{where}: type or calling convention differs from the engine's ({type_})\");")
        checked += 1
    sizes = {}
    for r in records:
        sizes[r["record"]] = r["size"]
    for rec in sorted(declared_records):
        out.append(f"static_assert(sizeof({rec}) == {sizes[rec]}, "
                   f"\"{rec}: size differs from the engine's ({sizes[rec]})\");")

    for e in exports:
        name = e["function"]
        if name not in known_exports:
            continue
        if e["convention"] not in CONVENTIONS:
            raise SystemExit(f"{name}: unknown convention {e['convention']!r}")
        params = [drop_name(p) for p in split_params(e["parameters"])]
        expected = fn_pointer(e["convention"], params, e["returns"])
        out.append(f"static_assert(std::is_same_v<{name}_fn, {expected}>, "
                   f"\"{name}: signature or calling convention differs from the engine's export\");")

    for e in enums:
        if e["enum"] not in declared_enums:
            continue
        out.append(f"static_assert(static_cast<long long>({e['constant']}) == {e['value']}, "
                   f"\"{e['enum']}::{e['constant']}: value differs from the engine's ({e['value']})\");")
    for name in sorted({e["enum"] for e in enums} & declared_enums):
        out.append(f"static_assert(sizeof({name}) == 4, \"{name}: the engine's enums take 4 bytes\");")

    out.append("")
    out.append(f"// {checked} members, {len(declared_records)} records, {len(known_exports)} entry points.")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
