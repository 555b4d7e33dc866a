#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then a short fuzzing run (a minute per harness, over the committed
# regression inputs and a small seed set) that fails on any finding. In between, the Debian package
# is built, validated, installed with apt, run and removed (scripts/check_package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

jobs=$(nproc)
for variant in release asan; do
  dir=build-test-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXAVO_WERROR=ON)
  [[ $variant == asan ]] && flags=(-DCMAKE_BUILD_TYPE=Debug -DPIXAVO_SANITIZE=ON -DPIXAVO_WERROR=ON)
  echo "== $variant build"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  ninja -C "$dir" -j "$jobs"
  echo "== $variant tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
echo "== Debian package"
bash scripts/check_package.sh
echo "== fuzzing smoke run"
bash scripts/fuzz.sh --smoke
echo "All tests passed."
