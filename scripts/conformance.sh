#!/usr/bin/env bash
# Runs the client cases of the conformance suite (../shared/conformance, the
# Autobahn test suite made to run on Debian 12) against tidewell-cli: the
# suite's fuzzing server plays the server, tidewell-cli --echo connects to it
# once per case and sends every message back, and the suite judges what
# came back and how each connection ended. Takes minutes: it is not part of
# scripts/test.sh or .ci/run.
#
#   scripts/conformance.sh [strict|lenient|both] [CASE-PATTERN...]
#
# strict (the default) runs tidewell-cli --strict --echo, lenient
# tidewell-cli --echo, both one after the other. The patterns default to the
# groups 1-7, 9, 10 and the compression cases 12.1, 12.2, 13.3, 13.5.
# Environment: CONFORMANCE_DIR (the suite; default ../shared/conformance
# beside the project or one folder further up), TIDEWELL_CLI (the program; default the dev build,
# built first), CONFORMANCE_PORT (default 9001), CONFORMANCE_CASE_TIMEOUT
# (seconds one case may take, default 120). Reports go to
# build/conformance/<mode>/ (index.html, index.json, one file per case).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-strict}"
case "$mode" in
  strict|lenient|both) shift || true ;;
  *) mode=strict ;;
esac
patterns=("$@")
if ((${#patterns[@]} == 0)); then
  patterns=("1.*" "2.*" "3.*" "4.*" "5.*" "6.*" "7.*" "9.*" "10.*" "12.1.*" "12.2.*" "13.3.*" "13.5.*")
fi
suite="${CONFORMANCE_DIR:-}"
if [ -z "$suite" ]; then
  # ../shared/conformance beside the project (or beside the folder of its
  # worktrees)
  suite="$here/../shared/conformance"
  [ -d "$suite" ] || suite="$here/../../shared/conformance"
fi
port="${CONFORMANCE_PORT:-9001}"
# Debian's interpreter, which has the suite's packages (not one that PATH
# may put first).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
caseTimeout="${CONFORMANCE_CASE_TIMEOUT:-120}"

if [ ! -f "$suite/autobahn/run_fuzzingserver.py" ]; then
  echo "conformance: no suite at $suite (set CONFORMANCE_DIR)" >&2
  exit 2
fi
"$here/scripts/setup.sh" conformance

cli="${TIDEWELL_CLI:-}"
if [ -z "$cli" ]; then
  (cd "$here" && cmake --preset dev >/dev/null && cmake --build --preset dev -j 4 --target tidewell-cli)
  cli="$here/build/dev/cli/tidewell-cli"
fi

# One run of the suite against one mode of the client.
run() {
  local name="$1"; shift
  local flags=("$@")
  local out="$here/build/conformance/$name"
  rm -rf "$out"
  mkdir -p "$out"
  # A copy, so that a rebuild during the run changes nothing.
  cp "$cli" "$out/tidewell-cli"
  local cli="$out/tidewell-cli"
  local agent="tidewell-$name"
  local caseList
  caseList="$(printf '"%s",' "${patterns[@]}")"
  cat > "$out/fuzzingserver.json" <<J
{"url": "ws://127.0.0.1:$port", "options": {"failByDrop": false}, "outdir": "$out/reports",
 "cases": [${caseList%,}], "exclude-cases": []}
J
  (cd "$out" && exec "$python" "$suite/autobahn/run_fuzzingserver.py" fuzzingserver.json > server.log 2>&1) &
  server=$!
  trap 'kill "$server" 2>/dev/null || true' EXIT
  # The server is up once it takes a connection (within 30 s).
  local up=0
  for _ in $(seq 300); do
    if "$python" -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.5).close()" 2>/dev/null; then
      up=1
      break
    fi
    if ! kill -0 "$server" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ "$up" -ne 1 ]; then
    echo "conformance: the fuzzing server did not start (see $out/server.log)" >&2
    kill "$server" 2>/dev/null || true
    return 1
  fi

  # The number of cases: the server sends it as a text message.
  local count
  count="$("$cli" -c "connect ws://127.0.0.1:$port/getCaseCount" -c "await 服务器返回消息成功" 2>/dev/null |
           sed -n 's/.*服务器返回消息成功: \([0-9][0-9]*\).*/\1/p' | head -1)"
  if [ -z "$count" ]; then
    echo "conformance: no case count from the server" >&2
    kill "$server" 2>/dev/null || true
    return 1
  fi
  echo "conformance ($name): $count cases"
  for n in $(seq "$count"); do
    timeout "$caseTimeout" "$cli" "${flags[@]}" --echo "ws://127.0.0.1:$port/runCase?case=$n&agent=$agent" \
      > /dev/null 2>> "$out/client.log" < /dev/null || echo "case $n: exit $?" >> "$out/client.log"
    printf '\r%s/%s' "$n" "$count"
  done
  echo
  timeout 60 "$cli" --echo "ws://127.0.0.1:$port/updateReports?agent=$agent" > /dev/null 2>> "$out/client.log" < /dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  trap - EXIT

  # The suite's verdicts, counted.
  "$python" - "$out/reports/index.json" "$agent" <<'P'
import json, sys, collections
cases = json.load(open(sys.argv[1]))[sys.argv[2]]
def key(c):
    return [int(x) for x in c.split(".")]
behavior = collections.Counter(v["behavior"] for v in cases.values())
close = collections.Counter(v["behaviorClose"] for v in cases.values())
print("behavior:", ", ".join(f"{k} {n}" for k, n in sorted(behavior.items())))
print("close:   ", ", ".join(f"{k} {n}" for k, n in sorted(close.items())))
for c in sorted(cases, key=key):
    v = cases[c]
    if v["behavior"] not in ("OK", "NON-STRICT", "INFORMATIONAL") or v["behaviorClose"] not in ("OK", "INFORMATIONAL"):
        print(f"  {c}: {v['behavior']} / close {v['behaviorClose']}")
P
  echo "conformance ($name): reports in $out/reports"
}

case "$mode" in
  strict) run strict --strict ;;
  lenient) run lenient ;;
  both) run strict --strict; run lenient ;;
esac
