#!/usr/bin/python3
"""tidewell-cli builds side by side on one flood: how much a change (a speed
trick taken out, another build of the tree) costs a user's whole flood.

Each build connects to a local flood server (bench/peers/flood_server.py),
awaits the disconnect line and prints every log line to /dev/null. The
builds take turns run by run (the order reversed every other round), each
timed run right after an untimed one of the same build, so that the
machine's load weighs on all of them alike. Before timing, each build runs
once with its output counted: the line counts must agree.

Usage: bench/cli/compare_builds.py [--flood text|binary|big|random|...] [--runs N]
           NAME=PATH/TO/tidewell-cli ... [-- flood_server.py options]
e.g.   bench/cli/compare_builds.py --flood text --runs 11 \\
           old=../old/build/bench/cli/tidewell-cli new=build/bench/cli/tidewell-cli \\
           -- --text-count 2000000
Prints each build's median and fastest wall time and its median over the
first build's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "peers", "flood_server.py")
PYTHON = "/usr/bin/python3"  # Debian's, with python3-websockets


def main():
    argv = sys.argv[1:]
    server_args = []
    if "--" in argv:
        cut = argv.index("--")
        argv, server_args = argv[:cut], argv[cut + 1:]
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--flood", default="text",
                   choices=("text", "chinese", "binary", "binary-256k", "big", "random", "random-256k", "random-big"))
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("builds", nargs="+", metavar="NAME=PATH")
    args = p.parse_args(argv)
    builds = dict(b.split("=", 1) for b in args.builds)

    server = subprocess.Popen([PYTHON, SERVER] + server_args, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("PORT "):
            sys.exit("flood server did not start")
        url = f"ws://127.0.0.1:{int(line.split()[1])}/{args.flood}"

        def command(cli):
            return [cli, "-c", f"connect {url}", "-c", "await 事件_ws_断开连接 600000"]

        def timed(cli):
            start = time.perf_counter()
            subprocess.run(command(cli), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            return time.perf_counter() - start

        counts = {}
        for name, cli in builds.items():
            out = subprocess.run(command(cli), stdin=subprocess.DEVNULL, capture_output=True, check=True).stdout
            counts[name] = out.count(b"\n")
            print(f"{name}: {counts[name]} lines", flush=True)
        if len(set(counts.values())) != 1:
            sys.exit("the builds printed different numbers of lines")

        times = {name: [] for name in builds}
        order = list(builds.items())
        for round_ in range(args.runs):
            for name, cli in order if round_ % 2 == 0 else order[::-1]:
                timed(cli)
                times[name].append(timed(cli))
        first = statistics.median(times[order[0][0]])
        for name, ts in times.items():
            median = statistics.median(ts)
            print(f"{name:12s} median {median:7.3f} s  fastest {min(ts):7.3f} s  {median / first:6.3f}x {order[0][0]}",
                  flush=True)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
