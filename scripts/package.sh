#!/usr/bin/env bash
# Builds the Debian package of Pixavo (pixavo_<version>_<arch>.deb) in build-package/ and prints
# its path. Compiled with Debian's hardening flags; the tests are not built.
#   scripts/package.sh            build the package
#   scripts/package.sh --lintian  also check it with lintian
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh package

dir=${PIXAVO_PACKAGE_BUILD:-build-package}
CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) \
  CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS) LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DPIXAVO_BUILD_TESTS=OFF -DPIXAVO_DEBIAN_PACKAGE=ON >/dev/null
ninja -C "$dir" -j "$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/*.deb)
if [[ "${1:-}" == --lintian ]]; then
  lintian --info "$deb" || true
fi
echo "$deb"
