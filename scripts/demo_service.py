#!/usr/bin/env python3
"""A local stand-in for the vendor service, for the demo: the home page (with a title, some
text, links, an iframe, and a second one with the dcef:// listing of the demo folder on drive
C:), a second page, the framed page, a small download, and the check-in endpoint, which
answers that all is well. Every request is logged to stderr."""
import http.server
import json
import sys

HOME = """<html><head><title>Velmora Studio</title></head><body>
<h1>Velmora Studio</h1>
<p>Welcome back. Your apps are listed below; open one to keep building.</p>
<p><a href="/apps">My apps</a> | <a href="/help">Help</a> | <a href="/report.csv">Download report</a></p>
<iframe src="/news"></iframe>
<p>Files on this computer: <a href="dcef://c/VelmoraDemo">the demo folder</a></p>
<iframe src="dcef://c/VelmoraDemo"></iframe>
<p>Signed in on this machine.</p>
</body></html>"""

PAGES = {
    "/": ("text/html; charset=utf-8", HOME),
    "/apps": ("text/html; charset=utf-8",
              "<html><head><title>My apps</title></head><body><h1>My apps</h1>"
              "<p>Shop front</p><p>Field survey</p><p><a href=\"/\">Home</a></p></body></html>"),
    "/help": ("text/html; charset=utf-8",
              "<html><head><title>Help</title></head><body><p>Ask us anything.</p>"
              "<p><a href=\"/\">Home</a></p></body></html>"),
    "/news": ("text/html; charset=utf-8",
              "<html><head><title>News</title></head><body><p>New templates this week.</p></body></html>"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        sys.stderr.write("service: " + (fmt % args) + "\n")
        sys.stderr.flush()

    def _send(self, status, ctype, body, extra=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/report.csv":
            self._send(200, "text/csv", "app,visits\nshop,12\nsurvey,7\n",
                       {"Content-Disposition": 'attachment; filename="report.csv"'})
        elif path in PAGES:
            ctype, body = PAGES[path]
            self._send(200, ctype, body)
        else:
            self._send(404, "text/html", "<html><body>not found</body></html>")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/admin/Public/appmakelogin":
            sys.stderr.write("service: check-in " + body.decode("utf-8", "replace") + "\n")
            answer = {"status": 0, "info": "", "data": {"newver": "1.0", "upgrade": False}}
            self._send(200, "application/json", json.dumps(answer))
        else:
            self._send(404, "text/html", "not found")


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 18080
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
