#!/usr/bin/env python3
"""Runs a test program against Python's http.server on a free loopback port.

Usage: py_peer.py COMMAND...   The port is handed over in VELMORA_HTTP_PEER_PORT; the exit
status is the command's. The server answers:
  POST /echo    200 with a JSON description of the request, with Content-Length
  POST /stream  200 without Content-Length: the body ends when the connection closes
  anything else 404 from http.server's own error page
"""
import json
import os
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path = self.path.split("?", 1)[0]
        if path == "/echo":
            answer = json.dumps({
                "path": self.path,
                "length": len(body),
                "type": self.headers.get("Content-Type"),
                "agent": self.headers.get("User-Agent"),
                "host": self.headers.get("Host"),
                "body": body.decode("utf-8"),
            }, sort_keys=True, ensure_ascii=False).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
        elif path == "/stream":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(b"line1\nline2\n")
        else:
            self.send_error(404)

    def log_message(self, format, *args):
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    env = dict(os.environ, VELMORA_HTTP_PEER_PORT=str(server.server_address[1]))
    try:
        return subprocess.call(sys.argv[1:], env=env, timeout=240)
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
