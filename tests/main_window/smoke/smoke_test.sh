#!/usr/bin/env bash
# Starts the real program under a virtual X server: its window must appear with its title, a
# screenshot is kept as a test artifact, a second copy must end at once with exit code 0 and
# leave the first alone (also when it hands a file over), and the window must close through the
# window system.
#   smoke_test.sh PIXAVO HELPER ARTIFACT_FOLDER
set -uo pipefail
title='Pixavo图片转换 1.0.0'

if [[ "${1:-}" != --inside ]]; then
  exe=$1 helper=$2 artifacts=$3
  command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 77; }
  mkdir -p "$artifacts"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/config" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  # A world of its own: no user files, no desktop bus, no update server.
  HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime PIXAVO_UPDATE_URL= \
    DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-bus QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside "$exe" "$helper" "$artifacts"
  exit $?
fi

exe=$2 helper=$3 artifacts=$4
fail() { echo "FAIL: $*"; [[ -n "${pid:-}" ]] && kill "$pid" 2>/dev/null; exit 1; }

"$exe" & pid=$!
id=$("$helper" find "$title" 15000) || fail "no window titled '$title' appeared"
echo "window $id: $title"
sleep 1  # the fade-in
"$helper" screenshot "$artifacts/main_window.png" || fail "no screenshot"
echo "screenshot: $artifacts/main_window.png"

start=$(date +%s%N)
timeout 20 "$exe"
second=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[[ $second -eq 0 ]] || fail "the second copy ended with $second"
(( elapsed_ms < 5000 )) || fail "the second copy took $elapsed_ms ms to end"
kill -0 "$pid" 2>/dev/null || fail "the first copy ended with the second"
[[ $("$helper" count "$title") -eq 1 ]] || fail "the second copy showed a window"
echo "second copy: exit 0 after $elapsed_ms ms"

# A second start with a file hands it to the first copy and ends; still one window.
timeout 20 "$exe" "$exe" || fail "the second copy with a file ended with $?"
kill -0 "$pid" 2>/dev/null || fail "the first copy ended when handed a file"
[[ $("$helper" count "$title") -eq 1 ]] || fail "the second copy with a file showed a window"
echo "second copy with a file: handed over"

"$helper" close "$id"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the window did not close"
wait "$pid"
status=$?
[[ $status -eq 0 ]] || fail "the program ended with $status"
echo "closed, exit 0"
