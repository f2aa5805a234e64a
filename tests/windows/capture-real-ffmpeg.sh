#!/usr/bin/env bash
# velmora-capture.exe --video under Wine with a real ffmpeg.exe (built by
# build-ffmpeg.sh from the Linux ffmpeg's own source) makes a video whose
# frames, decoded, are those of the Linux capture's video of the same run:
# the black ones before frame 1, the intro's frames and the Escape's fade,
# each frame's picture alike. Its sound lasts as long as the run.
# The folder's name has blanks, '&', '%' and brackets in it.
# Environment: VELMORA_WINE, VELMORA_CAPTURE_EXE, VELMORA_CAPTURE (Linux's),
# VELMORA_WINDOWS_FFMPEG (the folder of ffmpeg.exe).
set -u
[ -f "${VELMORA_WINDOWS_FFMPEG:-}/ffmpeg.exe" ] ||
    { echo "no ffmpeg.exe in '${VELMORA_WINDOWS_FFMPEG:-}': tests/windows/build-ffmpeg.sh makes it"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-real-ffmpeg-XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$work/videos & 100% (x)"
mkdir -p "$out"
failed=0
options=(--frames 200 --escape-at 40)
"$VELMORA_CAPTURE" "${options[@]}" --video "$out/linux.avi" >"$work/linux.out" 2>&1 ||
    { echo "FAIL: the Linux capture failed:"; cat "$work/linux.out"; exit 1; }
WINEPATH=$VELMORA_WINDOWS_FFMPEG "$VELMORA_WINE" "$VELMORA_CAPTURE_EXE" "${options[@]}" --video "$out/windows.avi" \
    >"$work/windows.out" 2>&1 || { echo "FAIL: the Windows capture failed:"; cat "$work/windows.out"; exit 1; }

# Each decoded frame's checksum, in order.
frames() { ffmpeg -v error -i "file:$1" -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6; }
frames "$out/linux.avi" >"$work/linux.frames"
frames "$out/windows.avi" >"$work/windows.frames"
# 18 black frames (0.3 s at 60 fps), then frames 1 to 167: the fade's last is 40 + 127.
count=$(wc -l <"$work/windows.frames")
[ "$count" = $((18 + 167)) ] || { echo "FAIL: the Windows video has $count frames, not 185"; failed=1; }
if ! cmp -s "$work/linux.frames" "$work/windows.frames"; then
    echo "FAIL: the decoded frames differ from the Linux video's:"
    diff "$work/linux.frames" "$work/windows.frames" | head -20
    failed=1
fi
# Distinct pictures: the black, the intro's and its fade are all there.
distinct=$(sort -u "$work/windows.frames" | wc -l)
[ "$distinct" -gt 100 ] || { echo "FAIL: only $distinct distinct frames"; failed=1; }
audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_name,duration -of csv=p=0 "file:$out/windows.avi")
# As long as the run, within a frame or two of the encoder's own padding.
seconds=$(sed -n 's/^velmora-capture: [0-9]* frames, \([0-9.]*\) s at.*/\1/p' "$work/windows.out")
music=$(awk -F, -v s="$seconds" '{ d = $2 - s; print (s != "" && d > -0.05 && d < 0.05) ? "ok" : "bad" }' <<<"$audio")
[ "$music" = ok ] || { echo "FAIL: the sound stream is '$audio', the run ${seconds:-?} s"; failed=1; }
find "$out" -name '.velmora-*' | grep -q . && { echo "FAIL: temporary files left"; failed=1; }
[ $failed = 0 ] && echo "the Windows video's $count frames ($distinct distinct) decode to the Linux video's; sound: $audio"
exit $failed
