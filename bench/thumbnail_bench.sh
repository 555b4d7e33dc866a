#!/usr/bin/env bash
# Thumbnails per second for a folder of 12-megapixel JPEGs: Pixavo's thumbnail maker (the one
# the thumbnail worker runs, 160 × 120, one picture after another on one thread) beside
# vipsthumbnail at 160x120 over the same files in one run.
#
#   bash bench/thumbnail_bench.sh [--count N] [--cache DIR] [--runs R]
#
#   --count N   pictures in the folder (default 24)
#   --cache DIR where the pictures are generated once (default $PIXAVO_BENCH_CACHE or
#               /tmp/pixavo-bench)
#   --runs R    timed runs of each tool; the best is reported (default 3)
#
# Needs vips and vipsthumbnail (apt-get install libvips-tools). Builds pixavo-thumbnail-bench in
# Release in build-bench when it is missing. Both tools run with one thread (VIPS_CONCURRENCY=1)
# since the worker is one thread; vipsthumbnail also writes each thumbnail as a JPEG, Pixavo
# keeps it in memory as the worker does.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${PIXAVO_BENCH_CACHE:-/tmp/pixavo-bench}
count=24
runs=3
while (($#)); do
  case $1 in
    --count) count=$2; shift ;;
    --cache) cache=$2; shift ;;
    --runs) runs=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "thumbnail_bench.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done

for tool in vips vipsthumbnail python3; do
  command -v $tool >/dev/null || { echo "thumbnail_bench.sh: missing $tool" >&2; exit 1; }
done

bench=$repo/build-bench/bench/pixavo-thumbnail-bench
if [[ ! -x $bench ]]; then
  echo "Building pixavo-thumbnail-bench (Release) in $repo/build-bench ..."
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXAVO_BUILD_TESTS=OFF >/dev/null
fi
nice ninja -C "$repo/build-bench" -j2 pixavo-thumbnail-bench >/dev/null

# 4000 × 3000 JPEGs, quality 90, 4:2:0: a smooth colour field with grain, varied by the index.
folder=$cache/thumbs-v1
work=$cache/thumbs-tmp
mkdir -p "$folder" "$work"
for ((i = 0; i < count; i++)); do
  out=$folder/photo$(printf %03d "$i").jpg
  [[ -f $out ]] && continue
  vips gaussnoise "$work/c.v" 8 6 --sigma 50 --mean $((90 + i * 37 % 80)) --seed $((i + 1))
  vips bandjoin "$work/c.v $work/c.v $work/c.v" "$work/c3.v"
  vips gaussnoise "$work/t.v" 8 6 --sigma 60 --mean 0 --seed $((i + 1000))
  vips bandjoin "$work/t.v $work/c.v $work/t.v" "$work/tint.v"
  vips add "$work/c3.v" "$work/tint.v" "$work/rgb.v"
  vips resize "$work/rgb.v" "$work/big.v" 500 --kernel cubic
  vips gaussnoise "$work/g.v" 4000 3000 --sigma 6 --mean 0 --seed $((i + 2000))
  vips add "$work/big.v" "$work/g.v" "$work/photo.v"
  vips cast "$work/photo.v" "$work/photo8.v" uchar
  vips jpegsave "$work/photo8.v" "$work/part.jpg" --Q 90 --subsample-mode on --strip
  mv "$work/part.jpg" "$out"
done
rm -rf "$work"
files=()
for ((i = 0; i < count; i++)); do files+=("$folder/photo$(printf %03d "$i").jpg"); done

outdir=$(mktemp -d)
trap 'rm -rf "$outdir"' EXIT
best() {  # best wall time of $runs runs of the command, in seconds
  local best_s= s
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    s=$(python3 -c "print($t1 - $t0)")
    if [[ -z $best_s ]] || python3 -c "import sys; sys.exit(0 if $s < $best_s else 1)"; then best_s=$s; fi
  done
  echo "$best_s"
}

export VIPS_CONCURRENCY=1
pixavo_s=$(best "$bench" "${files[@]}")
vips_s=$(best vipsthumbnail --size 160x120 -o "$outdir/%s.jpg" "${files[@]}")
python3 - "$count" "$pixavo_s" "$vips_s" "$(vips --version)" <<'PY'
import sys
n, p, v, version = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
print(f"{n} JPEGs 4000x3000 q90 4:2:0, thumbnails 160x120, one thread, best of runs")
print(f"  Pixavo         {n / p:8.1f} thumbnails/s  ({p:.3f} s)")
print(f"  vipsthumbnail  {n / v:8.1f} thumbnails/s  ({v:.3f} s, {version})")
print(f"  ratio Pixavo / vipsthumbnail (speed): {v / p:.2f}")
PY
