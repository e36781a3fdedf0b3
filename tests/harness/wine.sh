#!/usr/bin/env bash
# Wine harness for tests and the demo: a private prefix made once, one
# persistent wineserver, Xvfb when there is no display. Every process it starts
# is recorded by its id and stopped by it.
#   wine.sh start <state-dir>
#   wine.sh run   <state-dir> <program.exe> [args...]
#   wine.sh stop  <state-dir>
set -euo pipefail
cmd=${1:?start, run or stop}
state=$(mkdir -p "${2:?state folder}" && cd "$2" && pwd)
shift 2
# winebus.sys polls for game controllers without end (a tenth of a CPU here).
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winebus.sys=d"

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$state/wineboot.log" 2>&1
    # A crash prints its backtrace and ends the process; no dialog that
    # would wait for a click under Xvfb.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >>"$state/wineboot.log" 2>&1
    # Xvfb has no window manager: unmanaged windows close at once instead of
    # waiting for one.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
      >>"$state/wineboot.log" 2>&1
    wineserver -w
  fi
  local display=${DISPLAY:-}
  if [ -z "$display" ]; then
    if alive "$state/xvfb.pid"; then
      display=$(cat "$state/xvfb.display")
    else
      local n=90
      while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
      setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$state/xvfb.log" 2>&1 </dev/null &
      echo $! >"$state/xvfb.pid"
      echo ":$n" >"$state/xvfb.display"
      display=":$n"
      for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    fi
  fi
  if ! alive "$state/wineserver.pid"; then
    setsid wineserver -f -p >"$state/wineserver.log" 2>&1 </dev/null &
    local server=$!
    echo "$server" >"$state/wineserver.pid"
    # Ready once it listens: the server makes its socket in its working folder
    # (one that ends at once ends the wait too).
    for _ in $(seq 100); do
      { [ -S "/proc/$server/cwd/socket" ] || ! kill -0 "$server" 2>/dev/null; } && break
      sleep 0.05
    done
    # Boot the session's services now: started by a test's first program they
    # would inherit its output pipe and keep the test runner waiting.
    DISPLAY=$display wine wineboot >/dev/null 2>&1 </dev/null || true
  fi
  cat >"$state/env" <<EOT
export WINEPREFIX='$WINEPREFIX'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winebus.sys=d'
export DISPLAY='$display'
EOT
}

stop() {
  # Ends the prefix's own processes (services, explorer) with their server.
  alive "$state/wineserver.pid" && wineserver -k 2>/dev/null || true
  for f in wineserver xvfb; do
    if alive "$state/$f.pid"; then
      local pid; pid=$(cat "$state/$f.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$state/$f.pid"
  done
  rm -f "$state/env"
}

run() {
  [ -f "$state/env" ] || start
  # shellcheck disable=SC1091
  . "$state/env"
  # Russian locale: ANSI code page 1251 for the log, UTF-8 for the Linux
  # side's file names (the Makefile generates ru_RU.UTF-8).
  exec env LC_ALL="${TV_WINE_LOCALE:-ru_RU.UTF-8}" wine "$@"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  run) run "$@" ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
