#!/usr/bin/env bash
# Installs every dependency from Debian's archive (and the page tests' one npm
# package), then configures and builds both deliverables, the tests and the
# benchmark into build/. Safe to run again: it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    clang libclang-rt-14-dev
    juce-modules-source juce-tools
    libjack-jackd2-dev libxcursor-dev libxcomposite-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev
    libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev
    xvfb xauth openbox x11-utils xdotool imagemagick chromium ardour
)
command -v python3 >/dev/null || packages+=(python3)
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f tests/web/package.json ] && [ ! -d tests/web/node_modules/playwright-core ]; then
    (cd tests/web && npm ci --no-audit --no-fund)
fi

export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
