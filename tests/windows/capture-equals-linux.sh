#!/usr/bin/env bash
# velmora-capture.exe under Wine writes, byte for byte, the PNG files and the
# WAV file the Linux capture writes: the frames of a plain run (1, 200, 781
# and 1381), of an Escape at frame 12 (the whole fade) and of the surfaces
# lost at frame 650, each with its music.
# Environment: VELMORA_WINE, VELMORA_CAPTURE_EXE, VELMORA_CAPTURE (Linux's).
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-capture-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

runs=(
    "plain   --frames 1381 --png-frames 1,200,781,1381"
    "escape  --frames 200 --escape-at 12"
    "lost    --frames 700 --lose-surfaces-at 650 --png-frames 640-700"
)
for run in "${runs[@]}"; do
    read -r name options <<<"$run"
    # shellcheck disable=SC2086 # the options are words
    "$VELMORA_CAPTURE" $options --png "$work/linux-$name" --wav "$work/linux-$name.wav" >/dev/null ||
        { echo "$name: the Linux capture failed"; failed=1; continue; }
    # shellcheck disable=SC2086
    "$VELMORA_WINE" "$VELMORA_CAPTURE_EXE" $options --png "$work/windows-$name" --wav "$work/windows-$name.wav" \
        >"$work/windows-$name.out" 2>&1 || { echo "$name: the Windows capture failed"; cat "$work/windows-$name.out"; failed=1; continue; }
    count=$(find "$work/linux-$name" -name '*.png' | wc -l)
    if diff -r "$work/linux-$name" "$work/windows-$name" >/dev/null && cmp -s "$work/linux-$name.wav" "$work/windows-$name.wav"; then
        echo "$name: $count PNG files and the WAV file ($(stat -c %s "$work/linux-$name.wav") bytes) the same"
    else
        echo "$name: the files differ:"; diff -rq "$work/linux-$name" "$work/windows-$name"
        cmp "$work/linux-$name.wav" "$work/windows-$name.wav"
        failed=1
    fi
done
exit "$failed"
