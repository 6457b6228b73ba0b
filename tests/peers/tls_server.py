#!/usr/bin/python3
"""A plain blocking TLS server that requires a client certificate, for the
tests of a refused one: unlike an asyncio server it sends OpenSSL's alert
when it refuses, before it closes.

Prints "PORT <n>" once it listens on 127.0.0.1, then per connection
  ACCEPTED <subject CN>     the client certificate was taken (the connection
                            is then closed)
  REFUSED <reason>          the handshake failed
It ends by itself after --lifetime seconds.
"""
import argparse
import os
import socket
import ssl
import sys
import threading


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--client-ca", required=True)
    p.add_argument("--lifetime", type=float, default=60.0)
    args = p.parse_args()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(args.client_ca)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.settimeout(10)
        try:
            tls = ctx.wrap_socket(conn, server_side=True)
            # TLS 1.3: the client's certificate is judged when its data comes.
            tls.recv(1)
            subject = dict(x[0] for x in tls.getpeercert()["subject"])
            print("ACCEPTED %s" % subject.get("commonName", "-"), flush=True)
            tls.close()
        except (ssl.SSLError, OSError) as e:
            print("REFUSED %s" % getattr(e, "reason", e), flush=True)
            # Read what the client sent meanwhile, so that the close is a FIN
            # and the alert is not lost to a reset.
            try:
                conn.settimeout(1)
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            conn.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
