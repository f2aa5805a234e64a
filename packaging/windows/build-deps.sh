#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs link, static, for
# x86_64-w64-mingw32, from Debian's own source packages: SDL2 and libopenmpt
# for the intro, libpng and libsndfile for the capture tool (zlib comes from
# Debian's libz-mingw-w64-dev). Installs them below WORK (default
# build-windows/deps) in a folder named by their versions and by this
# script's own checksum (a changed recipe builds afresh), and prints it. The sources are fetched by apt-get with a
# private configuration in the build folder: a deb-src entry for the archive
# and keyring the system's own sources name, its own lists and cache. The
# system's apt setup is never changed. A finished build is kept and reused:
# its folder is named by the two versions, and a stamp marks it complete.
set -euo pipefail

SDL2_VERSION=2.26.5+dfsg-1
OPENMPT_VERSION=0.6.9-1
PNG_VERSION=1.6.39-2+deb12u5
SNDFILE_VERSION=1.2.0-1+deb12u1
HOST=x86_64-w64-mingw32

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build-windows/deps}
recipe=$(cat "$0" "$root/packaging/windows/mingw-toolchain.cmake" | sha256sum | cut -c1-12)
prefix=$work/sdl2-${SDL2_VERSION}_openmpt-${OPENMPT_VERSION}_png-${PNG_VERSION}_sndfile-${SNDFILE_VERSION}_$recipe
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
jobs=${VELMORA_JOBS:-6}

# A deb-src line for each Debian archive and suite the system's own sources
# name (deb822 files and one-line lists), with the same keyring.
source_lines() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 uris = ""; suites = ""; key = ""; types = ""
                 for (i = 1; i <= NF; i++) {
                     line = $i; field = line; sub(/:.*/, "", field); sub(/^[^:]*:[ \t]*/, "", line)
                     if (field == "Types") types = line
                     if (field == "URIs") uris = line
                     if (field == "Suites") suites = line
                     if (field == "Signed-By") key = line
                 }
                 if (types !~ /(^| )deb( |$)/ || key !~ /debian-archive-keyring/) next
                 nu = split(uris, u, " "); ns = split(suites, s, " ")
                 for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++)
                     print "deb-src [signed-by=" key "] " u[a] " " s[b] " main"
             }' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\) \([a-z-]*\) main.*$/deb-src \1 \2 main/p' /etc/apt/sources.list
    fi
}

fetch_sources() {
    local apt=$work/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/src"
    source_lines > "$apt/sources.list"
    if [ ! -s "$apt/sources.list" ]; then
        echo "build-deps: no Debian archive found in the system's apt sources" >&2
        exit 1
    fi
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=-
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                   -o APT::Sandbox::User=root)
    # Standard output carries only the prefix: apt's words go to standard error.
    apt-get "${options[@]}" -q update >&2
    (cd "$work/src" && apt-get "${options[@]}" -q source --only-source \
        "libsdl2=$SDL2_VERSION" "libopenmpt=$OPENMPT_VERSION" \
        "libpng1.6=$PNG_VERSION" "libsndfile=$SNDFILE_VERSION" >&2)
}

# The unpacked source folder of a package: NAME-VERSION.
source_folder() {
    find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1
}

# A CMake project built and installed into the prefix.
cmake_build() {
    local name=$1 src=$2
    shift 2
    cmake -S "$src" -B "$work/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
    cmake --build "$work/build-$name" -j"$jobs" >/dev/null
    cmake --install "$work/build-$name" >/dev/null
}

# Without the joystick, haptic and sensor parts, which the intro never uses:
# they bring DirectX interface ids that our layer defines itself.
build_sdl2() {
    cmake_build sdl2 "$(source_folder libsdl2)" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
        -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF
}

build_png() {
    cmake_build png "$(source_folder libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF
}

# WAV is all the capture tool writes: no external codec libraries, no programs.
build_sndfile() {
    cmake_build sndfile "$(source_folder libsndfile)" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
        -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULE=ON
}

# libopenmpt alone: no MP3, Vorbis or zlib-compressed formats (the intro plays a
# plain module), no player program, examples or tests.
build_openmpt() {
    local src
    src=$(source_folder libopenmpt)
    mkdir -p "$work/build-openmpt"
    (cd "$work/build-openmpt" &&
     "$src/configure" --host=$HOST --prefix="$prefix" --enable-static --disable-shared \
        --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
        --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
        --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile --without-flac \
        CC=$HOST-gcc-posix CXX=$HOST-g++-posix >/dev/null &&
     make -j"$jobs" >/dev/null && make install >/dev/null)
}

rm -rf "$work/src" "$work"/build-* "$prefix"
start=$SECONDS
fetch_sources
times="fetched in $((SECONDS - start)) s"
for library in sdl2 openmpt png sndfile; do
    began=$SECONDS
    "build_$library"
    times="$times, $library in $((SECONDS - began)) s"
done
# Each library's licence, for the zip.
mkdir -p "$prefix/licences"
cp "$(source_folder libsdl2)/LICENSE.txt" "$prefix/licences/SDL2.txt"
cp "$(source_folder libopenmpt)/LICENSE" "$prefix/licences/libopenmpt.txt"
cp "$(source_folder libpng1.6)/LICENSE" "$prefix/licences/libpng.txt"
cp "$(source_folder libsndfile)/COPYING" "$prefix/licences/libsndfile.txt"
touch "$prefix/.complete"
rm -rf "$work/src" "$work"/build-*
echo "build-deps: $times" >&2
echo "$prefix"
