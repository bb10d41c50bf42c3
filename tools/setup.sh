#!/usr/bin/env bash
# Installs every dependency from Debian's archive (and the page tests' one npm
# package), then configures and builds both deliverables, the tests and the
# benchmark into build/, and the Windows deliverables with their test programs into
# build-windows/ (tools/build-windows.sh). Safe to run again: it only does what is
# missing.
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
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev wine64 wine python3-pefile dpkg-dev
)
command -v python3 >/dev/null || packages+=(python3)
command -v node >/dev/null || packages+=(nodejs npm)

# The Windows build makes libpng and libjpeg from Debian's own source packages:
# apt needs a deb-src twin of Debian's entry, unless they are built already.
updated=
if [ ! -f build-windows/deps/prefix/built.txt ] &&
    [ -z "$(apt-cache showsrc libpng1.6 2>/dev/null | sed -n 's/^Version: //p')" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            as_root tee /etc/apt/sources.list.d/tavlo-deb-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            as_root tee /etc/apt/sources.list.d/tavlo-deb-src.list >/dev/null
    fi
    as_root apt-get update
    updated=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    [ -n "$updated" ] || as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f tests/web/package.json ] && [ ! -d tests/web/node_modules/playwright-core ]; then
    (cd tests/web && npm ci --no-audit --no-fund)
fi

export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
# tools/run.sh, which only starts the Linux standalone, leaves the Windows build out.
if [ "${TAVLO_WINDOWS_BUILD:-1}" != 0 ]; then
    tools/build-windows.sh
fi
