#!/usr/bin/env bash
# Benchmark: TarvelVers.exe under Wine beside curl/nginx and the rsync daemon.
#   bench/run.sh <build-dir>     (after `make build`; BENCH_RUNS, BENCH_BIG_RUNS,
#   BENCH_BIG_MIB and BENCH_CASES=1,2,3,4,4tls,connect,5,diag,costs narrow or widen it)
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

need=()
command -v nginx >/dev/null || need+=(nginx)
command -v rsync >/dev/null || need+=(rsync)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi

for exe in TarvelVers.exe bench_empty.exe bench_status_loop.exe bench_get_file.exe bench_floor.exe; do
  [ -f "$build/win/bin/$exe" ] || { cmake --build "$build" -j "$(nproc)"; break; }
done

# The test service without the sanitizers of the host build: it shares the
# CPU with the updater, and the peers' servers are release builds too.
host=$build/bench-host
if [ ! -x "$host/testserver/tv_testserver" ] || [ "$src/testserver" -nt "$host/testserver/tv_testserver" ]; then
  cmake -S "$src" -B "$host" -DCMAKE_BUILD_TYPE=Release -DTV_SANITIZE=OFF >/dev/null
fi
cmake --build "$host" --target tv_testserver -j "$(nproc)" >/dev/null

state=$build/bench-wine
# Wine's service processes (services, winedevice, explorer ...) outlive a
# killed wineserver and some then spin; end those of our own prefix, by pid.
stop_wine() {
  [ -d "$state/prefix" ] || return 0
  WINEPREFIX=$state/prefix wineserver -k 2>/dev/null || true
  "$src/tests/harness/wine.sh" stop "$state" || true
  local f pid left=()
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] || continue
    if { tr '\0' '\n' <"$f"; } 2>/dev/null | grep -qxF "WINEPREFIX=$state/prefix"; then
      left+=("$pid")
    fi
  done
  [ ${#left[@]} -gt 0 ] || return 0
  kill "${left[@]}" 2>/dev/null || true
  sleep 1
  kill -9 "${left[@]}" 2>/dev/null || true
}
stop_wine

work=$(mktemp -d "${TMPDIR:-/tmp}/tvbench.XXXXXX")
cleanup() {
  # bench.py stops its servers itself; this catches what an abort left behind.
  for f in "$work"/pids/*.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  stop_wine
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

python3 "$src/bench/bench.py" --source "$src" --build "$build" --work "$work" \
  --testserver "$host/testserver/tv_testserver"
