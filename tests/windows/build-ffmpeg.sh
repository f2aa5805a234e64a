#!/usr/bin/env bash
# ffmpeg.exe for the Windows tests of velmora-capture.exe --video: Debian's
# own ffmpeg source, of the version installed here (so that its encoders are
# those of the Linux ffmpeg the tests compare with), cross-built static for
# x86_64-w64-mingw32 with what an .avi capture needs and no more: raw frames
# in through a pipe, the WAV, MPEG-4 part 2 video, AC-3 sound (Debian's Linux
# ffmpeg takes MP3 through libmp3lame, which has no Windows build here), the
# AVI muxer. The source is fetched with the private apt configuration
# packaging/windows/build-deps.sh made in build-windows/deps/apt; the build is
# kept in WORK/ffmpeg-VERSION_CHECKSUM (default build-windows/ffmpeg) and
# reused. Prints the folder that holds ffmpeg.exe.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build-windows/ffmpeg}
version=$(dpkg-query -W -f='${Version}' ffmpeg)
recipe=$(sha256sum "$0" | cut -c1-12)
prefix=$work/ffmpeg-${version#*:}_$recipe
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
apt=$root/build-windows/deps/apt
if [ ! -s "$apt/sources.list" ]; then
    echo "build-ffmpeg: no private apt configuration in $apt: run packaging/windows/build-deps.sh first" >&2
    exit 1
fi
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=-
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
src=$work/ffmpeg-src
rm -rf "$src" "$prefix" && mkdir -p "$src" "$prefix"
apt-get "${options[@]}" -q update >&2
(cd "$src" && apt-get "${options[@]}" -q source --only-source "ffmpeg=$version" >&2)
tree=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name 'ffmpeg-*' | head -n 1)
(
    cd "$tree"
    ./configure --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- --enable-cross-compile \
        --pkg-config=false --disable-everything --disable-autodetect --disable-doc --disable-network \
        --disable-ffplay --disable-ffprobe --disable-debug --enable-static --disable-shared \
        --extra-ldflags=-static --enable-protocol=file,pipe --enable-demuxer=rawvideo,wav,avi \
        --enable-muxer=avi --enable-decoder=rawvideo,pcm_s16le,mpeg4 --enable-encoder=mpeg4,ac3 \
        --enable-parser=mpeg4video \
        --enable-filter=buffer,buffersink,abuffer,abuffersink,format,aformat,scale,aresample,null,anull,setpts,asetpts,trim,atrim
    make -j"${VELMORA_JOBS:-6}" ffmpeg.exe
) >"$prefix/build.log" 2>&1 || { echo "build-ffmpeg: the build failed; see $prefix/build.log" >&2; tail -20 "$prefix/build.log" >&2; exit 1; }
cp "$tree/ffmpeg.exe" "$prefix/"
rm -rf "$src"
touch "$prefix/.complete"
echo "$prefix"
