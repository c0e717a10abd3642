#!/usr/bin/env python3
"""Loopback HTTP proxies (Debian's tinyproxy) for the tests that go through a proxy.

As a program:  proxy_peer.py -- COMMAND...
  starts the proxies below on 127.0.0.1, runs COMMAND with their ports in VELMORA_PROXIES
  ("name=port,...", plus "out=ADDRESS") and stops them whatever happens. The exit status is
  COMMAND's.

Proxies:
  open   forwards every request from loopback (plain http in absolute form, https through
         CONNECT to any port); its own connections come from OUT_ADDRESS, so a service that
         accepts only that address is reached through it and never directly, and the requests
         it passes on carry its Via line
  login  the same, but wants a login first: 407 to every request without one

The module's start_proxy also serves the benchmark.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

OUT_ADDRESS = "127.0.0.9"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_proxy(folder, name, extra=()):
    """Starts tinyproxy in the foreground on a free loopback port; returns (process, port)."""
    port = free_port()
    conf = os.path.join(folder, name + ".conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "Port %d" % port,
            "Listen 127.0.0.1",
            "Bind " + OUT_ADDRESS,
            "Timeout 60",
            "MaxClients 50",
            "Allow 127.0.0.1",
            "LogLevel Connect",
            *extra,
        ]) + "\n")
    log = open(os.path.join(folder, name + ".log"), "w")
    proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                raise RuntimeError("tinyproxy did not start: see " + log.name)
            time.sleep(0.05)


def main(argv):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    command = argv[argv.index("--") + 1:]
    folder = tempfile.mkdtemp(prefix="velmora-proxy-")
    procs = []
    try:
        ports = {}
        for name, extra in (("open", ()), ("login", ("BasicAuth velmora-test not-a-real-login",))):
            proc, ports[name] = start_proxy(folder, name, extra)
            procs.append(proc)
        env = dict(os.environ, VELMORA_PROXIES=",".join(
            ["%s=%d" % item for item in ports.items()] + ["out=" + OUT_ADDRESS]))
        return subprocess.call(command, env=env, timeout=1500)
    finally:
        for proc in procs:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        if os.environ.get("VELMORA_KEEP_PROXY_LOGS"):
            print("proxy logs in", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
