#!/usr/bin/env bash
# Takes docs/screenshot.png: the progress window during its start pause,
# grabbed from the Wine session's display and cropped to the window.
#   screenshot.sh <build-folder>
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=$root/tests/harness/wine.sh
state=$build/wine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$build/win/bin/TarvelVers.exe" "$work/"
# A port that nothing listens on: the run ends quickly once the pause is over.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[SERVER]\r\nPORT=%s\r\n[RUN]\r\nPAUSEONSTART=4\r\nPAUSEONEXIT=0\r\n' "$port" >"$work/TarvelVers.ini"

"$wine" start "$state"
# shellcheck disable=SC1091
. "$state/env"
(cd "$work" && "$wine" run "$state" TarvelVers.exe >/dev/null 2>&1) &
run=$!
sleep 2.5
import -display "$DISPLAY" -window root "$work/screen.png"
wait "$run"

read -r width height < <(identify -format '%w %h\n' "$work/screen.png")
mkdir -p "$root/docs"
convert "$work/screen.png" -crop "398x68+$(((width - 398) / 2))+$(((height - 68) / 2))" +repage \
  "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
