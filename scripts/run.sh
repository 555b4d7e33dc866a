#!/usr/bin/env bash
# Sets up, builds and starts the desktop program Pixavo. Without a display it converts the
# bundled sample pictures with pixavo-convert instead and says where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXAVO_BUILD_TESTS=OFF >/dev/null
ninja -C build -j "$(nproc)"

if [[ -x build/main_window/pixavo && -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec build/main_window/pixavo
fi

out=${PIXAVO_SAMPLE_OUTPUT:-$PWD/out/samples}
settings=$(mktemp)
trap 'rm -f "$settings"' EXIT
# Defaults with a 50 % resize, a 15° turn onto a light background and the logo in the
# bottom-right cell, so the result shows what the engine does.
printf '%s' '1|*|_|*|15|*|_|*|15792880|*|_|*|1|*|_|*|50|*|_|*|50|*|_|*|1|*|_|*|1|*|_|*|'"$PWD"'/assets/samples/pixavo-logo.png|*|_|*|256|*|_|*|1|*|_|*|25|*|_|*|30|*|_|*|' >"$settings"
build/cli/pixavo-convert --settings "$settings" -o "$out" assets/samples
echo "The converted sample pictures are in $out"
