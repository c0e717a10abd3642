#!/usr/bin/env bash
# Test fixture: a private CA with a code-signing certificate, an unrelated signing key, and
# the update files the update tests serve, written into the given directory. The optional
# builds are signed with the signer key as older.exe, same.exe and noversion.exe, and each
# NAME=FILE after them as NAME.
#   make_signed.sh OUT_DIR PAYLOAD_A.exe PAYLOAD_B.exe [OLDER.exe SAME.exe [NOVERSION.exe [NAME=FILE ...]]]
set -eu
out=$1 a=$2 b=$3 older=${4:-} same=${5:-} noversion=${6:-}
named=()
[ $# -le 6 ] || named=("${@:7}")
for i in "${!named[@]}"; do named[$i]="${named[$i]%%=*}=$(realpath "${named[$i]#*=}")"; done
a=$(realpath "$a") b=$(realpath "$b")
[ -z "$older" ] || older=$(realpath "$older")
[ -z "$same" ] || same=$(realpath "$same")
[ -z "$noversion" ] || noversion=$(realpath "$noversion")
rm -rf "$out"
mkdir -p "$out"
cd "$out"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

cat > signer.ext <<'X'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
X
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 \
  -subj "/CN=Velmora Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Velmora Test Signer"
quiet openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out signer.crt \
  -days 3650 -extfile signer.ext
cat signer.crt ca.crt > signer-chain.pem
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt -days 3650 \
  -subj "/CN=Somebody Else" -addext "extendedKeyUsage=codeSigning"

sign() {  # key cert in out
  quiet osslsigncode sign -certs "$2" -key "$1" -h sha256 -in "$3" -out "$4"
}
sign signer.key signer-chain.pem "$a" good_a.exe
sign signer.key signer-chain.pem "$b" good_b.exe
sign other.key other.crt "$b" other_b.exe
cp "$b" unsigned_b.exe
[ -z "$older" ] || sign signer.key signer-chain.pem "$older" older.exe
[ -z "$same" ] || sign signer.key signer-chain.pem "$same" same.exe
[ -z "$noversion" ] || sign signer.key signer-chain.pem "$noversion" noversion.exe
for pair in ${named[@]+"${named[@]}"}; do sign signer.key signer-chain.pem "${pair#*=}" "${pair%%=*}"; done

# A copy of good_b.exe with one byte of its code changed after signing, and one whose
# header claims another processor. Then copies whose certificate table is out of place:
# forged_b.exe keeps the genuine signature but moves the table into the last section, where
# it is followed by new bytes that the loader maps (the file's other bytes, in order, are the
# signed ones, so a hash that skips the table wherever it lies still matches); trailing_b.exe
# has bytes after the table; misaligned_b.exe starts the table off an 8-byte boundary.
python3 - <<'X'
import struct
d = bytearray(open("good_b.exe", "rb").read())
nt = struct.unpack_from("<I", d, 0x3C)[0]
opt = nt + 24
magic = struct.unpack_from("<H", d, opt)[0]
dirs = opt + (96 if magic == 0x10B else 112)
cert_at = struct.unpack_from("<I", d, dirs + 4 * 8)[0]
t = bytearray(d)
t[cert_at // 2] ^= 0x01
open("tampered_b.exe", "wb").write(t)
m = bytearray(d)
struct.pack_into("<H", m, nt + 4, 0x014C if struct.unpack_from("<H", d, nt + 4)[0] != 0x014C else 0x8664)
open("machine_b.exe", "wb").write(m)

cert_size = struct.unpack_from("<I", d, dirs + 4 * 8 + 4)[0]
assert cert_at + cert_size == len(d), "the signer did not put the table at the end"
image, table = bytes(d[:cert_at]), bytes(d[cert_at:])
sections = struct.unpack_from("<H", d, nt + 6)[0]
opt_size = struct.unpack_from("<H", d, nt + 20)[0]
raws = [struct.unpack_from("<II", d, opt + opt_size + i * 40 + 16) for i in range(sections)]
raw_size, raw_at = max((r for r in raws if r[0] > 0), key=lambda r: r[0] + r[1])
inside = raw_at + 16
inserted = table + b"\xCC" * 64  # the signature, then "code" the signature never covered
f = bytearray(image[:inside] + inserted + image[inside:])
struct.pack_into("<II", f, dirs + 4 * 8, inside, len(inserted))
open("forged_b.exe", "wb").write(f)
open("trailing_b.exe", "wb").write(d + b"\0" * 8)
g = bytearray(image + b"\0" * 4 + table)
struct.pack_into("<II", g, dirs + 4 * 8, cert_at + 4, cert_size)
open("misaligned_b.exe", "wb").write(g)
# A large file: 32 MiB of zeros before the (correctly placed) table, so that checking it means
# hashing all of them (the signature no longer matches, which is only found at the end).
big = bytearray(image + b"\0" * (32 << 20) + table)
struct.pack_into("<II", big, dirs + 4 * 8, cert_at + (32 << 20), cert_size)
open("big_b.exe", "wb").write(big)
X

# The fingerprints the program computes: SHA-256 of the DER SubjectPublicKeyInfo.
fp() { openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum | cut -d' ' -f1; }
fp signer.crt > signer.fp
fp other.crt > other.fp
echo "signed update files in $out"
