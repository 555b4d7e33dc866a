#!/usr/bin/env bash
# What the desktop window costs: adding 10,000 files to the list, and a run over 200 photos
# (3000 × 2000 JPEG with grain, halved, saved as JPEG) through the window compared with the same
# batch through pixavo-convert, both with the same settings and the same number of workers
# (PIXAVO_BENCH_JOBS, default every core, as the window runs), and the window's run on one worker
# beside them. The thumbnails the window makes of the added rows are timed apart, before its run
# starts. The window runs on a virtual X server when xvfb-run is there (the real drawing path), otherwise
# on Qt's offscreen platform. Each figure is the best of PIXAVO_BENCH_RUNS runs (default 3); the
# processor times show what the window itself costs when the machine's cores are not free.
#   bench/gui_bench.sh [BUILD_FOLDER]     (default build-gui-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-gui-bench}
runs=${PIXAVO_BENCH_RUNS:-3}
jobs=${PIXAVO_BENCH_JOBS:-$(nproc)}

if [[ "${PIXAVO_BENCH_INSIDE:-}" != 1 ]]; then
  [[ -f "$build/CMakeCache.txt" ]] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXAVO_BUILD_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 pixavo-gui-bench pixavo-convert >/dev/null
  if command -v xvfb-run >/dev/null; then
    PIXAVO_BENCH_INSIDE=1 QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$build"
  fi
  export QT_QPA_PLATFORM=offscreen
fi
echo "Qt platform: $QT_QPA_PLATFORM"
bench=$build/bench/pixavo-gui-bench
convert=$build/cli/pixavo-convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A world of its own: scratch settings and runtime folders, no desktop bus.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$HOME" "$XDG_CONFIG_HOME/pixavo" "$XDG_RUNTIME_DIR" "$work/many"
chmod 700 "$XDG_RUNTIME_DIR"
settings=$XDG_CONFIG_HOME/pixavo/pixavo.cfg
printf '%s' '1|*|_|*|0|*|_|*|16777215|*|_|*|1|*|_|*|50|*|_|*|50|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|1|*|_|*|25|*|_|*|0|*|_|*|' >"$settings"

best() { sort -n | sed -n 1p; }

echo "== adding 10,000 files"
# Adding reads names and sizes only, so one byte each will do.
(cd "$work/many" && for i in $(seq -w 1 10000); do printf x >"img-$i.jpg"; done)
for _ in $(seq "$runs"); do "$bench" add "$work/many" 2>/dev/null; done | tee "$work/add.txt"
echo "best: $(sed -E 's/.* in ([0-9]+) ms.*/\1/' "$work/add.txt" | best) ms"

echo "== 200 photos: the window against pixavo-convert, $jobs worker(s) each"
"$bench" pictures "$work/photos" 200 3000 2000
: >"$work/gui.txt"
: >"$work/gui1.txt"
: >"$work/thumbnails.txt"
: >"$work/cli.txt"
for _ in $(seq "$runs"); do
  rm -rf "$work/out-gui" "$work/out-cli" "$work/out-gui1"
  "$bench" run "$work/photos" "$work/out-gui/" "$jobs" | tee "$work/gui-run.txt"
  grep '^thumbnails:' "$work/gui-run.txt" >>"$work/thumbnails.txt" || true
  grep '^run:' "$work/gui-run.txt" >>"$work/gui.txt"
  start=$(date +%s%N)
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -o "$work/time.txt" -f "%U %S" \
      "$convert" -q -j "$jobs" --settings "$settings" -o "$work/out-cli" "$work/photos" >/dev/null
  else
    "$convert" -q -j "$jobs" --settings "$settings" -o "$work/out-cli" "$work/photos" >/dev/null
    echo "0 0" >"$work/time.txt"
  fi
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  cpu=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/time.txt")
  echo "pixavo-convert: $elapsed ms (including its start-up); processor time $cpu ms" | tee -a "$work/cli.txt"
  if [[ $jobs != 1 ]]; then
    "$bench" run "$work/photos" "$work/out-gui1/" 1 | sed 's/^run:/run, one worker:/' | tee "$work/gui-run.txt"
    grep '^run, one worker:' "$work/gui-run.txt" >>"$work/gui1.txt"
  fi
done
[[ -s $work/gui.txt ]] || { echo "gui_bench.sh: the window's run did not complete" >&2; exit 1; }
cmp -s <(cd "$work/out-gui" && find . -type f -exec md5sum {} + | sort) \
       <(cd "$work/out-cli" && find . -type f -exec md5sum {} + | sort) ||
  { echo "gui_bench.sh: the window and pixavo-convert wrote different files" >&2; exit 1; }
gui=$(sed -E 's/.* in ([0-9]+) ms.*/\1/' "$work/gui.txt" | best)
thumbs=$(sed -E 's/.* in ([0-9]+) ms.*/\1/' "$work/thumbnails.txt" | best)
cli=$(sed -E 's/.*: ([0-9]+) ms.*/\1/' "$work/cli.txt" | best)
awk -v gui="$gui" -v cli="$cli" -v jobs="$jobs" \
  'BEGIN { printf "best: window %d ms, pixavo-convert %d ms, %d worker(s) each: the window takes %.3f× pixavo-convert'"'"'s time\n", gui, cli, jobs, gui / cli }'
if [[ -s $work/gui1.txt ]]; then
  gui1=$(sed -E 's/.* in ([0-9]+) ms.*/\1/' "$work/gui1.txt" | best)
  awk -v gui="$gui" -v gui1="$gui1" -v jobs="$jobs" \
    'BEGIN { printf "best: window on one worker %d ms: %d workers are %.2f× faster\n", gui1, jobs, gui1 / gui }'
fi
echo "thumbnails of the 200 rows, made before the window's run and not counted in it: best $thumbs ms"

echo "== one wait of a worker for the window (one a picture, as it starts), in fours after a pause"
"$bench" calls 800 30 2>/dev/null
