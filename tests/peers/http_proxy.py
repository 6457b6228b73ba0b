#!/usr/bin/python3
"""A forward HTTP proxy with Basic authentication, for the web request tests.

Prints "PORT <n>" once it listens on 127.0.0.1, then for every request it
receives from a client:
  PROXY <hex head>          the request head as it arrived
It answers 407 (with a Basic challenge) unless the request carries
"Proxy-Authorization: Basic base64(user:password)"; without --user it asks
for no credentials. It serves absolute-form
requests (forwarded without the proxy headers, one per connection) and
CONNECT tunnels, to loopback addresses only. It ends by itself after
--lifetime seconds.
"""
import argparse
import base64
import os
import select
import socket
import socketserver
import sys
import threading
from urllib.parse import urlsplit

lock = threading.Lock()
LOOPBACK = {"127.0.0.1", "localhost", "::1"}


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_head(f):
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = f.readline(65537)
        if not line:
            return None
        head += line
    return head


def header_lines(head):
    return [l for l in head.split(b"\r\n")[1:] if l]


def header(head, wanted):
    for line in header_lines(head):
        name, _, value = line.partition(b":")
        if name.strip().lower() == wanted:
            return value.strip()
    return None


def relay(a, b):
    socks = [a, b]
    while True:
        readable, _, _ = select.select(socks, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.StreamRequestHandler):
    def refuse(self, status, text):
        self.wfile.write(("HTTP/1.1 %s\r\nProxy-Authenticate: Basic realm=\"tidewell\"\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n" % (status + " " + text)).encode())

    def handle(self):
        head = read_head(self.rfile)
        if head is None:
            return
        say("PROXY %s" % head.hex())
        method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
        if header(head, b"proxy-authorization") != self.server.expected:
            self.refuse("407", "Proxy Authentication Required")
            return
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            host = host.strip("[]")
        else:
            url = urlsplit(target)
            host, port = url.hostname, url.port or 80
        if host not in LOOPBACK:
            self.refuse("403", "Forbidden")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.refuse("502", "Bad Gateway")
            return
        with upstream:
            if method == "CONNECT":
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\nX-Proxy: tunnel\r\n\r\n")
                self.wfile.flush()
                relay(self.connection, upstream)
                return
            length = header(head, b"content-length")
            body = self.rfile.read(int(length)) if length else b""
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            kept = [l for l in header_lines(head)
                    if l.partition(b":")[0].strip().lower() not in (b"proxy-authorization", b"proxy-connection",
                                                                    b"connection")]
            out = b"%s %s HTTP/1.1\r\n" % (method.encode(), path.encode("latin-1"))
            out += b"".join(l + b"\r\n" for l in kept) + b"Connection: close\r\n\r\n" + body
            upstream.sendall(out)
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()

    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server = Server(("127.0.0.1", 0), Handler)
    server.expected = None if args.user is None else \
        b"Basic " + base64.b64encode((args.user + ":" + args.password).encode("latin-1"))
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
