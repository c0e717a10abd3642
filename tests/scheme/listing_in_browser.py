#!/usr/bin/env python3
"""The dcef:// listing page in a real browser: a Windows helper writes pages (template plus
appended script lines) for a small fixture directory, for a hostile location and for hostile
names, a loopback HTTP server serves each under a path ending in "/", and headless Chromium
dumps the DOM that start() and addRow() built. Every text must arrive as text, no injected
script may run, and every link, decoded by the program's own URL mapping, must open exactly
the entry it stands for.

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
import urllib.parse


class Dom(html.parser.HTMLParser):
    """Collects the header, the title and the table rows of the dumped page."""

    def __init__(self):
        super().__init__()
        self.header = ""
        self.title = ""
        self.parent_text = ""
        self.html_attrs = {}
        self.h1 = ""
        self.tags = set()
        self.rows = []  # each: {"class": tr class, "cells": [...], "link": {class, href, text}}
        self._stack = []
        self._row = None
        self._cell = None
        self._link = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.add(tag)
        if tag == "html":
            self.html_attrs = a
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
        if any(t == "h1" for t, _ in self._stack):
            self.h1 += data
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



class Writer:
    """The page writer under Wine: pages and names first, then links resolved one by one."""

    def __init__(self, wine_run, exe):
        self.proc = subprocess.Popen([wine_run, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        # Every wait on the writer is bounded: a hung helper is killed, which ends the reads.
        self.watchdog = threading.Timer(240, self.proc.kill)
        self.watchdog.start()
        self.names, self.pages = {}, {}
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("page writer ended early: %r" % self.proc.stderr.read()[-2000:])
            word = line.split()
            if word[0] == b"READY":
                break
            if word[0] == b"NAME":
                self.names[word[1].decode()] = bytes.fromhex(word[2].decode()).decode("utf-8") if word[2] != b"-" else ""
            elif word[0] == b"PAGE":
                size = int(word[2])
                data = self.proc.stdout.read(size)
                if len(data) != size:
                    raise RuntimeError("short page from the writer")
                self.pages[word[1].decode()] = data

    def resolve(self, links):
        out, _ = self.proc.communicate(("".join(l + "\n" for l in links)).encode("ascii"), timeout=120)
        self.watchdog.cancel()
        answers = []
        for line in out.decode("ascii").splitlines():
            _, status, path, body = line.split(" ")
            unhex = lambda h: b"" if h == "-" else bytes.fromhex(h)
            answers.append((int(status), unhex(path).decode("utf-8"), unhex(body)))
        return answers

    def close(self):
        self.watchdog.cancel()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def dump_pages(pages):
    """Serves each page as /<key>/ on loopback and returns {key: (url, Dom)}."""
    work = tempfile.mkdtemp(prefix="velmora-listing-browser-")
    server = None
    try:
        for key, page in pages.items():
            os.makedirs(os.path.join(work, "www", key))
            with open(os.path.join(work, "www", key, "index.html"), "wb") as f:
                f.write(page)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=os.path.join(work, "www"), **k)

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        chromium = shutil.which("chromium") or "/usr/bin/chromium"
        doms = {}
        for key in pages:
            url = "http://127.0.0.1:%d/%s/" % (server.server_address[1], key)
            dumped = subprocess.run(
                [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--no-first-run", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + os.path.join(work, "profile"), "--dump-dom", url],
                capture_output=True, timeout=120)
            if dumped.returncode != 0 or not dumped.stdout:
                raise RuntimeError("chromium failed: %d %s" % (dumped.returncode,
                                                               dumped.stderr.decode(errors="replace")[-2000:]))
            dom = Dom()
            dom.feed(dumped.stdout.decode("utf-8", errors="replace"))
            doms[key] = (url, dom)
        return doms
    finally:
        if server:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def link_of(name):
    """The link the listing should carry: the name's UTF-8, percent-encoded but for A-Z a-z 0-9 -._~"""
    return urllib.parse.quote(name.encode("utf-8"), safe="-._~")


def main():
    wine_run, exe = sys.argv[1], sys.argv[2]
    writer = Writer(wine_run, exe)
    try:
        doms = dump_pages(writer.pages)

        failures = []

        def check(label, got, want):
            if got != want:
                failures.append("%s: got %r, want %r" % (label, got, want))

        def check_page(key, location):
            url, dom = doms[key]
            check(key + " header", dom.header.strip(), "Index of " + location)
            check(key + " title", dom.title.strip(), "Index of " + location)
            check(key + " injected script ran", "data-pwned" in dom.html_attrs, False)
            check(key + " hidden parent text", dom.parent_text.strip(), "[Parent directory]")
            if not dom.rows:
                failures.append(key + ": no table rows")
                return url, []
            check(key + " heading row", (dom.rows[0]["class"], dom.rows[0]["cells"]),
                  ("header", ["Name", "Size", "Last Modified"]))
            return url, dom.rows[1:]

        # The fixture directory. Its own name and a sub-directory's carry ' & ; # % + $&.
        location = writer.names["location"]
        url, body = check_page("listing", location)
        contents = {"a.txt": b"x" * 64, "b.txt": b"12345", "noon.txt": b""}
        for name in ["a+b.txt", "c#d.txt", "100%.txt", "e&f;g.txt", "sp ace.txt", "\u4e2d\u6587.txt"]:
            contents[name] = b"file:" + name.encode("gbk")
        # Names the code page cannot carry or carries wrongly (a look-alike, Thai, Arabic, an emoji,
        # a long CJK name), each holding "file:" and its UTF-8. Where such names fall among the
        # others depends on the code page's stand-ins for them, so only their rows are checked.
        wide = [v for k, v in sorted(writer.names.items()) if k.startswith("wide")]
        for name in wide:
            contents[name] = b"file:" + name.encode("utf-8")
        # (name, is a directory, size shown); directories first, then the upper-cased byte order
        want = [
            ("..", True, ""), ("q'-x-'&amp;;", True, ""), ("sub dir", True, ""), ("Zed", True, ""),
            ("\u904b", True, ""),
            ("100%.txt", False, "13 B"), ("a+b.txt", False, "12 B"), ("a.txt", False, "1.5 kB"),
            ("b.txt", False, "5 B"), ("c#d.txt", False, "12 B"), ("e&f;g.txt", False, "14 B"),
            ("noon.txt", False, "0 B"), ("sp ace.txt", False, "15 B"), ("\u4e2d\u6587.txt", False, "13 B"),
        ]
        check("wide names", len(wide), 5)
        if not any(ord(ch) > 0xFFFF for name in wide for ch in name):
            failures.append("no name beyond U+FFFF among %r" % wide)
        every = want + [(name, False, "%d B" % len(contents[name])) for name in wide]
        check("row count", len(body), len(every))

        def text_of(row):
            return (row["link"] or {}).get("text")

        def shown(name, isdir):
            return "[Parent directory]" if name == ".." else name + "/" if isdir else name

        wanted_texts = [shown(n, d) for n, d, _ in want]
        check("order", [text_of(r) for r in body if text_of(r) in wanted_texts], wanted_texts)
        kinds = [(r["link"] or {}).get("class") == "icon file" for r in body]
        check("directories first", kinds, sorted(kinds))
        links = []
        for name, isdir, size in every:
            rows = [r for r in body if text_of(r) == shown(name, isdir)]
            if len(rows) != 1:
                failures.append("%r: %d rows" % (name, len(rows)))
                continue
            row = rows[0]
            link = row["link"] or {}
            if name == "..":
                check(".. link", (link.get("class"), link.get("text"), link.get("href")),
                      ("icon up", "[Parent directory]", url + ".."))
                continue
            check(name + " link class", link.get("class"), "icon dir" if isdir else "icon file")
            check(name + " link target", link.get("href"), url + link_of(name) + ("/" if isdir else ""))
            check(name + " cells", len(row["cells"]), 3)
            if len(row["cells"]) == 3:
                check(name + " size", row["cells"][1], size)
                check(name + " date shown", bool(row["cells"][2]), True)
            href = link.get("href") or ""
            if href.startswith(url):
                links.append((name, isdir, href[len(url):]))
        noon = [r for r in body if r["link"] and r["link"]["text"] == "noon.txt"]
        if noon and "2024" not in noon[0]["cells"][2]:
            failures.append("noon.txt date: %r" % noon[0]["cells"][2])

        # A location that would end the start() script: shown as text, nothing injected runs.
        check_page("hostile", writer.names["hostile"])
        if "</script>" not in writer.names["hostile"]:
            failures.append("hostile location lost its markup: %r" % writer.names["hostile"])

        # The not-found page: the path is its heading's text, and makes no element of its own.
        _, dom = doms["missing"]
        check("not-found heading", dom.h1, writer.names["missing"])
        check("not-found elements", sorted(dom.tags), ["body", "h1", "h2", "head", "html", "meta"])
        check("not-found injected script ran", "data-pwned" in dom.html_attrs, False)

        # Names no Windows directory holds: each row shows the name exactly, links are encoded.
        url, body = check_page("synthetic", writer.names["synthetic"])
        rows = [v for k, v in sorted(writer.names.items()) if k.startswith("row")]
        check("synthetic row count", len(body), len(rows))
        for row, name in zip(body, rows):
            link = row["link"] or {}
            check("synthetic %r text" % name, link.get("text"), name)
            check("synthetic %r target" % name, link.get("href"), url + link_of(name))

        # Each link of the real listing, through the program's own URL mapping, opens exactly
        # the entry it stands for.
        answers = writer.resolve([l for _, _, l in links])
        check("resolved links", len(answers), len(links))
        for (name, isdir, l), (status, path, data) in zip(links, answers):
            check(name + " resolved status", status, 200)
            check(name + " resolved path", path, location + name + ("\\" if isdir else ""))
            if not isdir:
                check(name + " resolved body", data, contents[name][:64])
        check("every link resolved", sorted(n for n, _, _ in links), sorted(n for n, _, _ in every if n != ".."))
    finally:
        writer.close()

    for f in failures:
        print("FAIL", f)
    print("checked %d links, %d failures" % (len(links), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
