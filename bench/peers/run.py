#!/usr/bin/python3
"""End-to-end flood benchmark: tidewell-cli against the clients people use
instead, side by side in one run, on the same floods of one local server.

Floods (bench/peers/flood_server.py): 200,000 text messages of 64 bytes
(text), as many of about 200 bytes of Chinese live-comment JSON (chinese);
binary messages of text-like bytes: 50,000 of 1 KiB (binary), 2,000 of
256 KiB (binary-256k), one of 16 MiB (big); the same three of seeded random
bytes (random, random-256k, random-big), which is what compressed and
binary protocols send; each ends with a close frame. --floods binaries
runs the six binary floods. The counts change with --text-count,
--binary-count, --mid-count and --big-count. text-deflate and
binary-deflate are the first two compressed
with permessage-deflate (one window kept across messages), which every
client offers (Beast with its permessage_deflate option on). Clients, each
printing every message to /dev/null:

  tidewell-cli  connect, then await the disconnect line; every log line
  wscat         npm's wscat (installed into a cache folder when missing);
                its standard input is held open, it exits on the close
  python        bench/peers/ws_client.py (websockets, no size limit)
  beast         bench/peers/beast_client.cpp (Boost.Beast)

Measured per client and flood: wall time from start to exit (median of
--runs, the clients taking turns run by run), peak resident memory
(/usr/bin/time -v). Before timing, each client
runs once with its output counted, to check that it saw the whole flood.

Each timed run comes right after an untimed run of the same client
(--warmup 0 leaves it out). On a shared machine, the first short run after a
client that kept the CPUs busy for a second (wscat, Python) is often slowed
as a whole; without the warm-up that falls on whichever client follows them
in the rotation, not on all alike.

Usage: bench/peers/run.py [--build DIR] [--runs N] [--warmup 0|1] [--only CLIENT,...]
                          [--floods text,chinese,binary,binary-256k,big,random,random-256k,random-big,
                                    text-deflate,binary-deflate | binaries]
                          [--text-count N] [--binary-count N] [--mid-count N] [--big-count N]
                          [--baseline PATH]  (another tidewell-cli, e.g. an earlier
                                              build, run as the client "baseline")
The build directory needs the targets tidewell-cli and beast_client
(configure with -DTIDEWELL_BENCH=ON); --build defaults to build/bench and
the script configures and builds it when the programs are missing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"  # Debian's, with python3-websockets
CACHE = os.path.join(tempfile.gettempdir(), "tidewell-bench")

FLOODS = {
    "text": "{text} x 64 B text",
    "chinese": "{text} x ~200 B Chinese text (live comments)",
    "binary": "{binary} x 1 KiB binary",
    "binary-256k": "{mid} x 256 KiB binary",
    "big": "{big} x 16 MiB binary",
    "random": "{binary} x 1 KiB random binary",
    "random-256k": "{mid} x 256 KiB random binary",
    "random-big": "{big} x 16 MiB random binary",
    "text-deflate": "{text} x 64 B text, compressed",
    "binary-deflate": "{binary} x 1 KiB binary, compressed",
}


def find_wscat():
    found = shutil.which("wscat")
    if found:
        return found
    prefix = os.path.join(CACHE, "wscat")
    exe = os.path.join(prefix, "node_modules", ".bin", "wscat")
    if not os.path.exists(exe):
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["npm", "install", "--silent", "--prefix", prefix, "wscat"], check=True, cwd=prefix)
    return exe


def ensure_build(build, targets):
    cli = os.path.join(build, "cli", "tidewell-cli")
    beast = os.path.join(build, "bench", "peers", "beast_client")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DTIDEWELL_GUI=OFF", "-DBUILD_TESTING=OFF", "-DTIDEWELL_BENCH=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    if targets:
        subprocess.run(["cmake", "--build", build, "--target", *targets, "--", "-j8"], check=True,
                       stdout=subprocess.DEVNULL)
    return cli, beast


def commands(port, flood, cli, beast, wscat):
    url = f"ws://127.0.0.1:{port}/{flood}"
    return {
        "tidewell-cli": [cli, "-c", f"connect {url}", "-c", "await 事件_ws_断开连接 600000"],
        "wscat": [wscat, "-c", url],
        "python": [PYTHON, os.path.join(HERE, "ws_client.py"), url],
        "beast": [beast, "127.0.0.1", str(port), "/" + flood] + (["deflate"] if flood.endswith("-deflate") else []),
    }


def run_once(argv, stdout):
    """Runs argv under /usr/bin/time -v; returns (seconds, peak KiB, exit code)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        # stdin is a pipe held open until the client exits (wscat quits at
        # the end of its input); communicate() would close it at once.
        proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", report.name] + argv, stdin=subprocess.PIPE,
                                stdout=stdout, stderr=err)
        # A blocking wait: wait(timeout=...) polls with sleeps of up to 50 ms,
        # which would round every figure up to the next 50 ms.
        watchdog = threading.Timer(600, proc.kill)
        watchdog.start()
        proc.wait()
        elapsed = time.perf_counter() - start
        watchdog.cancel()
        proc.stdin.close()
        peak = 0
        for line in open(report.name):
            if "Maximum resident set size" in line:
                peak = int(line.split(":")[1])
        if proc.returncode != 0:
            err.seek(0)
            text = err.read().decode(errors="replace")[-300:]
            sys.stderr.write(f"  ! {argv[0]} exited {proc.returncode}: {text}\n")
        return elapsed, peak, proc.returncode


def count_lines(argv):
    with tempfile.TemporaryFile() as out:
        run_once(argv, out)
        out.seek(0)
        lines = 0
        while True:
            chunk = out.read(1 << 20)
            if not chunk:
                break
            lines += chunk.count(b"\n")
        return lines


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--warmup", type=int, default=1, choices=(0, 1),
                   help="an untimed run of the same client before each timed run")
    p.add_argument("--only", default="tidewell-cli,wscat,python,beast")
    p.add_argument("--floods", default="text,binary,big")
    p.add_argument("--no-check", action="store_true", help="skip the counted runs")
    p.add_argument("--text-count", type=int, default=200_000)
    p.add_argument("--binary-count", type=int, default=50_000)
    p.add_argument("--mid-count", type=int, default=2_000)
    p.add_argument("--big-count", type=int, default=1)
    p.add_argument("--baseline", help="another tidewell-cli to run beside this build's, as client 'baseline'")
    args = p.parse_args()

    clients = args.only.split(",")
    targets = [t for c, t in (("tidewell-cli", "tidewell-cli"), ("beast", "beast_client")) if c in clients]
    cli, beast = ensure_build(args.build, targets)
    if args.baseline and "baseline" not in clients:
        clients.insert(1, "baseline")
    wscat = find_wscat() if "wscat" in clients else "wscat"

    server = subprocess.Popen([PYTHON, os.path.join(HERE, "flood_server.py"), "--text-count", str(args.text_count),
                               "--binary-count", str(args.binary_count), "--mid-count", str(args.mid_count),
                               "--big-count", str(args.big_count)],
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("PORT "):
            sys.exit("flood server did not start")
        port = int(line.split()[1])
        results = {}
        floods = args.floods.replace("binaries", "binary,binary-256k,big,random,random-256k,random-big")
        for flood in floods.split(","):
            title = FLOODS[flood].format(text=f"{args.text_count:,}", binary=f"{args.binary_count:,}",
                                         mid=f"{args.mid_count:,}", big=f"{args.big_count:,}")
            print(f"== {title}", flush=True)
            cmds = commands(port, flood, cli, beast, wscat)
            if args.baseline:
                cmds["baseline"] = [args.baseline] + cmds["tidewell-cli"][1:]
            if not args.no_check:
                for client in clients:
                    print(f"  {client:13s} prints {count_lines(cmds[client])} lines", flush=True)
            # Round by round, each client once per round: the machine's load
            # changes over a run, and it should weigh on every client alike.
            times = {client: [] for client in clients}
            peaks = {client: [] for client in clients}
            for _ in range(args.runs):
                for client in clients:
                    if args.warmup:
                        run_once(cmds[client], subprocess.DEVNULL)
                    t, peak, _ = run_once(cmds[client], subprocess.DEVNULL)
                    times[client].append(t)
                    peaks[client].append(peak)
            for client in clients:
                ts = times[client]
                results[(flood, client)] = (statistics.median(ts), max(peaks[client]))
                print(f"  {client:13s} median {statistics.median(ts):7.3f} s  "
                      f"(min {min(ts):.3f}, max {max(ts):.3f})  peak {max(peaks[client]) / 1024:7.1f} MiB",
                      flush=True)
            if "tidewell-cli" in clients:
                ours = results[(flood, "tidewell-cli")][0]
                ratios = ", ".join(f"{c} {ours / results[(flood, c)][0]:.2f}x" for c in clients if c != "tidewell-cli")
                print(f"  tidewell-cli time / peer time: {ratios}", flush=True)
        # All floods in one table: tidewell-cli's time over each peer's.
        peers = [c for c in clients if c != "tidewell-cli"]
        if "tidewell-cli" in clients and peers:
            print("== tidewell-cli time / peer time, peak memory")
            print("  " + f"{'flood':16s}" + "".join(f"{c:>14s}" for c in peers) + f"{'peak MiB':>12s}")
            for flood in floods.split(","):
                ours, peak = results[(flood, "tidewell-cli")]
                row = "".join(f"{ours / results[(flood, c)][0]:13.2f}x" for c in peers)
                print(f"  {flood:16s}{row}{peak / 1024:12.1f}", flush=True)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
