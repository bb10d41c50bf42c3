#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables into build-windows/ with Debian's
# mingw-w64: first libpng and libjpeg, statically, from Debian's own source
# packages (kept in build-windows/deps/ and built once), then the engine, the
# processor, both JUCE targets and the test programs that run under wine.
#
#     tools/build-windows.sh [-j N]     # default: one job per core
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs=$2; fi

toolchain=$root/tools/cmake/mingw-w64-x86_64.cmake
out=$root/build-windows
deps=$out/deps
prefix=$deps/prefix
# Raise when the way the libraries are built changes: they are built again.
recipe=1

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
    command -v "$tool" >/dev/null || { echo "build-windows: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done

# Unpacks Debian's source package $1 into $2. The archive's newest source revision
# can lag behind its index (its files not yet downloadable), so after the one apt
# picks, every other revision the archive lists is tried, newest first.
fetch_source() {
    local package=$1 dest=$2 version attempt
    local versions
    versions=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V)
    if [ -z "$versions" ]; then
        echo "build-windows: no source package $package: apt needs a deb-src entry (tools/setup.sh adds one)" >&2
        return 1
    fi
    for attempt in "" $versions; do
        rm -rf "$dest" && mkdir -p "$dest"
        version=${attempt:+=$attempt}
        if (cd "$dest" && apt-get source -q --only-source "$package$version" >apt-source.log 2>&1); then
            find "$dest" -mindepth 1 -maxdepth 1 -type d -print -quit
            return 0
        fi
        echo "build-windows: source of $package${version:-} could not be had; trying the next revision:" >&2
        tail -n 2 "$dest/apt-source.log" | sed 's/^/    /' >&2
    done
    echo "build-windows: no revision of $package's source could be downloaded" >&2
    return 1
}

# CMake project in $1 built and installed into the prefix, options after it.
build_library() {
    local source=$1 name
    shift
    name=$(basename "$source")
    cmake -S "$source" -B "$deps/build/$name" -G Ninja -Wno-dev \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DTAVLO_WINDOWS_DEPS="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        "$@" >"$deps/build-$name.log"
    cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/build-$name.log"
    cmake --install "$deps/build/$name" >>"$deps/build-$name.log"
}

if [ "$(cat "$prefix/built.txt" 2>/dev/null | head -1)" != "recipe $recipe" ]; then
    echo "build-windows: libpng and libjpeg from Debian's sources"
    rm -rf "$deps"
    mkdir -p "$deps"
    png=$(fetch_source libpng1.6 "$deps/src/png")
    jpeg=$(fetch_source libjpeg-turbo "$deps/src/jpeg")

    build_library "$png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_USE_STATIC_LIBS=ON
    # No SIMD: it needs nasm, and the plug-in decodes no JPEG on the audio path.
    build_library "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    # JUCE's loader includes the library's internal header too (JPEG_INTERNALS).
    cp "$jpeg/jpegint.h" "$prefix/include/"

    {
        echo "recipe $recipe"
        (cd "$deps/src" && ls -- */*.dsc)
    } >"$prefix/built.txt"
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros}
cmake -S . -B "$out" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTAVLO_WINDOWS_DEPS="$prefix" \
    -DTAVLO_BUILD_BENCH=OFF
cmake --build "$out" -j "$jobs"
