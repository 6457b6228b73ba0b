#!/usr/bin/python3
"""An HTTP/1.1 (or, with --cert/--key, HTTPS) server for the web request tests.

Prints "PORT <n>" once it listens on 127.0.0.1, then per event:
  CONN <n>                  the n-th connection was accepted
  REQ <hex head> <hex body> a request as it arrived (head up to and with the
                            blank line, then the body); printed before answering
  TLSFAIL                   a TLS handshake failed (the client refused us)
It ends by itself after --lifetime seconds. Connections stay open between
requests unless the request says "Connection: close".

The answer is chosen by the path and query:
  /hang              read the request, never answer
  anything else      ?status=N (default 200), ?header=Name: value (repeatable),
                     ?location=URL (a Location header), ?body=text (default "ok"),
                     ?bodyhex=hex (the body as bytes)
"""
import argparse
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
from urllib.parse import parse_qs, urlsplit

lock = threading.Lock()
connections = 0


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_request(f):
    """Returns (head bytes, body bytes) or None at the end of the stream."""
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = f.readline(65537)
        if not line:
            return None
        head += line
        if len(head) > 1 << 20:
            return None
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    body = f.read(length) if length else b""
    return head, body


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        global connections
        if self.server.tls:
            try:
                self.request = self.server.tls.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                say("TLSFAIL")
                self.request = None
                return
        with lock:
            connections += 1
            n = connections
        say("CONN %d" % n)
        super().setup()

    def handle(self):
        if self.request is None:
            return
        while True:
            try:
                got = read_request(self.rfile)
            except (OSError, ValueError):
                return
            if got is None:
                return
            head, body = got
            say("REQ %s %s" % (head.hex(), body.hex() or "-"))
            request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = request_line.split(" ")
            method = parts[0]
            target = urlsplit(parts[1] if len(parts) > 1 else "/")
            if target.path == "/hang":
                # Hold the connection until the client gives up.
                while self.rfile.read(1):
                    pass
                return
            query = parse_qs(target.query, keep_blank_values=True)
            status = int(query.get("status", ["200"])[0])
            payload = query.get("body", ["ok"])[0].encode("latin-1", "replace")
            if "bodyhex" in query:
                payload = bytes.fromhex(query["bodyhex"][0])
            lines = ["HTTP/1.1 %d Test" % status]
            for h in query.get("header", []):
                lines.append(h)
            if "location" in query:
                lines.append("Location: " + query["location"][0])
            close = b"\r\nconnection: close" in head.lower()
            if close:
                lines.append("Connection: close")
            lines.append("Content-Length: %d" % len(payload))
            answer = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
            if method != "HEAD":
                answer += payload
            try:
                self.wfile.write(answer)
                self.wfile.flush()
            except OSError:
                return
            if close:
                return

    def finish(self):
        if self.request is not None:
            try:
                super().finish()
            except OSError:
                pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()

    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server = Server(("127.0.0.1", args.port), Handler)
    server.tls = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.tls = ctx
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
