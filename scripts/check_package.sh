#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user meets it: the installed desktop entry
# and AppStream data pass their validators, lintian finds no error, apt installs it, both
# programs run from their installed paths (the desktop program under a virtual X server, with a
# second start handing it a file), and apt removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(bash scripts/package.sh | tail -n 1)
dir=$(dirname "$deb")
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== install tree"
DESTDIR=$scratch/stage cmake --install "$dir" >/dev/null
share=$scratch/stage/usr/share
desktop-file-validate "$share"/applications/*.desktop
appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml
app_id=$(basename "$share"/applications/*.desktop .desktop)
for size in 16 24 32 48 64 128 256 512; do
  icon=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
  file "$icon" | grep -q "PNG image data, $size x $size" || { echo "missing or wrong icon: $icon"; exit 1; }
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$app_id.svg"
for page in "$share"/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || { echo "$page: $warnings"; exit 1; }
done
echo "validators passed"

echo "== lintian"
lintian --fail-on error "$deb"

echo "== install with apt"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >/dev/null
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime PIXAVO_UPDATE_URL=
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
[[ $(command -v pixavo-convert) == /usr/bin/pixavo-convert ]]
/usr/bin/pixavo-convert --version
/usr/bin/pixavo-convert -f png -o "$scratch/out" "$root/assets/samples/landscape.jpg" >/dev/null
file "$scratch/out/landscape.png" | grep -q 'PNG image data'
echo "converted: $scratch/out/landscape.png"

cat >"$scratch/desktop.sh" <<'INSIDE'
set -euo pipefail
/usr/bin/pixavo & pid=$!
for _ in $(seq 150); do
  xwininfo -root -tree 2>/dev/null | grep -q 'Pixavo' && break
  kill -0 "$pid" 2>/dev/null || { echo "pixavo ended at start"; exit 1; }
  sleep 0.1
done
xwininfo -root -tree | grep -q 'Pixavo' || { echo "no Pixavo window"; kill "$pid"; exit 1; }
timeout 20 /usr/bin/pixavo "$1" || { echo "the second start did not hand its file over"; kill "$pid"; exit 1; }
kill -0 "$pid" || { echo "pixavo ended after the second start"; exit 1; }
kill "$pid"
wait "$pid" || true
echo "pixavo started, took a file from a second start"
INSIDE
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" bash "$scratch/desktop.sh" "$root/assets/samples/landscape.jpg"

echo "== remove with apt"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq pixavo >/dev/null
[[ ! -e /usr/bin/pixavo && ! -e /usr/bin/pixavo-convert ]]
echo "package checked: $deb"
