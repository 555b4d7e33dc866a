#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) and runs each for a given time over a seed
# corpus made of the shared image corpora, the project's fixtures and the committed regression
# inputs, then prints executions, coverage and findings per harness.
#
#   scripts/fuzz.sh [-t SECONDS] [-j 1|2] [--smoke] [HARNESS...]
#
#   -t SECONDS   run time of each harness (default 600)
#   -j N         harnesses run at the same time, at most 2 (default 1)
#   --smoke      the CI run: 60 s each, two at a time, over the regression inputs and a small seed
#                set, in a fresh corpus; fails when anything is found
#   HARNESS      decode_bmp decode_jpeg decode_gif decode_png decode_tiff decode_webp decode_heif
#                decode_avif decode_jxl metadata settings update_info update_signature url path_list
#                (default: all)
#
# Long runs keep their corpus in build-fuzz/corpus/<harness> and grow it from run to run.
# Findings (crash-*, leak-*, timeout-*, oom-*) land in build-fuzz/findings/<harness>/; every one
# becomes a fixed regression input under tests/fixtures/regressions/. Exit status 1 when a run
# found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=600
parallel=1
smoke=0
harnesses=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) parallel=$2; shift 2 ;;
    --smoke) smoke=1; seconds=60; parallel=2; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
all=(decode_bmp decode_jpeg decode_gif decode_png decode_tiff decode_webp decode_heif decode_avif decode_jxl metadata settings update_info update_signature url path_list)
[[ ${#harnesses[@]} -eq 0 ]] && harnesses=("${all[@]}")
(( parallel < 1 )) && parallel=1
(( parallel > 2 )) && parallel=2  # the machines are shared

build=${PIXAVO_FUZZ_BUILD:-$root/build-fuzz}
corpus_dir=${PIXAVO_CORPUS_DIR:-$root/../shared/corpus}
regressions=$root/tests/fixtures/regressions

echo "== fuzz build ($build)"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPIXAVO_FUZZ=ON >/dev/null
fi
nice -n 19 ninja -C "$build" -j 2 fuzzers >/dev/null

# The format a file holds, from its first bytes (as the imaging layer detects it).
magic_kind() {
  local head
  head=$(head -c 32 "$1" | od -An -tx1 | tr -d ' \n')
  case "$head" in
    52494646????????57454250*) echo webp ;;
    ff0a*|0000000c4a584c200d0a870a*) echo jxl ;;
    ????????66747970*)
      # An ISO media file: AV1 pictures carry the brand avif or avis, the rest is HEIF.
      if [[ $head == *61766966* || $head == *61766973* ]]; then echo avif; else echo heif; fi ;;
    ffd8ff*) echo jpeg ;;
    89504e470d0a1a0a*) echo png ;;
    474946383761*|474946383961*) echo gif ;;
    49492a00*|4d4d002a*) echo tiff ;;
    424d*) echo bmp ;;
    *) echo none ;;
  esac
}

# Regression inputs of the text harnesses go by extension.
text_extension() {
  case "$1" in
    settings) echo cfg ;;
    update_info) echo info ;;
    update_signature) echo sig ;;
    url) echo url ;;
    path_list) echo paths ;;
    metadata) echo meta ;;
  esac
}

# Fills $2 with the seeds of harness $1.
make_seeds() {
  local harness=$1 out=$2 kind file
  rm -rf "$out"
  mkdir -p "$out"
  if [[ $harness == decode_* ]]; then
    kind=${harness#decode_}
    local files=()
    while IFS= read -r -d '' file; do
      [[ $(magic_kind "$file") == "$kind" ]] && files+=("$file")
    done < <(find "$corpus_dir" "$root/tests/fixtures" -path "$regressions" -prune -o \
                  -type f -size -257k -print0 2>/dev/null)
    if (( smoke )); then
      # A small seed set: the smallest files of the format. sed reads to the end where head would
      # close the pipe early and, under pipefail, fail the run when sort is still writing.
      local picked
      picked=$(for file in "${files[@]}"; do printf '%s\t%s\n' "$(stat -c %s "$file")" "$file"; done |
               sort -n | sed -n '1,24p' | cut -f2-)
      files=()
      [[ -n $picked ]] && mapfile -t files <<<"$picked"
    fi
    for file in "${files[@]}"; do cp "$file" "$out/$(md5sum "$file" | cut -c1-16)"; done
    for file in "$regressions"/*; do
      [[ -f $file && $(magic_kind "$file") == "$kind" ]] && cp "$file" "$out/"
    done
  else
    [[ -d $root/tests/fuzz/seeds/$harness ]] && cp "$root/tests/fuzz/seeds/$harness"/* "$out/"
    local extension
    extension=$(text_extension "$harness")
    for file in "$regressions"/*."$extension"; do [[ -f $file ]] && cp "$file" "$out/"; done
  fi
  return 0
}

run_one() {
  local harness=$1
  local work=$build/fuzz-work/$harness
  local seeds=$work/seeds corpus=$build/corpus/$harness findings=$build/findings/$harness
  local log=$build/logs/$harness.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  (( smoke )) && { corpus=$work/smoke-corpus; rm -rf "$corpus"; }
  mkdir -p "$corpus"
  make_seeds "$harness" "$seeds"
  local before
  # Slow units are libFuzzer's notes on inputs that took over 10 s, not findings.
  before=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
  # A picture of the largest allowed size declared in a few hundred bytes decodes in seconds
  # under the sanitizers, several times that on a busy machine; the smoke run is there for
  # crashes and leaks, the long runs (30 s) for hangs.
  local timeout=${PIXAVO_FUZZ_TIMEOUT:-30}
  (( smoke )) && timeout=${PIXAVO_FUZZ_TIMEOUT:-180}
  local extra=()
  # Metadata inputs hold an EXIF block, an XMP packet and a colour profile of a few kilobytes each.
  if [[ $harness == metadata ]]; then
    extra+=(-max_len=32768)
  elif [[ $harness != decode_* ]]; then
    extra+=(-max_len=4096)
  fi
  set +e
  nice -n 19 "$build/tests/fuzz/fuzz_$harness" "$corpus" "$seeds" \
    -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${extra[@]}" >"$log" 2>&1
  local status=$?
  set -e
  local after
  after=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
  local execs cov ft seconds_run units
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  units=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  seconds_run=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
  local found=$((after - before))
  (( status != 0 && found == 0 )) && found="exit $status"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$harness" "${seconds_run:-?}" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$found" >"$work/result"
}

echo "== fuzzing ${harnesses[*]}: ${seconds}s each, $parallel at a time"
running=0
for harness in "${harnesses[@]}"; do
  [[ -x $build/tests/fuzz/fuzz_$harness ]] || { echo "no harness $harness" >&2; exit 2; }
  rm -f "$build/fuzz-work/$harness/result"
  run_one "$harness" &
  running=$((running + 1))
  if (( running >= parallel )); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

{
  printf 'harness\tseconds\texecutions\tcov\tft\tcorpus\tfindings\n'
  for harness in "${harnesses[@]}"; do
    result=$build/fuzz-work/$harness/result
    if [[ -f $result ]]; then cat "$result"; else printf '%s\t-\t-\t-\t-\t-\tno result\n' "$harness"; fi
  done
} | column -t -s $'\t'
failed=0
for harness in "${harnesses[@]}"; do
  result=$build/fuzz-work/$harness/result
  [[ -f $result && $(cut -f7 "$result") == 0 ]] || failed=1
done
if (( failed )); then
  echo "Findings: see $build/findings/ and $build/logs/." >&2
  exit 1
fi
