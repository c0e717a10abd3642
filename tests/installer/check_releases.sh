#!/usr/bin/env bash
# Checks the releases that make_releases.sh made: the Authenticode signatures of the program and
# the installer against the test CA (and that a changed copy fails), the version in the
# program's version resource and in the installer, the names of an unsigned release, the
# engine folder shipped whole, and the checksums.
#   check_releases.sh OUT_DIR
set -u
out=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ca=$out/keys/ca.crt
passed=0 failed=0
check() {  # label, then a command that must succeed
  local label=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $label"; fi
}
refute() {  # label, then a command that must fail
  local label=$1; shift
  if "$@" >/dev/null 2>&1; then failed=$((failed + 1)); echo "FAILED (succeeded): $label"; else passed=$((passed + 1)); fi
}
verifies() { osslsigncode verify -CAfile "$ca" -in "$1" 2>&1 | grep -q '^Signature verification: ok'; }
product_version() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }'; }
equals() { [ "$1" = "$2" ] || { echo "  '$1' != '$2'" >&2; return 1; }; }
ships() {  # msi, file name: the installer's file table has the file
  msiinfo export "$1" File | tr -d '\r' | awk -F'\t' '{ print $3 }' | grep -qx "$2"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for case in "old 1.0.0.0" "new 1.1.0.0"; do
  set -- $case
  rel=$out/$1 version=$2
  msi=$rel/Velmora-$version.msi
  check "$1: the installer is named with its version" test -f "$msi"
  check "$1: Velmora.exe signature verifies against the test CA" verifies "$rel/Velmora/Velmora.exe"
  check "$1: installer signature verifies against the test CA" verifies "$msi"
  check "$1: Velmora.exe carries the release's version" equals "$(python3 "$root/installer/peversion.py" "$rel/Velmora/Velmora.exe")" "$version"
  check "$1: the installer carries the release's version" equals "$(product_version "$msi")" "$version"
  check "$1: the stand-in engine ships beside the program" test -f "$rel/Velmora/libcef.dll"
  check "$1: checksums" bash -c "cd '$rel' && sha256sum --quiet -c SHA256SUMS"
  refute "$1: no unsigned note" test -e "$rel/UNSIGNED.txt"
  # A copy with one byte changed must not verify, so the checks above can fail.
  for f in "$rel/Velmora/Velmora.exe" "$msi"; do
    cp "$f" "$tmp/changed"
    python3 -c "import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); d[len(d)//3]^=1; open(p,'wb').write(d)" "$tmp/changed"
    refute "$1: a changed copy of $(basename "$f") does not verify" verifies "$tmp/changed"
  done
done
# The program signed by a key that chains to another root does not verify against our CA.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/o.key" -out "$tmp/o.crt" -days 1 -subj "/CN=Other" >/dev/null 2>&1
osslsigncode sign -certs "$tmp/o.crt" -key "$tmp/o.key" -h sha256 -in "$out/old/Velmora/Velmora.exe" -out "$tmp/other.exe" >/dev/null 2>&1
refute "a program signed by another root does not verify" verifies "$tmp/other.exe"

rel=$out/unsigned
check "unsigned: the installer is named unsigned" test -f "$rel/Velmora-1.1.0.0-unsigned.msi"
check "unsigned: no installer without the mark" bash -c "! ls '$rel'/Velmora-1.1.0.0.msi"
check "unsigned: a note says so" grep -q 'NOT signed' "$rel/UNSIGNED.txt"
check "unsigned: the command said so" grep -q 'UNSIGNED' "$out/unsigned.err"
refute "unsigned: Velmora.exe does not verify" verifies "$rel/Velmora/Velmora.exe"
refute "unsigned: the installer does not verify" verifies "$rel/Velmora-1.1.0.0-unsigned.msi"
for f in libcef.dll resources.pak locales/en-US.pak locales/zh-CN.pak; do
  check "unsigned: engine file $f ships in the folder" cmp "$out/engine/$f" "$rel/Velmora/$f"
  check "unsigned: engine file $f ships in the installer" ships "$rel/Velmora-1.1.0.0-unsigned.msi" "$(basename "$f")"
done

echo "$passed passed, $failed failed"
[ $failed = 0 ]
