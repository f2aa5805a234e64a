#!/usr/bin/env bash
# Builds Velmora and starts it (./build.sh run) or runs its test suite
# (./build.sh test). Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config libsdl2-dev libopenmpt-dev libpng-dev
          libgtest-dev libbenchmark-dev xvfb xauth xdotool)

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

case "${1:-}" in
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
    *)
        echo "usage: ./build.sh run | test" >&2
        exit 2
        ;;
esac
