#!/usr/bin/env python3
"""Prints the file version (a.b.c.d) held in a Windows executable's version resource.

   peversion.py FILE        exits 1 with a message when FILE is no PE file or has no version."""
import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD
MAX_BYTES = 512 * 1024 * 1024


def file_version(data: bytes) -> str:
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise ValueError("not a Windows executable")
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    if nt + 24 > len(data) or data[nt:nt + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, nt + 6)
    table = nt + 24 + optional_size
    for i in range(sections):
        at = table + 40 * i
        if at + 40 > len(data):
            break
        name = data[at:at + 8].rstrip(b"\0")
        raw_size, raw_at = struct.unpack_from("<II", data, at + 16)
        if name != b".rsrc":
            continue
        rsrc = data[raw_at:raw_at + raw_size]
        # VS_FIXEDFILEINFO starts with its signature and is 4-byte aligned inside the resource.
        pos = rsrc.find(struct.pack("<I", FIXED_SIGNATURE))
        while pos >= 0 and pos % 4:
            pos = rsrc.find(struct.pack("<I", FIXED_SIGNATURE), pos + 1)
        if pos < 0 or pos + 16 > len(rsrc):
            break
        ms, ls = struct.unpack_from("<II", rsrc, pos + 8)
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    raise ValueError("no version resource")


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: peversion.py FILE", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            data = f.read(MAX_BYTES)
        print(file_version(data))
    except (OSError, ValueError, struct.error) as e:
        print("%s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
