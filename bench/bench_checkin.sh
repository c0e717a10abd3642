#!/usr/bin/env bash
# Check-in round trip against curl, in the same run and against the same loopback service:
# builds checkin_bench.exe (x86_64, run under Wine), starts a Python service that answers the
# check-in, times N check-ins, then N curl POSTs of the same body, and prints the ratio; then
# the same over https, against the same service behind Python's TLS with a test CA made for
# the run (trusted in the benchmark's Wine prefix while it runs, and given to curl); then plain
# http through a proxy on loopback (Debian's tinyproxy), for the check-in and for curl alike.
#   bench/bench_checkin.sh [N]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-200}
build="$root/build/bench-checkin"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target checkin_bench velmora_trust_ca >/dev/null
"$root/scripts/wine-prefix" "$build/wineprefix" >/dev/null

port_file=$(mktemp)
python3 - "$port_file" <<'PY' &
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = b'{"status":0,"info":"","data":{"newver":"1.0","upgrade":false,"nowuse":true}}'
        # One write: a head and body in two segments would measure the peers' delayed ACKs.
        head = ("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % len(body)).encode()
        self.wfile.write(head + body)
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null; rm -f "$port_file"; "$root/scripts/wine-prefix" "$build/wineprefix" --stop' EXIT
while [ ! -s "$port_file" ]; do sleep 0.1; done
url="http://127.0.0.1:$(cat "$port_file")/admin/Public/appmakelogin"

body='{"apptype":"pc","appos":"win7","cpuid":"0000000000000000000000000000000000000000000000000000000000000000","appver":"1.0","logintime":"2026-12-06 20:05:33"}'
# One run: N check-ins, N curl POSTs (extra curl options after the URL), and the ratios. With
# BENCH_PROXY set, the check-ins go through that proxy (give curl the same with -x).
compare() {
  local label=$1 url=$2
  shift 2
  local ours curl_ms mean
  ours=$("$build/wine-run" "$build/tests/service/checkin_bench.exe" "$url" "$n" ${BENCH_PROXY:+"$BENCH_PROXY"} |
         tr -d '\r')
  echo "== $label"
  echo "$ours"
  curl_ms=$(for i in $(seq "$n"); do
    curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json;charset=utf-8' \
         --data-binary "$body" "$@" "$url"
  done | awk '{ s += $1 } END { printf "%.3f", s * 1000 / NR }')
  mean=$(echo "$ours" | awk '/checkin_mean_ms/ { print $2 }')
  echo "curl_mean_ms $curl_ms"
  # Starting a request pauses the main thread 10 ms by design (the POST runs meanwhile); the
  # goal allows for that pause:
  # check-in <= 1.2 x curl + 10 ms.
  awk -v a="$mean" -v b="$curl_ms" 'BEGIN {
    printf "ratio check-in / curl: %.2f\n", a / b
    printf "ratio (check-in - 10 ms pause) / curl: %.2f\n", (a - 10) / b
    goal = 1.2 * b + 10
    printf "goal 1.2 x curl + 10 ms = %.3f ms; check-in mean %.3f ms: %s\n", goal, a, (a <= goal ? "met" : "not met")
  }'
}
compare http "$url"

# https: a TLS front on its own port before the same kind of service, with a test CA.
pki=$(mktemp -d)
tls_port_file="$pki/port"
python3 - "$root/tests/wire_http/tls" "$pki" "$tls_port_file" <<'PY' &
import http.server, ssl, sys
sys.path.insert(0, sys.argv[1])
import tls_peer
pki = tls_peer.make_pki(sys.argv[2])
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = b'{"status":0,"info":"","data":{"newver":"1.0","upgrade":false,"nowuse":true}}'
        head = ("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % len(body)).encode()
        self.wfile.write(head + body)
    def log_message(self, *a): pass
class S(http.server.ThreadingHTTPServer):
    context = tls_peer.tls_context(*pki["good"])
    def get_request(self):
        sock, addr = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True), addr
    def shutdown_request(self, request):
        tls_peer.close_properly(request)
s = S(("127.0.0.1", 0), H)
open(sys.argv[3], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
tls_server=$!
trap 'kill $server $tls_server 2>/dev/null; [ -z "${thumb:-}" ] || "$build/wine-run" "$build/tests/wire_http/tls/velmora_trust_ca.exe" remove "$thumb"; rm -rf "$port_file" "$pki"; "$root/scripts/wine-prefix" "$build/wineprefix" --stop' EXIT
while [ ! -s "$tls_port_file" ]; do sleep 0.1; done
thumb=$("$build/wine-run" "$build/tests/wire_http/tls/velmora_trust_ca.exe" add "$pki/ca.der" | tr -d '\r' | tail -n 1)
compare https "https://127.0.0.1:$(cat "$tls_port_file")/admin/Public/appmakelogin" --cacert "$pki/ca.pem"

# Through a proxy: tinyproxy on loopback, in front of the same plain service.
proxy_dir=$(mktemp -d)
python3 - "$root/tests/wire_http" "$proxy_dir" <<'PY' &
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
import proxy_peer
proc, port = proxy_peer.start_proxy(sys.argv[2], "bench")
open(os.path.join(sys.argv[2], "port"), "w").write(str(port))
signal.signal(signal.SIGTERM, lambda *_: (proc.terminate(), sys.exit(0)))
proc.wait()
PY
proxy_keeper=$!
trap 'kill $server $tls_server $proxy_keeper 2>/dev/null; [ -z "${thumb:-}" ] || "$build/wine-run" "$build/tests/wire_http/tls/velmora_trust_ca.exe" remove "$thumb"; rm -rf "$port_file" "$pki" "$proxy_dir"; "$root/scripts/wine-prefix" "$build/wineprefix" --stop' EXIT
while [ ! -s "$proxy_dir/port" ]; do sleep 0.1; done
proxy="127.0.0.1:$(cat "$proxy_dir/port")"
BENCH_PROXY=$proxy compare "http through a proxy" "$url" -x "http://$proxy"
