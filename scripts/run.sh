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
# JPEG at half the size, turned 15° onto a light background, with the logo in the bottom-right
# cell at 30 % transparency, so the result shows what the engine does. Every option is given, so
# the user's saved settings play no part.
build/cli/pixavo-convert -o "$out" \
  --format jpg --rotate 15 --background '#F0FAF0' \
  --resize percent --width 50 --height 50 --keep-aspect \
  --watermark "$PWD/assets/samples/pixavo-logo.png" --watermark-mode fixed-original --positions 9 \
  --count 1 --scale 25 --transparency 30 \
  assets/samples
echo "The converted sample pictures are in $out"
