#!/usr/bin/env python3
"""Loopback TLS peers for the https tests, with a test CA made at test time.

As a program:  tls_peer.py [--front HOST:PORT:BACKEND] EMULATOR TRUST_EXE -- COMMAND...
  makes the test CA and its certificates in a temporary folder, trusts the CA in the Wine
  prefix of EMULATOR (through TRUST_EXE, a Windows program), starts the peers below, runs
  COMMAND with the peers' ports in VELMORA_TLS_PEERS ("name=port,..."), and takes the trust back
  whatever happens. The exit status is COMMAND's, or 1 when a plain peer saw the request in the
  clear.

With --front, a TLS front also listens on HOST:PORT and hands each request to the plain HTTP
service on 127.0.0.1:BACKEND, passing its answer back (one request per connection). The
certificate it shows is named, per connection, by the file in VELMORA_TLS_FRONT_CONTROL (a
peer name below: good, expired, wronghost or selfsign; good when the file is empty or missing),
and each connection adds that name as a line to the file named like it with ".log" added.

Peers (all on 127.0.0.1):
  good      the CA's certificate for 127.0.0.1 and localhost: answers 200 with the exact request
            bytes as its body (Content-Length), then closes the session properly
  expired   the same names, but the certificate's time is over
  wronghost a certificate for wrong.example only
  selfsign  a self-signed certificate for 127.0.0.1 (not from the CA)
  old       the good certificate, but TLS 1.1 at most
  revoked   a certificate of the CA that names a revocation list served on loopback (by this
            script), in which the CA has listed it as revoked
  crlok     the same kind of certificate, not in the list
  crloffline a certificate whose revocation list is on a port where nobody listens
  crlstall  a certificate whose revocation list's server takes the request and never answers
  midbody   good certificate; announces 1000 bytes of body, sends 100 and drops the connection
  huge      good certificate; announces 2 GiB of body and sends until the client goes
  stall     plain TCP: takes the client's hello and never answers
  garbage   plain TCP: answers the hello with an HTTP answer in the clear, then waits for the
            client to go

The module's functions also serve the end-to-end tests and the benchmark.
"""
import os
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

CA_CONF = """
[ca]
default_ca = test_ca
[test_ca]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
crlnumber = {dir}/crlnumber
default_crl_days = 7
default_md = sha256
policy = any_policy
unique_subject = no
copy_extensions = none
[any_policy]
commonName = supplied
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca_ext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf_local]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:127.0.0.1, DNS:localhost, DNS:127.0.0.2, IP:127.0.0.1, IP:127.0.0.2
authorityKeyIdentifier = keyid
[leaf_wrong]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong.example
authorityKeyIdentifier = keyid
[self_local]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:127.0.0.1, DNS:localhost, IP:127.0.0.1
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


CRL_LEAF = """
[leaf_crl_{name}]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:127.0.0.1, DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:{url}
"""


def make_pki(folder, crl_urls=None):
    """Makes the CA and the leaf certificates in folder; returns {name: (cert.pem, key.pem)}
    and the CA's certificate as DER under "ca.der". With crl_urls ({leaf name: URL}), also
    leaves that name those URLs as their revocation list; "revoked" is listed as revoked in
    the CA's list, written as DER to "ca.crl" in folder."""
    crl_urls = crl_urls or {}
    os.makedirs(os.path.join(folder, "issued"), exist_ok=True)
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("%016X\n" % int.from_bytes(os.urandom(8), "big"))
    with open(os.path.join(folder, "crlnumber"), "w") as f:
        f.write("01\n")
    conf = os.path.join(folder, "ca.cnf")
    with open(conf, "w") as f:
        f.write(CA_CONF.format(dir=folder))
        for name, url in crl_urls.items():
            f.write(CRL_LEAF.format(name=name, url=url))
    _openssl("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
             "-out", "ca.pem", "-days", "30", "-subj", "/CN=Velmora Test CA " + os.urandom(4).hex(),
             "-config", conf, "-extensions", "ca_ext", cwd=folder)
    _openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=folder)
    now = time.gmtime()
    soon = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() - 3600))
    later = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 20 * 86400))
    past_from = "%04d0101000000Z" % (now.tm_year - 2)
    past_to = "%04d0101000000Z" % (now.tm_year - 1)
    leaves = {
        "good": ("leaf_local", soon, later),
        "expired": ("leaf_local", past_from, past_to),
        "wronghost": ("leaf_wrong", soon, later),
    }
    for name in crl_urls:
        leaves[name] = ("leaf_crl_" + name, soon, later)
    out = {}
    for name, (ext, start, end) in leaves.items():
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                 "-out", name + ".csr", "-subj", "/CN=" + name, "-config", conf, cwd=folder)
        _openssl("ca", "-batch", "-config", conf, "-cert", "ca.pem", "-keyfile", "ca.key",
                 "-in", name + ".csr", "-out", name + ".pem", "-startdate", start, "-enddate", end,
                 "-extfile", conf, "-extensions", ext, "-notext", cwd=folder)
        out[name] = (os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
    _openssl("req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "selfsign.key",
             "-out", "selfsign.pem", "-days", "30", "-subj", "/CN=127.0.0.1", "-config", conf,
             "-extensions", "self_local", cwd=folder)
    out["selfsign"] = (os.path.join(folder, "selfsign.pem"), os.path.join(folder, "selfsign.key"))
    out["ca.der"] = os.path.join(folder, "ca.der")
    out["ca.pem"] = os.path.join(folder, "ca.pem")
    if crl_urls:
        if "revoked" in crl_urls:
            _openssl("ca", "-batch", "-config", conf, "-cert", "ca.pem", "-keyfile", "ca.key",
                     "-revoke", "revoked.pem", "-crl_reason", "keyCompromise", cwd=folder)
        _openssl("ca", "-batch", "-config", conf, "-cert", "ca.pem", "-keyfile", "ca.key",
                 "-gencrl", "-out", "ca.crl.pem", cwd=folder)
        _openssl("crl", "-in", "ca.crl.pem", "-outform", "DER", "-out", "ca.crl", cwd=folder)
        out["ca.crl"] = os.path.join(folder, "ca.crl")
    return out


def read_request(conn, limit=1 << 20):
    """Reads one HTTP request (head and Content-Length body); returns its bytes ("" on EOF)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return data
        data += piece
        if len(data) > limit:
            return data
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while len(body) < length:
        piece = conn.recv(65536)
        if not piece:
            break
        body += piece
    return head + b"\r\n\r\n" + body


def echo_answer(request):
    """The good peer's answer: the request's exact bytes as the body."""
    return (b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n"
            % len(request)) + request


class Peer(socketserver.ThreadingTCPServer):
    """A loopback server; with a context, every connection is TLS. handle(conn) answers."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handle, context=None, port=0):
        self.handle_conn = handle
        self.context = context
        self.clear_requests = []  # what plain peers received, to find a request sent in the clear
        super().__init__(("127.0.0.1", port), _Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(60)
        try:
            if self.server.context is not None:
                sock = self.server.context.wrap_socket(sock, server_side=True)
            self.server.handle_conn(self.server, sock)
        except (OSError, ssl.SSLError):
            pass


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


def old_tls_context(cert, key):
    """A server that speaks nothing newer than TLS 1.1."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.load_cert_chain(cert, key)
    return ctx


def close_properly(conn):
    try:
        conn = conn.unwrap()
    except (OSError, ssl.SSLError, ValueError):
        pass
    conn.close()


def serve_echo(server, conn):
    request = read_request(conn)
    if request:
        conn.sendall(echo_answer(request))
    close_properly(conn)


def serve_midbody(server, conn):
    read_request(conn)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"m" * 100)
    time.sleep(0.2)
    conn.close()


def serve_huge(server, conn):
    read_request(conn)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n")
    block = b"b" * 65536
    sent = 0
    start = time.monotonic()
    while sent < (64 << 20) and time.monotonic() - start < 60:
        conn.sendall(block)
        sent += len(block)
    conn.close()


def serve_stall(server, conn):
    first = conn.recv(65536)
    server.clear_requests.append(first)
    conn.settimeout(60)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    conn.close()


def serve_garbage(server, conn):
    first = conn.recv(65536)
    server.clear_requests.append(first)
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
    conn.settimeout(10)
    try:
        server.clear_requests.append(conn.recv(65536))
    except OSError:
        pass
    conn.close()


class CrlServer(socketserver.ThreadingTCPServer):
    """Serves the CA's revocation list (the file set later as .crl) over plain HTTP on loopback,
    counting its requests; a second instance that never answers plays a stalled list server."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, stall=False):
        self.crl = None
        self.stall = stall
        self.requests = 0
        super().__init__(("127.0.0.1", 0), _CrlHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]


class _CrlHandler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(60)
        try:
            read_request(conn)
            self.server.requests += 1
            if self.server.stall:
                time.sleep(45)
                return
            with open(self.server.crl, "rb") as f:
                body = f.read()
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body) + body)
        except OSError:
            pass
        conn.close()


def crl_setup():
    """The revocation list's servers and the URLs the CRL leaves name: (servers, urls)."""
    servers = {"list": CrlServer(), "stall": CrlServer(stall=True)}
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        nobody = s.getsockname()[1]  # closed again: nobody listens there
    # A path of its own for every run: the system keeps fetched lists in its URL cache, and a
    # list of an earlier run's CA must never be taken for this one's.
    base = "http://127.0.0.1:%d/ca-" + os.urandom(6).hex() + ".crl"
    urls = {
        "revoked": base % servers["list"].port,
        "crlok": base % servers["list"].port,
        "crloffline": base % nobody,
        "crlstall": base % servers["stall"].port,
    }
    return servers, urls


def start_peers(pki):
    good = tls_context(*pki["good"])
    crl = {name: Peer(serve_echo, tls_context(*pki[name]))
           for name in ("revoked", "crlok", "crloffline", "crlstall") if name in pki}
    return {
        **crl,
        "good": Peer(serve_echo, good),
        "expired": Peer(serve_echo, tls_context(*pki["expired"])),
        "wronghost": Peer(serve_echo, tls_context(*pki["wronghost"])),
        "selfsign": Peer(serve_echo, tls_context(*pki["selfsign"])),
        "old": Peer(serve_echo, old_tls_context(*pki["good"])),
        "midbody": Peer(serve_midbody, good),
        "huge": Peer(serve_huge, good),
        "stall": Peer(serve_stall),
        "garbage": Peer(serve_garbage),
    }


class Front(Peer):
    """The TLS front of a plain HTTP service (see --front)."""

    def __init__(self, host, port, backend, pki, control):
        self.contexts = {n: tls_context(*pki[n]) for n in ("good", "expired", "wronghost", "selfsign")}
        self.backend = backend
        self.control = control
        self.context = None
        self.clear_requests = []
        socketserver.ThreadingTCPServer.__init__(self, (host, port), _FrontHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def current(self):
        """The context to show now; the connection is noted in the control file's ".log"."""
        try:
            with open(self.control) as f:
                name = f.read().strip()
        except OSError:
            name = ""
        name = name if name in self.contexts else "good"
        with open(self.control + ".log", "a") as log:
            log.write(name + "\n")
        return self.contexts[name]

    def serve(self, conn):
        request = read_request(conn)
        if not request:
            conn.close()
            return
        with socket.create_connection(("127.0.0.1", self.backend), timeout=60) as back:
            back.sendall(request)
            while True:
                piece = back.recv(65536)
                if not piece:
                    break
                conn.sendall(piece)
        close_properly(conn)


class _FrontHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(60)
        try:
            sock = self.server.current().wrap_socket(sock, server_side=True)
            self.server.serve(sock)
        except (OSError, ssl.SSLError):
            pass


class Trust:
    """Trusts the CA in the emulator's Wine prefix while it lives (a with-block)."""

    def __init__(self, emulator, trust_exe, ca_der):
        self.emulator, self.trust_exe, self.ca_der = emulator, trust_exe, ca_der
        self.thumbprint = None

    def __enter__(self):
        out = subprocess.run([*self.emulator, self.trust_exe, "add", self.ca_der], check=True,
                             stdout=subprocess.PIPE, timeout=600).stdout.decode().strip()
        self.thumbprint = out.splitlines()[-1].strip()
        return self

    def __exit__(self, *exc):
        if self.thumbprint:
            subprocess.run([*self.emulator, self.trust_exe, "remove", self.thumbprint],
                           timeout=600)


def main(argv):
    # A run that is stopped still takes the trust back (the with-block below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    front = None
    if argv and argv[0] == "--front":
        host, port, backend = argv[1].rsplit(":", 2)
        front = (host, int(port), int(backend))
        argv = argv[2:]
    split = argv.index("--")
    emulator = [a for a in argv[:split - 1] if a]
    trust_exe = argv[split - 1]
    command = argv[split + 1:]
    folder = tempfile.mkdtemp(prefix="velmora-tls-")
    try:
        crl_servers, crl_urls = crl_setup()
        pki = make_pki(folder, crl_urls)
        for server in crl_servers.values():
            server.crl = pki["ca.crl"]
        peers = start_peers(pki)
        control = os.path.join(folder, "front-certificate")
        env = dict(os.environ, VELMORA_TLS_FRONT_CONTROL=control,
                   VELMORA_TLS_PEERS=",".join("%s=%d" % (n, p.port) for n, p in peers.items()))
        if front:
            peers["front"] = Front(front[0], front[1], front[2], pki, control)
        with Trust(emulator, trust_exe, pki["ca.der"]):
            status = subprocess.call(command, env=env, timeout=1500)
        for name in ("stall", "garbage"):
            for seen in peers[name].clear_requests:
                if b"POST" in seen or b"appmakelogin" in seen:
                    print("tls_peer: the %s peer saw the request in the clear" % name)
                    status = status or 1
        for p in [*peers.values(), *crl_servers.values()]:
            p.shutdown()
        return status
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
