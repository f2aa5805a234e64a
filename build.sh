#!/usr/bin/env bash
# Builds Velmora and starts it (./build.sh run) or runs its test suite
# (./build.sh test); the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (./build.sh sanitize); the fuzz targets with
# libFuzzer for SECONDS each, 60 unless told (./build.sh fuzz [SECONDS]).
# Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config libsdl2-dev libopenmpt-dev libpng-dev libsndfile1-dev libx11-dev
          libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils imagemagick sox procps
          valgrind clang libclang-rt-14-dev ffmpeg
          desktop-file-utils)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)"
}

# Any sanitizer report ends the run that made it and fails its test. Leaks
# inside third-party libraries are suppressed by library in tests/lsan.supp.
sanitize() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" >/dev/null
    cmake --build build-asan -j"$(nproc)"
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
        ctest --test-dir build-asan -j"$(nproc)" --output-on-failure
}

# New inputs go to build-fuzz/corpus/; fuzz/corpus/ is the committed seed set.
fuzz() {
    local seconds=${1:-60}
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    local target
    for target in dib_file dib_resource palette_file; do
        cmake --build build-fuzz -j"$(nproc)" --target "fuzz_$target"
        mkdir -p "build-fuzz/corpus/$target" "build-fuzz/crashes"
        echo "== fuzz_$target for $seconds s"
        "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="build-fuzz/crashes/$target-" "build-fuzz/corpus/$target" "fuzz/corpus/$target"
    done
}

case "${1:-}" in
    packages)
        echo "${PACKAGES[*]}"
        ;;
    run)
        install_missing
        build
        exec ./build/velmora
        ;;
    test)
        install_missing
        build
        ctest --test-dir build -j"$(nproc)" --output-on-failure
        ;;
    sanitize)
        install_missing
        sanitize
        ;;
    fuzz)
        install_missing
        fuzz "${2:-60}"
        ;;
    *)
        echo "usage: ./build.sh run | test | sanitize | fuzz [SECONDS]" >&2
        exit 2
        ;;
esac
