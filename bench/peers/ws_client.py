#!/usr/bin/python3
"""The Python websockets client of the flood benchmark: reads every message
until the server closes and prints each one (text as it is; binary as a hex
line and a line of its bytes with the zero bytes removed), buffered.

Usage: ws_client.py URL
"""
import asyncio
import sys

import websockets


async def main(url):
    out = sys.stdout.buffer
    # No message size limit (the default is 1 MiB), no compression offered.
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        try:
            async for msg in ws:
                if isinstance(msg, str):
                    out.write(msg.encode())
                    out.write(b"\n")
                else:
                    out.write(msg.hex().encode())
                    out.write(b"\n")
                    out.write(msg.replace(b"\0", b""))
                    out.write(b"\n")
        except websockets.ConnectionClosed:
            pass
    out.flush()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
