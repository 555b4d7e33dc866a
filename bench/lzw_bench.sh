#!/usr/bin/env bash
# Processor time of the TIFF LZW strip encoder against the encoder it replaced, on the benchmark
# photos (or the pictures given), with a check that both write the same bytes for every strip.
#
#   bash bench/lzw_bench.sh [--runs N] [--build DIR] [PICTURE...]
#
#   --runs N     timed runs per picture and encoder; medians are reported (default 7)
#   --build DIR  the Release build folder whose pixavo_platform is measured (default build-bench)
#   PICTURE...   default: the photos of $PIXAVO_BENCH_CACHE/batch-v1 (made by run_bench.sh)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${PIXAVO_BENCH_CACHE:-/tmp/pixavo-bench}
build=$repo/build-bench
runs=7
pictures=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) pictures+=("$1") ;;
  esac
  shift
done
if ((${#pictures[@]} == 0)); then
  pictures=("$cache"/batch-v1/photo_*.jpg)
  [[ -f ${pictures[0]} ]] || { echo "lzw_bench.sh: no photos in $cache/batch-v1; run bench/run_bench.sh once" >&2; exit 1; }
fi

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXAVO_BUILD_TESTS=OFF >/dev/null
fi
nice ninja -C "$build" -j2 pixavo_platform >/dev/null
exe=$build/lzw-bench
# The imaging layer's pkg-config modules, as its CMakeLists names them, and its two found libraries.
modules=$(grep -o 'IMPORTED_TARGET [A-Za-z0-9_.+-]*' "$repo/platform/CMakeLists.txt" | awk '{print $2}')
# shellcheck disable=SC2046,SC2086
g++ -std=c++20 -O3 -DNDEBUG -I"$repo" $(pkg-config --cflags cairo) "$repo/bench/lzw_bench.cpp" \
  "$build/platform/libpixavo_platform.a" $(pkg-config --libs $modules) -ljpeg -lgif -o "$exe"
"$exe" --runs "$runs" "${pictures[@]}"
