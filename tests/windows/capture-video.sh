#!/usr/bin/env bash
# velmora-capture.exe --video under Wine does what the Linux capture does,
# each with a stand-in ffmpeg on its PATH that behaves the same (the
# Windows one is ffmpeg_stand_in.cpp, the Linux one written here): the same
# arguments to each ffmpeg call, the same bytes on the encoding call's
# input, the same files left, messages, summary and exit code, whether
# ffmpeg works, fails in one of its ways or is not there. The outputs stand
# in a folder whose name a shell would split or expand. Then names written
# with Windows' own separator.
# Environment: VELMORA_WINE, VELMORA_CAPTURE_EXE, VELMORA_CAPTURE (Linux's),
# VELMORA_STAND_IN_DIR (the folder of the stand-in ffmpeg.exe).
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-capture-video-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
out="$work/out a&b %PATH% (1)"
mkdir -p "$work/linux-bin" "$work/empty"
cat >"$work/linux-bin/ffmpeg" <<'EOF'
#!/bin/bash
export LC_ALL=C
reads=0
{
    for argument; do
        printf '%s %s\n' "${#argument}" "$argument"
        [ "$argument" = pipe:0 ] && reads=1
    done
    echo end
} >>"$VELMORA_STAND_IN_LOG"
case=${VELMORA_STAND_IN_CASE:-ok} last=${!#}
[ $reads = 1 ] && [ "$case" = encode-dies ] && exit 1
[ $reads = 1 ] && /bin/cat >>"$VELMORA_STAND_IN_LOG.input"
[ $reads = 0 ] && [ "$case" = mux-fails ] && exit 1
if ! { [ $reads = 0 ] && [ "$case" = mux-writes-nothing ]; } && [ "${last#file:}" != "$last" ]; then
    echo "made by the stand-in" >"${last#file:}"
fi
[ $reads = 1 ] && [ "$case" = encode-fails ] && exit 1
exit 0
EOF
chmod +x "$work/linux-bin/ffmpeg"

# What a run left, with the random part of temporary names and the run's
# speed taken out.
normalize() { sed -E 's/\.velmora-[A-Za-z0-9]{6}/.velmora-XXXXXX/g; s/in [0-9.]+ s \([0-9]+ frames\/s\)/in (time)/' "$1"; }
state() {
    local side=$1
    echo "exit code $(cat "$work/$side.code")"
    echo "--- standard output"; normalize "$work/$side.out" | tr -d '\r'
    # Wine's own word on a prefix it has just made is no message of the capture's.
    echo "--- standard error"; normalize "$work/$side.err" | tr -d '\r' | grep -v '^wine: '
    echo "--- ffmpeg calls"; [ -f "$work/$side.log" ] && normalize "$work/$side.log"
    echo "--- files left"
    (cd "$out" && find . -type f -printf '%P\n' | sort | while read -r f; do echo "$f $(md5sum <"$f" | cut -c1-32)"; done)
}

# case, the exit code, and what the video file holds after ("" for none)
cases=(
    "ok                 0 made by the stand-in"
    "encode-fails       1"
    "encode-dies        1"
    "mux-fails          1"
    "mux-writes-nothing 1"
    "no-ffmpeg          1"
)
for entry in "${cases[@]}"; do
    read -r name code video <<<"$entry"
    options=(--frames 30 --scale 1 --video "$out/video.mkv" --wav "$out/music.wav")
    linux_path=$work/linux-bin windows_path=$VELMORA_STAND_IN_DIR
    [ "$name" = no-ffmpeg ] && linux_path=$work/empty windows_path=
    for side in linux windows; do
        rm -rf "$out" "$work/$side".* && mkdir -p "$out"
        if [ $side = linux ]; then
            PATH=$linux_path VELMORA_STAND_IN_LOG=$work/$side.log VELMORA_STAND_IN_CASE=$name \
                "$VELMORA_CAPTURE" "${options[@]}" >"$work/$side.out" 2>"$work/$side.err"
        else
            WINEPATH=$windows_path VELMORA_STAND_IN_LOG=$work/$side.log VELMORA_STAND_IN_CASE=$name \
                "$VELMORA_WINE" "$VELMORA_CAPTURE_EXE" "${options[@]}" >"$work/$side.out" 2>"$work/$side.err"
        fi
        echo $? >"$work/$side.code"
        state $side >"$work/$side.state"
        if [ -f "$work/$side.log.input" ]; then cp "$work/$side.log.input" "$work/$side.input"; else : >"$work/$side.input"; fi
        if [ $side = windows ]; then
            [ "$(cat "$work/$side.code")" = "$code" ] || { echo "FAIL $name: exit code $(cat "$work/$side.code"), not $code"; failed=1; }
            if [ -n "$video" ]; then
                [ "$(cat "$out/video.mkv" 2>/dev/null)" = "$video" ] || { echo "FAIL $name: no video"; failed=1; }
            elif [ -e "$out/video.mkv" ]; then
                echo "FAIL $name: a video was left"; failed=1
            fi
            find "$out" -name '.velmora-*' | grep -q . && { echo "FAIL $name: temporary files left"; failed=1; }
        fi
    done
    if ! diff "$work/linux.state" "$work/windows.state" >"$work/diff"; then
        echo "FAIL $name: Linux (<) and Windows (>) differ:"; cat "$work/diff"; failed=1
    elif ! cmp -s "$work/linux.input" "$work/windows.input"; then
        echo "FAIL $name: ffmpeg's input differs"; failed=1
    else
        echo "$name: the same on both ($(stat -c %s "$work/windows.input") bytes of frames, exit code $code)"
    fi
done

# Windows' own folder separator, '\', counts as one: in a video's name and
# in the name of a folder with a dot, which is no extension.
mkdir -p "$work/take.1"
rm -rf "$out" && mkdir -p "$out"
windows_only=(
    "0|$out\\video.mkv|written: $out\\video.mkv (video)"
    "1|$work/take.1\\video|the video's file name needs an extension"
)
for entry in "${windows_only[@]}"; do
    IFS='|' read -r code video said <<<"$entry"
    WINEPATH=$VELMORA_STAND_IN_DIR VELMORA_STAND_IN_LOG=$work/separator.log \
        "$VELMORA_WINE" "$VELMORA_CAPTURE_EXE" --frames 5 --scale 1 --video "$video" >"$work/separator.out" 2>&1
    result=$?
    if [ $result != "$code" ] || ! grep -qF "$said" "$work/separator.out"; then
        echo "FAIL --video $video: exit code $result, not $code, or no \"$said\" in:"; cat "$work/separator.out"; failed=1
    elif find "$out" "$work/take.1" -name '.velmora-*' | grep -q .; then
        echo "FAIL --video $video: temporary files left"; failed=1
    else
        echo "--video $video: exit code $code, \"$said\""
    fi
done
[ "$(cat "$out/video.mkv" 2>/dev/null)" = "made by the stand-in" ] || { echo "FAIL: no video in $out"; failed=1; }
exit "$failed"
