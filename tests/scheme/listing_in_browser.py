#!/usr/bin/env python3
"""The dcef:// listing page in a real browser: a Windows helper writes the page of a small
fixture directory (template plus appended script lines), a loopback HTTP server serves it under
a path ending in "/", and headless Chromium dumps the DOM that start() and addRow() built.

usage: listing_in_browser.py <wine-run> <listing_page_writer.exe>
"""
import html.parser
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading


class Dom(html.parser.HTMLParser):
    """Collects the header, the title and the table rows of the dumped page."""

    def __init__(self):
        super().__init__()
        self.header = ""
        self.title = ""
        self.parent_text = ""
        self.rows = []  # each: {"class": tr class, "cells": [...], "link": {class, href, text}}
        self._stack = []
        self._row = None
        self._cell = None
        self._link = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self._stack.append((tag, a.get("id")))
        if tag == "tr":
            self._row = {"class": a.get("class", ""), "cells": [], "link": None}
        elif tag == "td" and self._row is not None:
            self._cell = ""
            self._row["cells"].append(None)
        elif tag == "a" and self._row is not None:
            self._link = {"class": a.get("class", ""), "href": a.get("href"), "text": ""}

    def handle_endtag(self, tag):
        while self._stack:
            t, _ = self._stack.pop()
            if t == tag:
                break
        if tag == "td" and self._row is not None:
            self._row["cells"][-1] = self._cell
            self._cell = None
        elif tag == "a" and self._row is not None:
            self._row["link"] = self._link
            self._link = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None

    def handle_data(self, data):
        ids = [i for _, i in self._stack]
        if "header" in ids:
            self.header += data
        if "title" in ids:
            self.title += data
        if "parentDirText" in ids:
            self.parent_text += data
        if self._cell is not None:
            self._cell += data
        if self._link is not None:
            self._link["text"] += data


def main():
    wine_run, writer = sys.argv[1], sys.argv[2]
    made = subprocess.run([wine_run, writer], capture_output=True, timeout=120)
    if made.returncode != 0:
        print("page writer failed:", made.returncode, made.stderr.decode(errors="replace"))
        return 1
    page = made.stdout
    location = None
    for line in made.stderr.decode("gbk", errors="replace").splitlines():
        if line.startswith("FIXTURE_PATH="):
            location = line[len("FIXTURE_PATH="):].strip()
    if not location:
        print("page writer did not name its fixture")
        return 1

    work = tempfile.mkdtemp(prefix="velmora-listing-browser-")
    server = None
    try:
        os.makedirs(os.path.join(work, "www", "fix"))
        with open(os.path.join(work, "www", "fix", "index.html"), "wb") as f:
            f.write(page)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=os.path.join(work, "www"), **k)

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/fix/" % server.server_address[1]

        chromium = shutil.which("chromium") or "/usr/bin/chromium"
        dumped = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
             "--no-first-run", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + os.path.join(work, "profile"), "--dump-dom", url],
            capture_output=True, timeout=120)
        if dumped.returncode != 0 or not dumped.stdout:
            print("chromium failed:", dumped.returncode, dumped.stderr.decode(errors="replace")[-2000:])
            return 1
        dom = Dom()
        dom.feed(dumped.stdout.decode("utf-8", errors="replace"))
    finally:
        if server:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    failures = []

    def check(label, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (label, got, want))

    check("header", dom.header.strip(), "Index of " + location)
    check("title", dom.title.strip(), "Index of " + location)
    check("hidden parent text", dom.parent_text.strip(), "[Parent directory]")
    if not dom.rows:
        failures.append("no table rows")
    else:
        check("heading row", (dom.rows[0]["class"], dom.rows[0]["cells"]), ("header", ["Name", "Size", "Last Modified"]))
    body = dom.rows[1:]
    # (link class, link text, href, size shown, date shown?)
    want = [
        ("icon up", "[Parent directory]", url + "..", "", False),
        ("icon dir", "sub dir/", url + "sub dir/", "", True),
        ("icon dir", "Zed/", url + "Zed/", "", True),
        ("icon file", "a.txt", url + "a.txt", "1.5 kB", True),
        ("icon file", "b.txt", url + "b.txt", "5 B", True),
        ("icon file", "noon.txt", url + "noon.txt", "0 B", True),
    ]
    check("row count", len(body), len(want))
    for row, (cls, text, href, size, dated) in zip(body, want):
        link = row["link"] or {}
        check(text + " link class", link.get("class"), cls)
        check(text + " link text", link.get("text"), text)
        check(text + " link target", link.get("href"), href)
        check(text + " cells", len(row["cells"]), 3)
        if len(row["cells"]) == 3:
            check(text + " size", row["cells"][1], size)
            check(text + " date shown", bool(row["cells"][2]), dated)
    noon = [r for r in body if r["link"] and r["link"]["text"] == "noon.txt"]
    if noon and "2024" not in noon[0]["cells"][2]:
        failures.append("noon.txt date: %r" % noon[0]["cells"][2])

    for f in failures:
        print("FAIL", f)
    print("checked %d rows, %d failures" % (len(body), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
