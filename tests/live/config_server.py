#!/usr/bin/python3
"""The room-configuration endpoint of a fake live service, over HTTPS.

Prints "PORT <n>" once it listens on 127.0.0.1, then "GET <path>" for every
request. Every GET is answered 200 with the --body text (UTF-8). Ends by
itself after --lifetime seconds.
"""
import argparse
import http.server
import signal
import ssl
import sys
import threading


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--cert", required=True, help="PEM chain")
    p.add_argument("--key", required=True, help="PEM key")
    p.add_argument("--body", default='{"code":0,"data":{"token":"t"}}')
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()
    body = args.body.encode("utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            print(f"GET {self.path}", flush=True)
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    timer = threading.Timer(args.lifetime, stop)
    timer.daemon = True
    timer.start()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
