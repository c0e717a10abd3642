#!/usr/bin/env bash
# Test fixture: a private CA with a code-signing certificate (its key encrypted, the password in
# a file), and three releases made with scripts/release into OUT_DIR:
#   old/       1.0.0.0, signed, with the stand-in engine
#   new/       1.1.0.0, signed, with the stand-in engine (the upgrade and the self-update)
#   unsigned/  1.1.0.0, unsigned, with an engine folder of several files and a sub-folder
#   make_releases.sh OUT_DIR SERVICE_URL BUILD_DIR
set -eu
out=$1 service_url=$2 build=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out/keys"
cd "$out/keys"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }

cat > signer.ext <<'E'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
E
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/CN=Velmora Release Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
# The password is made here and only ever travels in this file.
(umask 077 && openssl rand -hex 16 > signer.pass)
quiet openssl req -newkey rsa:2048 -passout file:signer.pass -keyout signer.key -out signer.csr \
  -subj "/CN=Velmora Release Test Signer"
quiet openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out signer.crt \
  -days 30 -extfile signer.ext
cat signer.crt ca.crt > signer-chain.pem
rm -f ca.key signer.csr

export VELMORA_SERVICE_URL=$service_url VELMORA_RELEASE_BUILD=$build
unset VELMORA_UPDATE_SIGNER_KEYS VELMORA_ENGINE_DIR VELMORA_TIMESTAMP_URL
signing=(VELMORA_SIGN_CERT="$out/keys/signer-chain.pem" VELMORA_SIGN_KEY="$out/keys/signer.key"
         VELMORA_SIGN_PASSWORD_FILE="$out/keys/signer.pass")
env "${signing[@]}" VELMORA_DIST="$out/old" "$root/scripts/release" 1.0.0.0
env "${signing[@]}" VELMORA_DIST="$out/new" "$root/scripts/release" 1.1

# An engine folder as the real engine comes: several files and a sub-folder.
engine=$out/engine
mkdir -p "$engine/locales"
cp "$out/new/Velmora/libcef.dll" "$engine/"
printf 'resources' > "$engine/resources.pak"
printf 'english' > "$engine/locales/en-US.pak"
printf 'chinese' > "$engine/locales/zh-CN.pak"
env VELMORA_DIST="$out/unsigned" VELMORA_ENGINE_DIR="$engine" "$root/scripts/release" 1.1.0.0 2>"$out/unsigned.err"
echo "releases in $out"
