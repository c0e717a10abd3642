#!/usr/bin/env bash
# Test fixture: a private CA with a code-signing certificate, an unrelated signing key, and
# the update files the update tests serve, written into the given directory.
#   make_signed.sh OUT_DIR PAYLOAD_A.exe PAYLOAD_B.exe
set -eu
out=$1 a=$2 b=$3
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

# A copy of good_b.exe with one byte of its code changed after signing, and one whose
# header claims another processor.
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
X

# The fingerprints the program computes: SHA-256 of the DER SubjectPublicKeyInfo.
fp() { openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum | cut -d' ' -f1; }
fp signer.crt > signer.fp
fp other.crt > other.fp
echo "signed update files in $out"
