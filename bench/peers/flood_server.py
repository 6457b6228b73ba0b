#!/usr/bin/python3
"""A WebSocket flood server for the end-to-end benchmark (raw sockets, no
framework, so that it sends faster than any client reads).

Listens on 127.0.0.1 (a free port unless --port), prints "PORT <n>", then for
every client that upgrades sends the flood its path names, as one prebuilt
run of unmasked frames, then a close frame (1000); it closes the connection
when the client's close frame comes (or the client closes first):

  /text         200,000 text messages of 64 bytes
  /binary       50,000 binary messages of 1 KiB
  /binary-256k  2,000 binary messages of 256 KiB
  /big          one binary message of 16 MiB
  /random, /random-256k, /random-big
                the same three binary floods with random bytes (seeded;
                what compressed and binary protocols look like)
  /chinese      as many text messages as /text, of about 200 bytes each: a
                live comment's JSON, its texts Chinese (seeded)

Each path with "-deflate" after it (/text-deflate, ...) sends the same flood
compressed, when the client offers permessage-deflate: the answer accepts
the extension without parameters, and every message is deflated with one
compression window kept across messages (as a server with the extension's
defaults does).

Payloads but the random ones are printable ASCII, different from message
to message. A flood of 256 KiB or 16 MiB messages cycles through a few
payloads (the server holds those, not the whole flood). The counts can be
changed with --text-count, --binary-count, --mid-count, --big-size,
--big-count. A flood is built when it is first asked for. Ends by itself
after --lifetime seconds.
"""
import argparse
import base64
import hashlib
import os
import random
import signal
import socket
import sys
import threading
import zlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame_head(opcode, n, rsv1=False):
    first = 0x80 | (0x40 if rsv1 else 0) | opcode
    if n < 126:
        return bytes([first, n])
    if n < 65536:
        return bytes([first, 126]) + n.to_bytes(2, "big")
    return bytes([first, 127]) + n.to_bytes(8, "big")


def frame(opcode, payload, rsv1=False):
    return frame_head(opcode, len(payload), rsv1) + payload


def pattern(i, size):
    # Printable, varying with i, exactly `size` bytes.
    stem = b"%08d:" % i + b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/"
    reps = size // len(stem) + 1
    return (stem * reps)[:size]


MID_SIZE = 256 << 10
# Distinct payloads a flood of large messages cycles through.
DISTINCT = 8


def random_payloads(seed, size, count):
    rng = random.Random(seed)
    return [rng.randbytes(size) for _ in range(count)]


# Characters of the comments: common Chinese ones and full-width marks.
COMMENT_CHARACTERS = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动"
                      "同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小"
                      "哈哈哈主播好厉害666太强了吧！？，。、…～「」")


def comment(rng, i):
    # A live comment as such services send it, about 200 bytes of UTF-8.
    def words(n):
        return "".join(rng.choice(COMMENT_CHARACTERS) for _ in range(n))
    text = ('{"cmd":"DANMU_MSG","info":[[0,1,25,16777215,%d,0],"%s",[%d,"%s",0,0,0]],"room":"%s"}'
            % (1700000000000 + i, words(rng.randint(4, 30)), 10000 + i, words(rng.randint(2, 8)), words(6)))
    return text.encode("utf-8")


def messages(args, name):
    """The flood's messages as (opcode, payload), in order; a payload may
    recur (the same object)."""
    if name == "text":
        return ((1, pattern(i, 64)) for i in range(args.text_count))
    if name == "chinese":
        rng = random.Random(936)
        block = [comment(rng, i) for i in range(min(args.text_count, 1000))]
        return ((1, block[i % len(block)]) for i in range(args.text_count))
    if name == "binary":
        block = [pattern(i, 1024) for i in range(min(args.binary_count, 1000))]
        return ((2, block[i % len(block)]) for i in range(args.binary_count))
    if name == "binary-256k":
        block = [pattern(i, MID_SIZE) for i in range(DISTINCT)]
        return ((2, block[i % len(block)]) for i in range(args.mid_count))
    if name == "big":
        big = pattern(0, args.big_size)
        return ((2, big) for _ in range(args.big_count))
    if name == "random":
        block = random_payloads(1, 1024, min(args.binary_count, 1000))
        return ((2, block[i % len(block)]) for i in range(args.binary_count))
    if name == "random-256k":
        block = random_payloads(256, MID_SIZE, DISTINCT)
        return ((2, block[i % len(block)]) for i in range(args.mid_count))
    if name == "random-big":
        block = random_payloads(16, args.big_size, min(args.big_count, 2))
        return ((2, block[i % len(block)]) for i in range(args.big_count))
    return iter(())


def coalesce(frames):
    """Frames as the chunks to send: small frames joined into chunks of
    about 1 MiB, a large frame alone (a recurring one sent from one object)."""
    chunks, small, held = [], [], 0
    built = {}
    for head, payload in frames:
        if len(payload) >= 64 << 10:
            if small:
                chunks.append(b"".join(small))
                small, held = [], 0
            key = id(payload)
            if key not in built:
                built[key] = head + payload
            chunks.append(built[key])
        else:
            small.append(head + payload)
            held += len(head) + len(payload)
            if held >= 1 << 20:
                chunks.append(b"".join(small))
                small, held = [], 0
    if small:
        chunks.append(b"".join(small))
    return chunks


def build_flood(args, path):
    name = path.lstrip("/")
    deflate = name.endswith("-deflate")
    if not deflate:
        return coalesce((frame_head(op, len(payload)), payload) for op, payload in messages(args, name))
    # permessage-deflate: raw DEFLATE, one window for the whole connection,
    # each message ended by a sync flush whose 00 00 ff ff tail is left out.
    out = []
    window = zlib.compressobj(wbits=-15)
    for op, payload in messages(args, name[: -len("-deflate")]):
        data = window.compress(payload) + window.flush(zlib.Z_SYNC_FLUSH)
        out.append(frame(op, data[:-4], rsv1=True))
    return [b"".join(out)]


class Floods:
    """Floods by path, each built once, when it is first asked for."""

    def __init__(self, args):
        self.args = args
        self.built = {}
        self.lock = threading.Lock()

    def get(self, path):
        with self.lock:
            if path not in self.built:
                self.built[path] = build_flood(self.args, path)
            return self.built[path]


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data


def serve(conn, floods):
    try:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        head = read_head(conn)
        if head is None:
            return
        lines = head.split(b"\r\n")
        path = lines[0].split(b" ")[1].decode("latin-1") if len(lines[0].split(b" ")) > 1 else "/"
        key = b""
        offered = False
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"sec-websocket-key":
                key = value.strip()
            if name.strip().lower() == b"sec-websocket-extensions" and b"permessage-deflate" in value:
                offered = True
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        deflate = path.endswith("-deflate") and offered
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n" +
                     (b"Sec-WebSocket-Extensions: permessage-deflate\r\n" if deflate else b"") + b"\r\n")
        if path.endswith("-deflate") and not deflate:
            path = ""  # compression asked for, not offered: no flood
        for chunk in floods.get(path) if path else []:
            conn.sendall(chunk)
        conn.sendall(frame(8, (1000).to_bytes(2, "big")))
        # Wait for the client's close frame (or its TCP close), then close
        # the connection, as a server ends the closing handshake.
        conn.settimeout(120)
        got = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += chunk
            if len(got) >= 2 and got[0] & 0x0F == 8:
                break
            if len(got) > 65536:
                got = got[-2:]
    except OSError:
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--lifetime", type=float, default=1800.0)
    p.add_argument("--text-count", type=int, default=200_000)
    p.add_argument("--binary-count", type=int, default=50_000)
    p.add_argument("--mid-count", type=int, default=2_000)
    p.add_argument("--big-size", type=int, default=16 << 20)
    p.add_argument("--big-count", type=int, default=1)
    args = p.parse_args()

    floods = Floods(args)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(64)
    print(f"PORT {srv.getsockname()[1]}", flush=True)
    signal.signal(signal.SIGALRM, lambda *_: os._exit(0))
    signal.alarm(int(args.lifetime))
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, floods), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
