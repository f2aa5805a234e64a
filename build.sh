#!/usr/bin/env bash
# Builds Velmora and starts it (./build.sh run) or runs its test suite
# (./build.sh test); the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (./build.sh sanitize); the fuzz targets with
# libFuzzer for SECONDS each, 60 unless told (./build.sh fuzz [SECONDS]); the
# browser version's site in build-web/site (./build.sh web), served on
# 127.0.0.1 at port 8000 or the next free one, or at PORT (./build.sh serve
# [PORT]), and its tests in headless
# Chromium and Firefox (./build.sh web-test); the Debian package
# build/velmora_<version>_<arch>.deb (./build.sh package), and the same
# checked, installed, run and removed again (./build.sh package-test, as root);
# the Windows programs cross-built and zipped as
# build-windows/velmora-<version>-win64.zip (./build.sh windows), and their
# tests under Wine (./build.sh windows-test). Each verb installs the Debian packages it needs when they are missing;
# ./build.sh packages [VERB...] prints them (those of every verb when none is
# named).
set -euo pipefail
cd "$(dirname "$0")"

# The Debian packages each verb needs, and no more: the compiler and the
# libraries the intro and its tools link, and on top of them what the verb
# itself runs. A new verb adds one line here and one case below.
BUILD_PACKAGES="build-essential cmake pkg-config libsdl2-dev libopenmpt-dev libpng-dev libx11-dev
                libwayland-dev libxkbcommon-dev"
# velmora-capture links libsndfile; the suite runs it and the package holds it.
CAPTURE_PACKAGES="libsndfile1-dev"
SUITE_PACKAGES="$CAPTURE_PACKAGES libgtest-dev libbenchmark-dev xvfb xdotool x11-utils imagemagick sox procps valgrind
                ffmpeg python3 desktop-file-utils appstream sway grim weston xwayland"
WEB_PACKAGES="emscripten nodejs"
DEB_PACKAGES="$CAPTURE_PACKAGES dpkg-dev fakeroot file"
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev ninja-build dpkg-dev zip"
declare -A PACKAGES=(
    [run]="$BUILD_PACKAGES"
    [test]="$BUILD_PACKAGES $SUITE_PACKAGES"
    [sanitize]="$BUILD_PACKAGES $SUITE_PACKAGES"
    [fuzz]="$BUILD_PACKAGES clang libclang-rt-14-dev"
    [web]="$BUILD_PACKAGES $WEB_PACKAGES"
    [serve]="$BUILD_PACKAGES $WEB_PACKAGES python3"
    [web-test]="$BUILD_PACKAGES $CAPTURE_PACKAGES $WEB_PACKAGES python3 chromium firefox-esr"
    [package]="$BUILD_PACKAGES $DEB_PACKAGES"
    [package-test]="$BUILD_PACKAGES $DEB_PACKAGES lintian appstream desktop-file-utils"
    [windows]="$BUILD_PACKAGES $WINDOWS_PACKAGES"
    [windows-test]="$BUILD_PACKAGES $SUITE_PACKAGES $WINDOWS_PACKAGES wine64 googletest nasm"
)

# The packages of the verbs named, each once; of every verb when none is.
packages_of() {
    local verbs=("$@") verb
    [ $# -eq 0 ] && verbs=("${!PACKAGES[@]}")
    for verb in "${verbs[@]}"; do
        [ -n "${PACKAGES[$verb]:-}" ] || { echo "no such verb: $verb" >&2; exit 2; }
    done
    for verb in "${verbs[@]}"; do printf '%s\n' ${PACKAGES[$verb]}; done | sort -u | paste -sd ' '
}

# apt-get as root, through sudo for anyone else.
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

# Installs the packages of verb $1 that are missing.
install_missing() {
    local missing=() p
    for p in ${PACKAGES[$1]}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
}

# npm comes with some builds of nodejs and as a package of its own with Debian's.
install_npm() {
    command -v npm >/dev/null && return
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y npm
}

# Configures build/, with the test suite when $1 is "suite". Without it a new
# folder leaves the suite out (its libraries may not be installed), while one
# that has the suite keeps it.
configure_build() {
    local testing=-DBUILD_TESTING=ON
    if [ "${1:-}" != suite ]; then
        testing=-DBUILD_TESTING=OFF
        [ -f build/CMakeCache.txt ] && testing=
    fi
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $testing >/dev/null
}

# The intro and its tools in build/; the test suite too when $1 is "suite".
build() {
    configure_build "${1:-}"
    cmake --build build -j"$(nproc)"
}

# Any sanitizer report ends the run that made it and fails its test (the asan
# test preset's options). Leaks inside third-party libraries are suppressed by
# library in tests/lsan.supp.
sanitize() {
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j"$(nproc)"
    ctest --preset asan -j"$(nproc)"
}

# New inputs go to build-fuzz/corpus/; fuzz/corpus/ is the committed seed set.
fuzz() {
    local seconds=${1:-60}
    cmake --preset fuzz >/dev/null
    local target
    for target in dib_file dib_resource palette_file; do
        cmake --build build-fuzz -j"$(nproc)" --target "fuzz_$target"
        mkdir -p "build-fuzz/corpus/$target" "build-fuzz/crashes"
        echo "== fuzz_$target for $seconds s"
        "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="build-fuzz/crashes/$target-" "build-fuzz/corpus/$target" "fuzz/corpus/$target"
    done
}

# The site: the intro built by Emscripten (its resources embedded by the
# host's velmora-rc), the page, the music player, the icon and the licences.
# Debian's emcc finds its JavaScript modules through NODE_PATH.
web() {
    install_npm
    [ web/node_modules/.package-lock.json -nt web/package-lock.json ] || (cd web && npm ci --no-audit --no-fund)
    configure_build
    cmake --build build -j"$(nproc)" --target velmora-rc
    NODE_PATH=/usr/share/nodejs emcmake cmake --preset web -DVELMORA_SOURCE_URL="${VELMORA_SOURCE_URL:-}" >/dev/null
    NODE_PATH=/usr/share/nodejs cmake --build build-web -j"$(nproc)" --target site
    local site=build-web/site
    echo "The site is in $site ($(du -sk "$site" | cut -f1) KB)"
}

# The Debian package, from a build of its own: prefix /usr with the intro in
# /usr/games, Debian's compiler and linker flags with every hardening option
# (bind now, PIE, stack protector, fortified calls); CPack strips the binaries
# and asks dpkg-shlibdeps for the dependencies. Leaves its path in DEB.
package() {
    local -x DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cmake --preset package \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
    cmake --build build-package -j"$(nproc)"
    rm -f build-package/velmora_*.deb
    (cd build-package && cpack -G DEB)
    mkdir -p build
    cp build-package/velmora_*.deb build/
    DEB=build/$(basename build-package/velmora_*.deb)
    echo "The package is $DEB"
}

# The Windows programs in build-windows/build, cross-built by mingw-w64
# against static SDL2, libopenmpt, libpng and libsndfile made from Debian's
# source packages (packaging/windows/build-deps.sh, cached in
# build-windows/deps), their resources embedded by the host's velmora-rc;
# with $1 "suite" their tests too, which compare with the host's build/.
windows() {
    local testing=OFF
    [ "${1:-}" = suite ] && testing=ON
    configure_build "${1:-}"
    cmake --build build -j"$(nproc)" --target velmora-rc
    WINDOWS_DEPS=$(packaging/windows/build-deps.sh)
    # The tests' own ffmpeg.exe, for the capture's video (cached in build-windows/ffmpeg).
    local ffmpeg=""
    [ "$testing" = ON ] && ffmpeg=$(tests/windows/build-ffmpeg.sh)
    # Libraries built anew: what the build found of the old ones goes.
    local cache=build-windows/build/CMakeCache.txt
    [ -f "$cache" ] && grep -o "$PWD/build-windows/deps/[^/;]*" "$cache" | grep -vxF "$WINDOWS_DEPS" >/dev/null && rm "$cache"
    cmake -S . -B build-windows/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-toolchain.cmake" \
        -DVELMORA_WINDOWS_DEPS="$WINDOWS_DEPS" -DVELMORA_HOST_RC="$PWD/build/tools/rc/velmora-rc" \
        -DVELMORA_HOST_BUILD="$PWD/build" -DVELMORA_WINDOWS_FFMPEG="$ffmpeg" -DBUILD_TESTING=$testing >/dev/null
    cmake --build build-windows/build -j"$(nproc)"
}

# build-windows/velmora-<version>-win64.zip: the two programs (stripped),
# README.txt with Windows line ends, and the licences of all they contain;
# the programs are checked to need no DLL but the system's.
windows_zip() {
    local version name stage
    version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    name=velmora-$version-win64
    stage=build-windows/$name
    rm -rf "$stage" "build-windows/$name.zip" && mkdir -p "$stage/licences"
    x86_64-w64-mingw32-strip -o "$stage/velmora.exe" build-windows/build/velmora.exe
    x86_64-w64-mingw32-strip -o "$stage/velmora-capture.exe" build-windows/build/tools/capture/velmora-capture.exe
    bash tests/windows/system-dlls.sh "$stage/velmora.exe" "$stage/velmora-capture.exe"
    sed "s/@VERSION@/$version/; s/\$/\r/" packaging/windows/README.txt > "$stage/README.txt"
    cp LICENSE "$stage/licences/velmora.txt"
    cp "$WINDOWS_DEPS"/licences/*.txt "$stage/licences/"
    cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licences/zlib.txt"
    cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64.txt"
    # The same files give the same zip: their times are the last commit's.
    find "$stage" -exec touch -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" {} +
    (cd build-windows && TZ=UTC zip -qrX "$name.zip" "$name")
    echo "The zip is build-windows/$name.zip ($(du -k "build-windows/$name.zip" | cut -f1) KB)"
}

case "${1:-}" in
    packages)
        shift
        packages_of "$@"
        ;;
    run)
        install_missing run
        build
        exec ./build/velmora
        ;;
    test)
        install_missing test
        build suite
        ctest --test-dir build -j"$(nproc)" --output-on-failure -LE browser
        ;;
    sanitize)
        install_missing sanitize
        sanitize
        ;;
    fuzz)
        install_missing fuzz
        fuzz "${2:-60}"
        ;;
    web)
        install_missing web
        web
        ;;
    serve)
        if [ -n "${2:-}" ] && ! [[ "$2" =~ ^[0-9]{1,5}$ ]]; then
            echo "usage: ./build.sh serve [PORT]" >&2
            exit 2
        fi
        install_missing serve
        web
        exec python3 web/serve.py build-web/site ${2:+"$2"}
        ;;
    web-test)
        install_missing web-test
        build
        web
        bash tests/browser/run-browser-tests.sh "$PWD"
        ;;
    package)
        install_missing package
        package
        ;;
    package-test)
        install_missing package-test
        package
        bash tests/package/check-package.sh "$DEB"
        ;;
    windows)
        install_missing windows
        windows
        windows_zip
        ;;
    windows-test)
        install_missing windows-test
        windows suite
        cmake --build build -j"$(nproc)" --target velmora-capture velmora-screen-check
        windows_zip
        # Each case is a Wine process of its own, far heavier than a Linux
        # one: half as many at a time.
        ctest --test-dir build-windows/build -j"$(( ($(nproc) + 1) / 2 ))" --output-on-failure
        ;;
    *)
        echo "usage: ./build.sh run | test | sanitize | fuzz [SECONDS] | web | serve [PORT] | web-test | package | package-test | windows | windows-test | packages [VERB...]" >&2
        exit 2
        ;;
esac
