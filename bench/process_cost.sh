#!/usr/bin/env bash
# What the real intro costs as a whole process: the release build runs under
# Xvfb with a 640x480 screen (or another size, --screen WxH) for 20 seconds
# at its own pace, music playing. Reports its CPU time per second of run
# (user + system, all threads, from /proc), its peak resident memory, the
# time from launch to its first frame on the screen beyond the fixed 2300 ms
# of start-up pauses, and the frame rate seen on the screen
# (bench/frame_watch.cpp watches it from outside). The watcher copies the
# screen every few milliseconds, so it counts frames in a window of its own
# (3 s to 8 s) and the steady CPU is taken after it.
#
# With --beside WxH (X only) a second copy runs at the same time on a screen
# of that size of its own, and its steady CPU is reported too: the host's
# speed changes from minute to minute, so what a screen size costs over
# another is read from two copies measured side by side.
#
# With --wayland MODE (e.g. 1280x1024@60) it runs under headless sway
# (pixman renderer, no input devices) on an output of that mode instead, as
# an unprivileged user (as root, the system user velmora-wayland, made when
# missing). There the frames are the pictures the compositor receives: its
# protocol log (WAYLAND_DEBUG=server) stamps each buffer the intro attaches,
# and nothing copies the screen.
#
#   bench/process_cost.sh [--screen WxH [--beside WxH] | --wayland MODE] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

SCREEN=640x480
BESIDE=
WAYLAND_MODE=
case "${1:-}" in
    --screen) SCREEN=$2; shift 2 ;;
    --wayland) WAYLAND_MODE=$2; shift 2 ;;
esac
if [ "${1:-}" = --beside ]; then
    if [ -n "$WAYLAND_MODE" ]; then
        echo "process_cost.sh: --beside runs under Xvfb only, not with --wayland" >&2
        exit 2
    fi
    BESIDE=$2
    shift 2
fi
RUN_SECONDS=${1:-20}
WATCH_FROM=3    # seconds after launch: the frames counted on the screen
WATCH_UNTIL=8
STEADY_FROM=9   # the steady CPU, with nothing watching
PAUSES_MS=2300  # the start-up's two fixed pauses (2000 ms and 300 ms)
BUILD=build-release

cmake -S . -B "$BUILD" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target velmora velmora_frame_watch >/dev/null

work=$(mktemp -d)
xvfb=""
beside_xvfb=""
intro=""
beside_intro=""
cleanup() {
    for pid in "$intro" "$beside_intro"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
    for pid in "$xvfb" "$beside_xvfb"; do [ -n "$pid" ] && kill -- "-$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# start_screen SIZE NAME: a screen of our own on a free display number,
# black until the intro draws; in a session of its own, so that the clean-up
# ends it as it ends sway. Sets screen_pid and screen_display.
start_screen() {
    exec 3>"$work/display-$2"
    setsid Xvfb -displayfd 3 -screen 0 "${1}x24" -br -nolisten tcp >"$work/xvfb-$2.log" 2>&1 &
    screen_pid=$!
    exec 3>&-
    for _ in $(seq 100); do [ -s "$work/display-$2" ] && break; sleep 0.05; done
    screen_display=":$(cat "$work/display-$2")"
}

if [ -z "$WAYLAND_MODE" ]; then
    start_screen "$SCREEN" main
    xvfb=$screen_pid
    export DISPLAY=$screen_display
    where="Xvfb ${SCREEN}x24, display $DISPLAY"
    if [ -n "$BESIDE" ]; then
        start_screen "$BESIDE" beside
        beside_xvfb=$screen_pid
        beside_display=$screen_display
    fi
    as_user=()
else
    # sway leads a session of its own (xvfb holds its id, so the clean-up
    # ends it), with a runtime folder in ours, owned by the user it runs as.
    user=$(id -un)
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        user=velmora-wayland
        id "$user" >/dev/null 2>&1 ||
            useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
        as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --)
        chmod 0711 "$work"
    fi
    mkdir -m 0700 "$work/runtime"
    mkdir "$work/home"
    chown "$user:" "$work/runtime" "$work/home"
    cp "$BUILD/velmora" "$work/velmora"
    chmod 0755 "$work/velmora"
    # No background client: the intro's surface is the only one that draws.
    printf 'output HEADLESS-1 mode %sHz\nxwayland disable\ndefault_border none\n' \
        "$WAYLAND_MODE" >"$work/sway.conf"
    chmod 0644 "$work/sway.conf"
    environment=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime")
    setsid "${as_user[@]}" "${environment[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        WAYLAND_DEBUG=server sway -c "$work/sway.conf" >"$work/compositor.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 200); do compgen -G "$work/runtime/wayland-?" >/dev/null && break; sleep 0.05; done
    socket=$(cd "$work/runtime" && ls wayland-? | head -1)
    environment+=(WAYLAND_DISPLAY="$socket")
    where="headless sway, output $WAYLAND_MODE Hz"
fi

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime of every thread
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }
wait_until() { while awk -v now="$EPOCHREALTIME" -v t="$1" 'BEGIN { exit !(now < t) }'; do sleep 0.02; done; }

start=$EPOCHREALTIME
if [ -z "$WAYLAND_MODE" ]; then
    ./"$BUILD"/velmora 2>"$work/stderr.log" &
    intro=$!
    if [ -n "$BESIDE" ]; then
        DISPLAY=$beside_display ./"$BUILD"/velmora 2>"$work/beside.log" &
        beside_intro=$!
    fi
    ./"$BUILD"/bench/velmora_frame_watch "$start" "$WATCH_FROM" "$WATCH_UNTIL" >"$work/watch.log" &
    watch=$!
    wait "$watch" || true
else
    # The protocol log stamps each line with the wall clock's microseconds
    # modulo 2^32, written as milliseconds.
    launched_ms=$(awk -v now="$start" 'BEGIN { printf "%.3f", (now * 1000000) % 4294967296 / 1000 }')
    "${as_user[@]}" "${environment[@]}" TMPDIR="$work/home" "$work/velmora" 2>"$work/stderr.log" &
    intro=$!
    wait_until "$(add "$start" "$WATCH_UNTIL")"
    # The buffers attached to the intro's surface between 3 s and 8 s after launch.
    awk -v launched="$launched_ms" -v from_s=$WATCH_FROM -v until_s=$WATCH_UNTIL '
        BEGIN { from = launched + from_s * 1000; until = launched + until_s * 1000 }
        /wl_surface@[0-9]+\.attach\(wl_buffer/ && !/ -> / {
            t = $0; sub(/^\[ */, "", t); t += 0  # "[ 592163.145] ...": the stamp is padded to seven digits
            if (t < launched - 1000) t += 4294967.296  # the stamps wrapped
            if (t < launched) next
            if (!first) { first = t; printf "first_frame_ms %.1f\n", t - launched }
            if (t < from || t >= until) next
            if (last) { gap = t - last; if (!n || gap < low) low = gap; if (gap > high) high = gap; n++ }
            last = t
        }
        END { printf "frames %d in %.1f s: %.1f per second (%.1f to %.1f ms apart)\n", n, (until - from) / 1000, n / ((until - from) / 1000), low, high }
    ' "$work/compositor.log" >"$work/watch.log"
fi
wait_until "$(add "$start" "$STEADY_FROM")"
steady_ticks=$(cpu_ticks "$intro")
[ -n "$beside_intro" ] && beside_steady_ticks=$(cpu_ticks "$beside_intro")
steady_at=$EPOCHREALTIME
wait_until "$(add "$start" "$RUN_SECONDS")"
end_ticks=$(cpu_ticks "$intro")
[ -n "$beside_intro" ] && beside_end_ticks=$(cpu_ticks "$beside_intro")
end_at=$EPOCHREALTIME
peak_kib=$(awk '/^VmHWM/ { print $2 }' "/proc/$intro/status")
threads=$(for t in /proc/"$intro"/task/*; do
    printf '  %-16s %6.2f s\n' "$(cat "$t/comm")" "$(awk -v hz="$ticks" '{ print ($14 + $15) / hz }' "$t/stat")"
done)
kill -TERM "$intro"
code=0
wait "$intro" || code=$?
intro=""

first_ms=$(awk '/^first_frame_ms/ { print $2 }' "$work/watch.log")
echo "velmora (release) under $where, ${RUN_SECONDS} s"
awk -v t="$end_ticks" -v hz="$ticks" -v s="$(add "$end_at" "-$start")" \
    'BEGIN { printf "CPU, whole run:       %.2f%% of one core (%.2f s in %.1f s)\n", 100 * t / hz / s, t / hz, s }'
awk -v a="$steady_ticks" -v b="$end_ticks" -v hz="$ticks" -v s="$(add "$end_at" "-$steady_at")" \
    'BEGIN { printf "CPU, steady (9 s on): %.2f%% of one core (%.2f s in %.1f s)\n", 100 * (b - a) / hz / s, (b - a) / hz, s }'
if [ -n "$beside_intro" ]; then
    awk -v a="$beside_steady_ticks" -v b="$beside_end_ticks" -v hz="$ticks" -v s="$(add "$end_at" "-$steady_at")" \
        -v size="$BESIDE" 'BEGIN { printf "CPU, steady, at the same time on Xvfb %s: %.2f%% of one core\n", size, 100 * (b - a) / hz / s }'
fi
awk -v k="$peak_kib" 'BEGIN { printf "peak resident memory: %.1f MiB\n", k / 1024 }'
awk -v f="$first_ms" -v p="$PAUSES_MS" \
    'BEGIN { printf "first frame:          %.1f ms after launch, %.1f ms beyond the %d ms of pauses\n", f, f - p, p }'
echo "frames on screen:     $(grep '^frames' "$work/watch.log" | sed 's/^frames //')"
echo "CPU by thread:"
echo "$threads"
echo "exit code after SIGTERM: $code"
