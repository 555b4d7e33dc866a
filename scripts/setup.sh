#!/usr/bin/env bash
# Installs the Debian packages Pixavo needs, skipping those already installed.
#   scripts/setup.sh          build and run
#   scripts/setup.sh test     also the tests
#   scripts/setup.sh bench    also the benchmark's peer tools
#   scripts/setup.sh package  also what building and checking the Debian package takes
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libcairo2-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libdeflate-dev zlib1g-dev libgif-dev libimagequant-dev libtiff-dev liblcms2-dev libcurl4-openssl-dev libssl-dev
  libexiv2-dev libwebp-dev libheif-dev libavif-dev libjxl-dev
  fonts-noto-cjk)
test_packages=(googletest libgtest-dev libgmock-dev xvfb xauth libx11-dev clang libclang-rt-dev parallel zsh groff-base libimage-exiftool-perl
  webp libheif-examples libavif-bin libjxl-tools)
package_packages=(dpkg-dev fakeroot file lintian desktop-file-utils appstream man-db xvfb xauth x11-utils)
bench_packages=(imagemagick graphicsmagick libvips-tools libjpeg-turbo-progs libtiff-tools time)

wanted=("${build_packages[@]}")
case "${1:-}" in
  test) wanted+=("${test_packages[@]}" "${package_packages[@]}") ;;
  package) wanted+=("${package_packages[@]}") ;;
  bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
