#!/usr/bin/env bash
# A real update under Wine: the test service (TLS) serves a demo tree; an older
# program folder is brought up to date, its log shown, and a second run fetches
# nothing.   demo.sh <build-folder>
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=$root/tests/harness/wine.sh
state=$build/wine
bin=$build/win/bin
demo=$build/demo
served=$demo/served
program=$demo/program
winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$demo"
mkdir -p "$served" "$program"
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

"$root/tests/harness/certs.sh" "$build/e2e-certs"
# A Wine session that tests may share is left running; one started here is stopped.
own_session=1
[ -f "$state/env" ] && own_session=
"$wine" start "$state"

# This computer's name as Wine reports it, from the recorder fixture.
export TV_FIXTURE_RECORD
TV_FIXTURE_RECORD=$(winpath "$demo/computer.jsonl")
TV_FIXTURE_LIFETIME_MS=0 "$wine" run "$state" "$bin/fixture_recorder.exe" >/dev/null 2>&1
computer=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["computer"])' \
  "$demo/computer.jsonl")

# The served tree.
mkdir -p "$served/docs/guides" "$served/config/($computer)" "$served/config/(OTHER-PC)" \
  "$served/Справка" "$served/data"
echo "Getting started" >"$served/docs/guides/intro.txt"
printf 'Version 2.0\nNew reports\n' >"$served/docs/changes.txt"
echo "station=$computer" >"$served/config/($computer)/station.def"
echo "station=OTHER-PC" >"$served/config/(OTHER-PC)/station.def"
echo "Руководство пользователя" >"$served/Справка/Руководство.txt"
: >"$served/data/empty.dat"
# An "updated copy of the updater itself".
cp "$bin/TarvelVers.exe" "$served/TarvelVers.exe"
printf '\0' >>"$served/TarvelVers.exe"
find "$served" -type f -exec touch -d "2024-05-01 10:00:00.123 UTC" {} +

# The program folder: the updater, the fixture as the main application, an older file.
cp "$bin/TarvelVers.exe" "$program/"
cp "$bin/fixture_recorder.exe" "$program/Tarvel.exe"
cp "$build/e2e-certs/ca.pem" "$program/ca.pem"
mkdir -p "$program/docs"
echo "Version 1.0" >"$program/docs/changes.txt"

"$build/testserver/tv_testserver" --root "$served" --port 0 --port-file "$demo/port" \
  --user demo --password demo-password --tls --cert "$build/e2e-certs/server.pem" \
  --key "$build/e2e-certs/server.key" >"$demo/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.1; done
port=$(cat "$demo/port")
printf '[SERVER]\r\nHOST=127.0.0.1\r\nPORT=%s\r\nUseTLS=1\r\nUSERNAME=demo\r\nPASSWORD=demo-password\r\nCAFile=ca.pem\r\n[RUN]\r\nPARAMETERS=Tarvel.exe /demo\r\nPAUSEONSTART=0\r\nPAUSEONEXIT=0\r\n' \
  "$port" >"$program/TarvelVers.ini"

listing() { (cd "$program" && find . -path ./TempVers -prune -o -type f -printf '%P  %s bytes\n' | sort); }
run_once() {
  TV_FIXTURE_RECORD=$(winpath "$demo/launch.jsonl")
  (cd "$program" && "$wine" run "$state" TarvelVers.exe >"$demo/wine.log" 2>&1) || true
  echo "--- TarvelVers.log"
  iconv -f cp1251 -t utf-8 "$program/TarvelVers.log" | tr -d '\r'
}

echo "== computer name: $computer; service on port $port (TLS)"
listing >"$demo/before.txt"
echo "== first run"
run_once
listing >"$demo/after.txt"
echo "--- files changed in the program folder (- before, + after)"
diff -u "$demo/before.txt" "$demo/after.txt" | tail -n +3 | grep '^[-+]' || true
echo "--- TempVers: $(ls -A "$program/TempVers" 2>/dev/null | wc -l) files left"
# The started program outlives the updater: wait for its record.
for _ in $(seq 200); do [ -s "$demo/launch.jsonl" ] && break; sleep 0.1; done
echo "--- main application started as:"
python3 -c 'import json,sys
for line in open(sys.argv[1]):
    r = json.loads(line); print("  ", r["exe"], "| command line:", r["cmdline"], "| folder:", r["cwd"])' \
  "$demo/launch.jsonl"
echo "== second run: nothing to fetch"
run_once
[ -z "$own_session" ] || "$wine" stop "$state"
