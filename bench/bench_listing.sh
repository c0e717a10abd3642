#!/usr/bin/env bash
# Runs the listing benchmark under Wine: prepares directories of 100,000 and 10,000 entries in
# the Wine prefix's C: drive from this side (fast), runs bench_listing.exe on them, removes them.
# usage: bench/bench_listing.sh BUILD_DIR   (an x86_64 Windows build tree with its Wine prefix)
set -eu
build=$(cd "$1" && pwd)
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$build/wine-run")
[ -d "$prefix/drive_c" ] || { echo "no Wine prefix in $build (run its ctest once)"; exit 1; }
large="$prefix/drive_c/velmora-bench-listing-large"
small="$prefix/drive_c/velmora-bench-listing-small"
trap 'rm -rf "$large" "$small"' EXIT
python3 - "$large" 100000 "$small" 10000 <<'PY'
import os, sys
for d, n in ((sys.argv[1], int(sys.argv[2])), (sys.argv[3], int(sys.argv[4]))):
    os.makedirs(d, exist_ok=True)
    for i in range(n):
        # Mixed names and a few folders, so the sort has real work to do.
        name = "%s%07d_%s.dat" % ("file" if i % 3 else "Data", (i * 7919) % n, chr(97 + i % 26))
        path = os.path.join(d, name)
        if i % 50 == 0:
            os.makedirs(path, exist_ok=True)
        else:
            open(path, "wb").close()
        # Modification times spread over two years to the second, as in a folder that grew
        # over time: nearly every entry has a time of day of its own.
        t = 1700000000 - (i * 7919 * 37) % (2 * 365 * 86400)
        os.utime(path, (t, t))
PY
"$build/wine-run" "$build/scheme/bench_listing.exe" 'C:\velmora-bench-listing-large\' 'C:\velmora-bench-listing-small\'
