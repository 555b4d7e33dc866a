#!/usr/bin/env bash
# Builds the test suites that run threads under ThreadSanitizer (build-tsan, -DPIXAVO_TSAN=ON)
# and runs them; any data race fails the run.
#
#   scripts/tsan.sh [SUITE...]
#
# Suites and what they exercise: update_tests (the HTTP client's request workers, the update
# check and its background thread), engine_tests (the conversion worker, parallel runs, the
# per-thread watermark generator), platform_tests (codecs decoding on several threads),
# about_tests (calls marshalled to the GUI thread), image_list_tests (the thumbnail worker and
# its records), settings_window_tests (the preview worker reading the window's controls) and
# main_window_tests (the GUI run on its worker thread). Qt and GLib are not instrumented:
# scripts/tsan.supp says why the C library calls made inside them are not checked either; every
# access our own code makes is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PIXAVO_TSAN_BUILD:-$root/build-tsan}

suites=("$@")
[[ ${#suites[@]} -eq 0 ]] && suites=(update_tests engine_tests platform_tests about_tests image_list_tests settings_window_tests main_window_tests)

echo "== ThreadSanitizer build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXAVO_TSAN=ON >/dev/null
nice -n 19 ninja -C "$build" -j 2 "${suites[@]}" >/dev/null

# Some window tests start child processes (fork then exec at once), which ThreadSanitizer would
# otherwise refuse once threads exist.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 die_after_fork=0 suppressions=$root/scripts/tsan.supp"
export QT_QPA_PLATFORM=offscreen
failed=()
for suite in "${suites[@]}"; do
  echo "== $suite"
  log=$build/$suite.log
  if nice -n 19 "$build/tests/$suite" --gtest_brief=1 >"$log" 2>&1; then
    grep -E '^\[  (PASSED|SKIPPED) ' "$log" || true
  else
    grep -E 'WARNING: ThreadSanitizer|SUMMARY: ThreadSanitizer|^\[  FAILED  \]' "$log" | head -n 20 || true
    failed+=("$suite")
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Failed under ThreadSanitizer: ${failed[*]} (logs in $build/)" >&2
  exit 1
fi
echo "No data race found."
