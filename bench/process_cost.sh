#!/usr/bin/env bash
# What the real intro costs as a whole process: the release build runs under
# Xvfb with a 640x480 screen (or the size asked for) for 20 seconds at its own
# pace, music playing.
# Reports its CPU time per second of run (user + system, all threads, from
# /proc), its peak resident memory, the time from launch to its first frame on
# the screen beyond the fixed 2300 ms of start-up pauses, and the frame rate
# seen on the screen (bench/frame_watch.cpp watches it from outside). The
# watcher copies the screen every few milliseconds, so it counts frames in a
# window of its own (3 s to 8 s) and the steady CPU is taken after it.
#
#   bench/process_cost.sh [seconds [WIDTHxHEIGHT]]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

RUN_SECONDS=${1:-20}
SCREEN=${2:-640x480}
WATCH_FROM=3    # seconds after launch: the frames counted on the screen
WATCH_UNTIL=8
STEADY_FROM=9   # the steady CPU, with nothing watching
PAUSES_MS=2300  # the start-up's two fixed pauses (2000 ms and 300 ms)
BUILD=build-release

cmake -S . -B "$BUILD" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target velmora velmora_frame_watch >/dev/null

work=$(mktemp -d)
xvfb=""
intro=""
cleanup() {
    [ -n "$intro" ] && kill "$intro" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A screen of our own on a free display number, black until the intro draws.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${SCREEN}x24" -br -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime of every thread
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }
wait_until() { while awk -v now="$EPOCHREALTIME" -v t="$1" 'BEGIN { exit !(now < t) }'; do sleep 0.02; done; }

start=$EPOCHREALTIME
./"$BUILD"/velmora 2>"$work/stderr.log" &
intro=$!
./"$BUILD"/bench/velmora_frame_watch "$start" "$WATCH_FROM" "$WATCH_UNTIL" >"$work/watch.log" &
watch=$!

wait "$watch" || true
wait_until "$(add "$start" "$STEADY_FROM")"
steady_ticks=$(cpu_ticks "$intro")
steady_at=$EPOCHREALTIME
wait_until "$(add "$start" "$RUN_SECONDS")"
end_ticks=$(cpu_ticks "$intro")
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
echo "velmora (release) under Xvfb ${SCREEN}x24, ${RUN_SECONDS} s, display $DISPLAY"
awk -v t="$end_ticks" -v hz="$ticks" -v s="$(add "$end_at" "-$start")" \
    'BEGIN { printf "CPU, whole run:       %.2f%% of one core (%.2f s in %.1f s)\n", 100 * t / hz / s, t / hz, s }'
awk -v a="$steady_ticks" -v b="$end_ticks" -v hz="$ticks" -v s="$(add "$end_at" "-$steady_at")" \
    'BEGIN { printf "CPU, steady (9 s on): %.2f%% of one core (%.2f s in %.1f s)\n", 100 * (b - a) / hz / s, (b - a) / hz, s }'
awk -v k="$peak_kib" 'BEGIN { printf "peak resident memory: %.1f MiB\n", k / 1024 }'
awk -v f="$first_ms" -v p="$PAUSES_MS" \
    'BEGIN { printf "first frame:          %.1f ms after launch, %.1f ms beyond the %d ms of pauses\n", f, f - p, p }'
echo "frames on screen:     $(grep '^frames' "$work/watch.log" | sed 's/^frames //')"
echo "CPU by thread:"
echo "$threads"
echo "exit code after SIGTERM: $code"
