#!/usr/bin/env bash
# scripts/release turned away on bad input: each case stops with a message that names the
# fault, builds nothing and leaves no dist/ (nor a half-made one beside it); an earlier dist/
# stays as it was.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
q() { "$@" >/dev/null 2>&1; }
# A certificate with its encrypted key, another key, and an engine folder without the engine.
printf 'right-password\n' > pass.txt
printf 'wrong-password\n' > wrong.txt
q openssl req -x509 -newkey rsa:2048 -passout file:pass.txt -keyout enc.key -out cert.pem -days 2 \
  -subj "/CN=Input Test" -addext "extendedKeyUsage=codeSigning"
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key
printf 'not a certificate\n' > garbage.pem
mkdir -p no-engine && printf 'x' > no-engine/readme.txt
mkdir -p engine && printf 'x' > engine/libcef.dll

sign="VELMORA_SIGN_CERT=$tmp/cert.pem VELMORA_SIGN_KEY=$tmp/enc.key VELMORA_SIGN_PASSWORD_FILE=$tmp/pass.txt"
url=VELMORA_SERVICE_URL=https://service.example.com
# label | environment | version | what the message must say
cases=(
  "version with letters|$url|1.2b|not numeric"
  "version with five numbers|$url|1.2.3.4.5|not numeric"
  "empty version|$url||not numeric"
  "version out of range|$url|1.256.0|at most 255"
  "no service URL||1.0|VELMORA_SERVICE_URL is not set"
  "service URL with a path|VELMORA_SERVICE_URL=https://h.example.com/x/|1.0|not a base URL"
  "bad signer key list|$url VELMORA_UPDATE_SIGNER_KEYS=abc|1.0|fingerprints"
  "plain http to another host|VELMORA_SERVICE_URL=http://service.example.com|1.0|VELMORA_ALLOW_PLAIN_HTTP=1"
  "plain http, opt-in not 1|VELMORA_SERVICE_URL=http://10.0.0.5:8080 VELMORA_ALLOW_PLAIN_HTTP=yes|1.0|is plain http"
  "plain http to a name that only starts like loopback|VELMORA_SERVICE_URL=http://127.0.0.1.example.com|1.0|is plain http"
  "plain http with the opt-in gets past the URL|VELMORA_SERVICE_URL=http://service.example.com VELMORA_ALLOW_PLAIN_HTTP=1 VELMORA_UPDATE_SIGNER_KEYS=abc|1.0|fingerprints"
  "plain http on loopback gets past the URL|VELMORA_SERVICE_URL=http://127.0.0.1:8080 VELMORA_UPDATE_SIGNER_KEYS=abc|1.0|fingerprints"
  "plain http to localhost gets past the URL|VELMORA_SERVICE_URL=http://localhost VELMORA_UPDATE_SIGNER_KEYS=abc|1.0|fingerprints"
  "missing engine folder|$url VELMORA_ENGINE_DIR=$tmp/nowhere|1.0|is not a folder"
  "engine folder without the engine|$url VELMORA_ENGINE_DIR=$tmp/no-engine|1.0|holds no libcef.dll"
  "missing certificate file|$url VELMORA_SIGN_CERT=$tmp/none.pem VELMORA_SIGN_KEY=$tmp/enc.key VELMORA_SIGN_PASSWORD_FILE=$tmp/pass.txt|1.0|cannot be read"
  "certificate that is no certificate|$url VELMORA_SIGN_CERT=$tmp/garbage.pem VELMORA_SIGN_KEY=$tmp/enc.key VELMORA_SIGN_PASSWORD_FILE=$tmp/pass.txt|1.0|not a PEM certificate"
  "key without certificate|$url VELMORA_SIGN_KEY=$tmp/enc.key|1.0|VELMORA_SIGN_CERT is not"
  "wrong password|$url VELMORA_SIGN_CERT=$tmp/cert.pem VELMORA_SIGN_KEY=$tmp/enc.key VELMORA_SIGN_PASSWORD_FILE=$tmp/wrong.txt|1.0|wrong password"
  "encrypted key without password|$url VELMORA_SIGN_CERT=$tmp/cert.pem VELMORA_SIGN_KEY=$tmp/enc.key|1.0|is encrypted"
  "missing password file|$url $sign VELMORA_SIGN_PASSWORD_FILE=$tmp/none.txt|1.0|cannot be read"
  "key of another certificate|$url VELMORA_SIGN_CERT=$tmp/cert.pem VELMORA_SIGN_KEY=$tmp/other.key|1.0|does not belong"
)
passed=0 failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r label envs version expect <<<"$c"
  dist=$tmp/out/dist build=$tmp/out/build
  rm -rf "$tmp/out"; mkdir -p "$tmp/out"
  # shellcheck disable=SC2086
  env -i PATH="$PATH" HOME="$HOME" VELMORA_DIST="$dist" VELMORA_RELEASE_BUILD="$build" $envs \
    "$root/scripts/release" "$version" >"$tmp/stdout" 2>"$tmp/stderr"
  rc=$?
  why=""
  [ $rc -ne 0 ] || why="exit status 0"
  grep -q -- "$expect" "$tmp/stderr" || why="$why; message lacks '$expect'"
  [ ! -e "$dist" ] || why="$why; dist/ was made"
  [ ! -e "$build" ] || why="$why; a build was started"
  [ -z "$(ls -A "$tmp/out")" ] || why="$why; left behind: $(ls -A "$tmp/out")"
  ! grep -q -e 'right-password' -e 'wrong-password' -e 'PRIVATE KEY' "$tmp/stdout" "$tmp/stderr" || why="$why; a secret was printed"
  if [ -z "$why" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $label:$why"; sed 's/^/  | /' "$tmp/stderr"; fi
done

# An earlier release stays whole when a new one is turned away.
mkdir -p "$tmp/keep/dist/Velmora" && printf 'earlier' > "$tmp/keep/dist/Velmora/Velmora.exe"
env -i PATH="$PATH" HOME="$HOME" VELMORA_DIST="$tmp/keep/dist" VELMORA_RELEASE_BUILD="$tmp/keep/build" \
  VELMORA_SERVICE_URL=https://service.example.com "$root/scripts/release" x.y >/dev/null 2>&1
if [ "$(cat "$tmp/keep/dist/Velmora/Velmora.exe")" = earlier ] && [ "$(ls -A "$tmp/keep")" = dist ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAILED: an earlier dist/ was changed"
fi
echo "$passed passed, $failed failed"
[ $failed = 0 ]
