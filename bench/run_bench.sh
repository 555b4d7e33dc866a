#!/usr/bin/env bash
# Batch benchmark of pixavo-convert against ImageMagick, GraphicsMagick, libvips and the codec-only
# limit (libjpeg-turbo's djpeg/cjpeg, libtiff's ppm2tiff; for HEIC, WebP and AVIF the codecs' own
# tools heif-convert, cwebp and avifenc) on generated photo-sized pictures, with one worker and on
# every core.
# The batch is generated once into a cache folder outside the repository; the runs, the output
# checks and the table are done by bench_tasks.py.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bash bench/run_bench.sh [--quick] [--photos N] [--heics N] [--cache DIR] [--pixavo PATH] [--tasks T1,T2,...]
                               [--tools LIST] [--note TEXT] [--results FILE] [--keep-outputs] [--rounds N]

  --quick          8 JPEGs and 3 PNGs instead of 40 and 10
  --photos N       only the first N JPEGs of the batch (for the slow tasks, such as T2), and no more
                   than N of the 8 big photos of T9
  --heics N        HEICs for T6, made from the first N JPEGs with heif-enc (default: 10, at
                   most --photos)
  --cache DIR      batch, outputs and logs (default $PIXAVO_BENCH_CACHE or /tmp/pixavo-bench)
  --pixavo PATH    pixavo-convert to measure (default: build-bench/cli/pixavo-convert, built
                   in Release when missing)
  --tasks LIST     subset of T1,T2,T3,T4a,T4b,T5,T6,T7,T8,T9 (default all); T9: 50 MP photos halved
                   and turned 30 degrees to PNG, where the peak memory matters most
  --tools LIST     peers to run besides Pixavo, by their names in the table, e.g.
                   "ImageMagick,vips resize", each optionally limited to one task as
                   TASK:name, e.g. "T5:GraphicsMagick" (default all)
  --note TEXT      a line for the table's header (what else was loading the machine, say)
  --results FILE   where the table is written (default bench/results/latest.txt, quick.txt
                   with --quick)
  --keep-outputs   keep the converted pictures (default: deleted once checked)
  --rounds N       run every tool N times, taking turns, and keep each one's fastest run and
                   highest memory (default 1): a drifting machine then weighs on all alike

ImageMagick is taken from /usr/bin (IM_CONVERT / IM_IDENTIFY override it); gm, vips,
vipsthumbnail, djpeg, cjpeg, ppm2tiff, heif-enc, heif-convert, cwebp and avifenc from PATH
(scripts/setup.sh bench installs them all). PIXAVO_BENCH_REV names
the measured revision in the table when the binary was not built from the working tree.
EOF
}

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${PIXAVO_BENCH_CACHE:-/tmp/pixavo-bench}
pixavo=
photos=40
alphas=10
heics=10
results=
tasks=all
py_args=()

while (($#)); do
  case $1 in
    --quick) photos=8 alphas=3 ;;
    --photos) photos=$2; shift ;;
    --heics) heics=$2; shift ;;
    --cache) cache=$2; shift ;;
    --pixavo) pixavo=$2; shift ;;
    --tasks) py_args+=(--tasks "$2"); tasks=$2; shift ;;
    --tools) py_args+=(--tools "$2"); shift ;;
    --note) py_args+=(--note "$2"); shift ;;
    --results) results=$2; shift ;;
    --keep-outputs) py_args+=(--keep-outputs) ;;
    --rounds) py_args+=(--rounds "$2"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run_bench.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [[ -z $results ]]; then
  if ((photos == 40)); then results=$repo/bench/results/latest.txt; else results=$repo/bench/results/quick.txt; fi
fi

# The first convert on PATH may be a wrapper script; the benchmark times ImageMagick itself.
im_convert=${IM_CONVERT:-$(command -v /usr/bin/convert || command -v convert || true)}
im_identify=${IM_IDENTIFY:-$(command -v /usr/bin/identify || command -v identify || true)}

missing=()
command -v vips >/dev/null || missing+=("vips (apt-get install libvips-tools)")
command -v vipsthumbnail >/dev/null || missing+=("vipsthumbnail (apt-get install libvips-tools)")
command -v gm >/dev/null || missing+=("gm (apt-get install graphicsmagick)")
command -v djpeg >/dev/null || missing+=("djpeg (apt-get install libjpeg-turbo-progs)")
command -v cjpeg >/dev/null || missing+=("cjpeg (apt-get install libjpeg-turbo-progs)")
command -v ppm2tiff >/dev/null || missing+=("ppm2tiff (apt-get install libtiff-tools)")
command -v heif-enc >/dev/null || missing+=("heif-enc (apt-get install libheif-examples)")
command -v heif-convert >/dev/null || missing+=("heif-convert (apt-get install libheif-examples)")
command -v cwebp >/dev/null || missing+=("cwebp (apt-get install webp)")
command -v avifenc >/dev/null || missing+=("avifenc (apt-get install libavif-bin)")
command -v python3 >/dev/null || missing+=("python3")
[[ -x /usr/bin/time ]] || missing+=("GNU time at /usr/bin/time (apt-get install time)")
[[ -n $im_convert ]] || missing+=("ImageMagick convert (apt-get install imagemagick)")
[[ -n $im_identify ]] || missing+=("ImageMagick identify (apt-get install imagemagick)")
if ((${#missing[@]})); then
  printf 'run_bench.sh: missing %s\n' "${missing[@]}" >&2
  exit 1
fi

if [[ -z $pixavo ]]; then
  pixavo=$repo/build-bench/cli/pixavo-convert
  if [[ ! -x $pixavo ]]; then
    echo "Building pixavo-convert (Release) in $repo/build-bench ..."
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXAVO_BUILD_TESTS=OFF >/dev/null
    ninja -C "$repo/build-bench" -j2 pixavo-convert
  fi
fi
[[ -x $pixavo ]] || { echo "run_bench.sh: $pixavo is not an executable" >&2; exit 1; }

# Bump the suffix whenever the generator changes, so an old cache is not mistaken for this batch.
batch=$cache/batch-v1
work=$cache/gen-tmp
mkdir -p "$batch"

# A 3-band float picture of W×H (both divisible by 16 and 12 respectively, 4:3) that looks like a
# photo to a codec: a smooth colour field, three octaves of luminance texture, a few hard-edged
# shapes and fine grain, all varied by the index.
texture() {
  local i=$1 w=$2 h=$3 out=$4 t=$work/tex
  local grid_w=(4 8 16) grid_h=(3 6 12) octave_w=(20 40 80) octave_h=(15 30 60)
  local cg=("${grid_w[i % 3]}" "${grid_h[i % 3]}") og=("${octave_w[i / 3 % 3]}" "${octave_h[i / 3 % 3]}")
  local seed=$((i * 16 + w))
  rm -rf "$t" && mkdir -p "$t"
  # Colour field: one coarse noise grid per band, blown up smoothly.
  vips gaussnoise "$t/r.v" "${cg[0]}" "${cg[1]}" --sigma $((40 + i % 5 * 6)) --mean $((95 + i * 37 % 70)) --seed $((seed + 1))
  vips gaussnoise "$t/g.v" "${cg[0]}" "${cg[1]}" --sigma $((40 + i % 4 * 7)) --mean $((95 + i * 53 % 70)) --seed $((seed + 2))
  vips gaussnoise "$t/b.v" "${cg[0]}" "${cg[1]}" --sigma $((40 + i % 3 * 8)) --mean $((90 + i * 71 % 70)) --seed $((seed + 3))
  vips bandjoin "$t/r.v $t/g.v $t/b.v" "$t/rgb.v"
  vips resize "$t/rgb.v" "$t/colour.v" $((w / cg[0])) --kernel cubic
  # Texture octaves, zero mean.
  vips gaussnoise "$t/o1.v" "${og[0]}" "${og[1]}" --sigma 30 --mean 0 --seed $((seed + 4))
  vips resize "$t/o1.v" "$t/o1b.v" $((w / og[0])) --kernel cubic
  vips gaussnoise "$t/o2.v" $((w / 20)) $((h / 20)) --sigma $((10 + i % 4 * 2)) --mean 0 --seed $((seed + 5))
  vips resize "$t/o2.v" "$t/o2b.v" 20 --kernel cubic
  vips gaussnoise "$t/o3.v" $((w / 4)) $((h / 4)) --sigma 8 --mean 0 --seed $((seed + 6))
  vips resize "$t/o3.v" "$t/o3b.v" 4 --kernel cubic
  vips gaussnoise "$t/grain.v" "$w" "$h" --sigma $((3 + i % 4)) --mean 0 --seed $((seed + 7))
  # Hard edges where the coarsest octave crosses zero.
  vips relational_const "$t/o1b.v" "$t/edge.v" more 0
  vips linear -- "$t/edge.v" "$t/edgeb.v" "0.$((10 + i % 3 * 6))" "-$((13 + i % 3 * 8))"
  vips sum "$t/o1b.v $t/o2b.v $t/o3b.v $t/grain.v $t/edgeb.v" "$t/lum.v"
  vips add "$t/colour.v" "$t/lum.v" "$out"
  rm -f "$t"/[rgbo]*.v "$t/grain.v" "$t/edge.v" "$t/edgeb.v" "$t/lum.v"
}

# 4000×3000 JPEG, quality 90, 4:2:0 like a phone camera's.
gen_photo() {
  local i=$1 out=$2
  texture "$i" 4000 3000 "$work/photo.v"
  vips cast "$work/photo.v" "$work/photo8.v" uchar
  vips jpegsave "$work/photo8.v" "$work/part.jpg" --Q 90 --subsample-mode on --strip
  mv "$work/part.jpg" "$out"
}

# 8160×6120 JPEG (50 MP), quality 90, 4:2:0 like a high-resolution camera's.
gen_big() {
  local i=$1 out=$2
  texture "$((i + 200))" 8160 6120 "$work/big.v"
  vips cast "$work/big.v" "$work/big8.v" uchar
  vips jpegsave "$work/big8.v" "$work/part.jpg" --Q 90 --subsample-mode on --strip
  rm -f "$work/big.v" "$work/big8.v"
  mv "$work/part.jpg" "$out"
}

# 2000×1500 RGBA PNG whose alpha has opaque, clear and soft areas.
gen_alpha() {
  local i=$1 out=$2 t=$work/alpha
  mkdir -p "$t"
  texture "$((i + 100))" 2000 1500 "$t/rgb.v"
  vips cast "$t/rgb.v" "$t/rgb8.v" uchar
  vips gaussnoise "$t/a.v" 8 6 --sigma 170 --mean 140 --seed $((i * 16 + 9))
  vips resize "$t/a.v" "$t/ab.v" 250 --kernel cubic
  vips cast "$t/ab.v" "$t/a8.v" uchar
  vips bandjoin "$t/rgb8.v $t/a8.v" "$t/rgba.v"
  vips pngsave "$t/rgba.v" "$t/part.png" --strip
  mv "$t/part.png" "$out"
  rm -rf "$t"
}

# 400×200 PNG: a word over a translucent plate, amber.
gen_watermark() {
  local out=$1 t=$work/wm
  mkdir -p "$t"
  vips black "$t/black.v" 400 200 --bands 3
  vips linear "$t/black.v" "$t/rgb.v" "1 1 1" "245 190 40"
  if vips text "$t/text.v" "Pixavo" --font "Sans Bold 44" --dpi 150 --width 380 2>/dev/null; then
    local tw th
    tw=$(vipsheader -f width "$t/text.v")
    th=$(vipsheader -f height "$t/text.v")
    vips embed "$t/text.v" "$t/mask.v" $(((400 - tw) / 2)) $(((200 - th) / 2)) 400 200
  else
    # No fonts: a soft-edged disc instead of the word.
    vips xyz "$t/xy.v" 400 200
    vips linear -- "$t/xy.v" "$t/c.v" "1 1" "-200 -100"
    vips multiply "$t/c.v" "$t/c.v" "$t/sq.v"
    vips bandmean "$t/sq.v" "$t/d2.v"
    vips linear -- "$t/d2.v" "$t/disc.v" -0.1 600
    vips cast "$t/disc.v" "$t/mask.v" uchar
  fi
  vips linear "$t/mask.v" "$t/alpha.v" 0.75 60
  vips cast "$t/alpha.v" "$t/alpha8.v" uchar
  vips cast "$t/rgb.v" "$t/rgb8.v" uchar
  vips bandjoin "$t/rgb8.v $t/alpha8.v" "$t/wm.v"
  vips pngsave "$t/wm.v" "$t/part.png" --strip
  mv "$t/part.png" "$out"
  rm -rf "$t"
}

generated=0
for ((i = 1; i <= photos; i++)); do
  f=$(printf '%s/photo_%02d.jpg' "$batch" "$i")
  if [[ ! -s $f ]]; then
    echo "Generating $f"
    gen_photo "$i" "$f"
    generated=1
  fi
done
for ((i = 1; i <= alphas; i++)); do
  f=$(printf '%s/alpha_%02d.png' "$batch" "$i")
  if [[ ! -s $f ]]; then
    echo "Generating $f"
    gen_alpha "$i" "$f"
    generated=1
  fi
done
# 12 MP HEICs as a phone makes them (HEVC, 4:2:0, quality 50), from the JPEGs.
if ((heics > photos)); then heics=$photos; fi
for ((i = 1; i <= heics; i++)); do
  f=$(printf '%s/heic_%02d.heic' "$batch" "$i")
  if [[ ! -s $f ]]; then
    echo "Generating $f"
    heif-enc -q 50 -o "$batch/part.heic" "$(printf '%s/photo_%02d.jpg' "$batch" "$i")" >/dev/null
    mv "$batch/part.heic" "$f"
    generated=1
  fi
done
# The big photos only when their task runs: they take a while to make.
bigs=0
if [[ $tasks == all || ,${tasks^^}, == *,T9,* ]]; then bigs=$((photos < 8 ? photos : 8)); fi
for ((i = 1; i <= bigs; i++)); do
  f=$(printf '%s/big_%02d.jpg' "$batch" "$i")
  if [[ ! -s $f ]]; then
    echo "Generating $f"
    gen_big "$i" "$f"
    generated=1
  fi
done
if [[ ! -s $batch/watermark.png ]]; then
  gen_watermark "$batch/watermark.png"
  generated=1
fi
rm -rf "$work"
if ((generated)); then echo "Batch ready in $batch"; fi

exec python3 "$repo/bench/bench_tasks.py" --batch "$batch" --cache "$cache" --photos "$photos" --alphas "$alphas" --heics "$heics" --bigs "$bigs" \
  --pixavo "$pixavo" --convert "$im_convert" --identify "$im_identify" --results "$results" --repo "$repo" \
  "${py_args[@]}"
