#!/usr/bin/env bash
# Installs what is missing (Debian and npm packages), then builds the C++ and the front end.
# python3-pandas is only for the benchmarks' side-by-side figures (the peers in ../shared/peers).
# Idempotent and quick when nothing is missing. Run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  nlohmann-json3-dev libeigen3-dev libxlsxwriter-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libsodium-dev libssl-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-openpyxl python3-pandas octave
  xvfb xauth imagemagick x11-utils fonts-noto-cjk
  chromium chromium-driver minisign
  libreoffice-calc-nogui
)
# Node.js and npm: the machine's own when present, else Debian's.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages: reinstall only when the lock file changed.
stamp=web/node_modules/.nerovix-lock-stamp
lock_sum=$(sha256sum web/package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  echo "setup: npm ci"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" > "$stamp"
fi

echo "setup: building the front end"
(cd web && npm run --silent build)

echo "setup: building the C++ (build/)"
# ccache (when installed) may reuse objects across clones of the repository.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build
