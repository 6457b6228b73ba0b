#!/usr/bin/env bash
# Installs the Debian packages that are missing, as root or through sudo.
#   setup.sh run    what building and running Tidewell needs (run.sh)
#   setup.sh test   that, and the tools of the tests, the fuzz targets and the
#                   benchmarks (test.sh)
#   setup.sh conformance  that of run, and what the conformance suite runs on
#                   (scripts/conformance.sh)
set -euo pipefail

RUN_PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libboost1.81-dev libssl-dev libcurl4-openssl-dev duktape-dev zlib1g-dev libbrotli-dev
  # the terminal front end's line editor, and its JSON output
  libedit-dev nlohmann-json3-dev
  # the trusted certificates of wss:// and the web request
  ca-certificates
  # Chinese fonts for the window
  fonts-arphic-ukai fonts-wqy-zenhei
)

TEST_PACKAGES=(
  # the fuzz build (clang with libFuzzer and its sanitizers); ccache for rebuilds
  clang libclang-rt-14-dev ccache
  # test and benchmark libraries
  libgtest-dev libgmock-dev libbenchmark-dev
  # the independent peers of the tests and their certificates
  python3 python3-websockets openssl
  # readers of the test reports: xmllint (JUnit schema), Perl's TAP::Parser
  libxml2-utils perl
  # reads the JSON lines output in its tests
  jq
  # the shells whose completion files the tests run (bash is there anyway)
  zsh
  # the window's tests on an X server: Xvfb, and real clicks and keys
  xvfb xauth xdotool
)

CONFORMANCE_PACKAGES=(
  # the conformance suite's fuzzing server (../shared/conformance)
  python3 python3-autobahn python3-twisted python3-jinja2
)

case "${1:-}" in
  run) packages=("${RUN_PACKAGES[@]}") ;;
  test) packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  conformance) packages=("${RUN_PACKAGES[@]}" "${CONFORMANCE_PACKAGES[@]}") ;;
  *) echo "usage: $0 run|test|conformance" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
