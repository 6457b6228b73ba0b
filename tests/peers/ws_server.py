#!/usr/bin/python3
"""An independent WebSocket server for the tests, on the websockets package.

Prints "PORT <n>" once it listens (127.0.0.1, a free port unless --port is
given), then one line per event:
  CONNECT <path>            a client finished the opening handshake
  HOST <value>              the Host line of its request (--show-host)
  EXTENSIONS <names>        the extensions in use on it ("-" for none)
  RECV TEXT <utf-8 text>    a text message (CR/LF shown as \\r \\n)
  RECV BINARY <hex>         a binary message
  CLOSED <code>             the connection ended
  PONG <hex>                the pong answering one of its pings (pingcheck)
It ends by itself after --lifetime seconds.

Modes (--mode):
  echo       send every message back, same type (default)
  ping       after connect send a ping with payload "tw-ping", then echo
  pingcheck  after connect send three pings with payloads of their own and
             wait for the pong of each (the package matches the payload),
             printing PONG for each; then echo
  close      after connect send a close frame (code 1000), nothing else
  silent     receive and log, send nothing
  flood      after connect send --count text messages of --size bytes, then echo
  tick       after connect send a text message "tick <n>" every --interval
             seconds, --count of them, while echoing what comes
  fragments  after connect send a text message in three fragments, a binary
             message in two, and a text message whose one character is cut
             between two fragments; then echo

--defaults runs the package as it is out of the box: permessage-deflate
offered to clients, and keepalive pings (every --ping-interval seconds, the
connection dropped when a pong takes longer than --ping-timeout).
"""
import argparse
import asyncio
import signal
import ssl
import sys

import websockets


def show(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


async def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--cert", help="PEM chain for TLS (wss)")
    p.add_argument("--key", help="PEM key for TLS (wss)")
    p.add_argument("--tls12", action="store_true", help="speak TLS 1.2 at most")
    p.add_argument("--show-host", action="store_true", help="print each request's Host line")
    p.add_argument("--client-ca", help="require a client certificate that this PEM authority issued")
    p.add_argument("--lifetime", type=float, default=60.0)
    p.add_argument("--mode", default="echo",
                   choices=["echo", "ping", "pingcheck", "close", "silent", "flood", "fragments", "tick"])
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--size", type=int, default=64)
    p.add_argument("--interval", type=float, default=0.2)
    p.add_argument("--compression", action="store_true", help="accept permessage-deflate")
    p.add_argument("--defaults", action="store_true", help="compression and keepalive pings on")
    p.add_argument("--ping-interval", type=float, default=0.5)
    p.add_argument("--ping-timeout", type=float, default=1.0)
    args = p.parse_args()

    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        if args.tls12:
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        if args.client_ca:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(args.client_ca)

    async def tick(ws):
        try:
            for n in range(args.count):
                await ws.send(f"tick {n}")
                await asyncio.sleep(args.interval)
        except websockets.ConnectionClosed:
            pass

    async def handler(ws, path=None):
        path = path if path is not None else getattr(ws, "path", "")
        print(f"CONNECT {path}", flush=True)
        if args.show_host:
            request = getattr(ws, "request", None)
            headers = request.headers if request is not None else getattr(ws, "request_headers", {})
            print(f"HOST {headers.get('Host', '-')}", flush=True)
        print(f"EXTENSIONS {' '.join(e.name for e in ws.extensions) or '-'}", flush=True)
        ticker = None
        try:
            if args.mode == "tick":
                ticker = asyncio.ensure_future(tick(ws))
            if args.mode == "ping":
                await ws.ping(b"tw-ping")
            elif args.mode == "pingcheck":
                for payload in (b"tw-check-1", b"", bytes(range(125))):
                    await asyncio.wait_for(await ws.ping(payload), timeout=5)
                    print(f"PONG {payload.hex()}", flush=True)
            elif args.mode == "fragments":
                await ws.send(["frag-one ", "frag-two ", "frag-three"])
                await ws.send([b"\x00\x41", b"\x42\xff"])
                # A character cut between two fragments: written frame by frame.
                await ws.write_frame(False, 0x1, "a\u4f60".encode()[:3])
                await ws.write_frame(True, 0x0, "a\u4f60".encode()[3:] + b"b")
            elif args.mode == "close":
                await ws.close(1000)
                return
            elif args.mode == "flood":
                body = "x" * args.size
                for _ in range(args.count):
                    await ws.send(body)
            async for msg in ws:
                if isinstance(msg, str):
                    print(f"RECV TEXT {show(msg)}", flush=True)
                else:
                    print(f"RECV BINARY {msg.hex()}", flush=True)
                if args.mode in ("echo", "ping", "pingcheck", "flood", "fragments", "tick"):
                    await ws.send(msg)
        except websockets.ConnectionClosed:
            pass
        finally:
            if ticker:
                ticker.cancel()
            print(f"CLOSED {ws.close_code}", flush=True)

    stop = asyncio.get_running_loop().create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))

    compression = "deflate" if args.compression or args.defaults else None
    keepalive = dict(ping_interval=args.ping_interval, ping_timeout=args.ping_timeout) if args.defaults \
        else dict(ping_interval=None)
    async with websockets.serve(handler, args.host, args.port, ssl=ctx, max_size=None,
                                compression=compression, **keepalive) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        try:
            await asyncio.wait_for(stop, timeout=args.lifetime)
        except asyncio.TimeoutError:
            pass


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
