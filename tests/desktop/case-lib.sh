# The helpers the X11 cases (intro-lib.sh) and the Wayland cases
# (wayland-case.sh) share: the clock and deadlines, failures, waiting for the
# exit, shots until a screen check holds, Escape with its fade, and the
# checks every case ends with.
#
# The sourcing script sets name (the case) and work (its folder), and later
# tmp (the intro's temporary folder) and intro (the session leader's id).
# It defines what differs between the display systems:
#   shot NAME         a shot of the screen into $work/NAME.png
#   key COMBINATION   types a key combination ("Escape") into the intro
#   showing           true while the intro's picture can still be on the screen
#   finish_checks     the checks of its own at the end (a window left, ...)
#   failure_report    what it prints of its own on failure (a log, ...)
#
# From the environment: VELMORA_SCREEN_CHECK, VELMORA_RESOURCES,
# VELMORA_SHOTS and VELMORA_TIME_SCALE, as the sourcing script describes.

failures=0
scale=${VELMORA_TIME_SCALE:-1}

# Exit 77 (skipped) unless every tool named is installed.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The shots taken, to VELMORA_SHOTS when set, each named after $1 and the shot.
keep_shots() {
    local f
    [ -n "${VELMORA_SHOTS:-}" ] || return 0
    for f in "$work"/*.png; do [ -e "$f" ] && cp "$f" "$VELMORA_SHOTS/$1-$(basename "$f")"; done
}

# The clock in milliseconds, without a process of its own: "stamp NAME" sets NAME.
stamp() {
    local microseconds=${EPOCHREALTIME/[.,]/}
    printf -v "$1" %d $((microseconds / 1000))
}
now_ms() { local ms; stamp ms; echo "$ms"; }
# A deadline $1 seconds (times the scale) from now, in deadline.
set_deadline() { stamp deadline; deadline=$((deadline + $1 * scale * 1000)); }
before_deadline() { [ "$(now_ms)" -lt "$deadline" ]; }

check() { "$VELMORA_SCREEN_CHECK" "$@" || fail "screen check $1 $(basename "$2") ${3:+$(basename "$3")}"; }

# Shot $1 once the whole picture is there (the credit plate has slid in),
# trying for up to twenty seconds; a slow machine draws fewer frames a second.
shot_picture() {
    set_deadline 20
    while :; do
        shot "$1"
        "$VELMORA_SCREEN_CHECK" picture "$work/$1.png" "$VELMORA_RESOURCES" >/dev/null && break
        before_deadline || break
        sleep 0.5
    done
    check picture "$work/$1.png" "$VELMORA_RESOURCES"
}

# Shots $2 and $3 a moment apart until `velmora-screen-check $1` holds
# between them, trying for up to $4 seconds.
shots_until() {
    local kind=$1 first=$2 second=$3
    set_deadline "$4"
    while :; do
        shot "$first"
        sleep 0.3
        shot "$second"
        "$VELMORA_SCREEN_CHECK" "$kind" "$work/$first.png" "$work/$second.png" >/dev/null && break
        before_deadline || break
    done
    check "$kind" "$work/$first.png" "$work/$second.png"
}

# Shot $1 once the writer holds a typed page still (no glyph rising): a shot
# a moment later keeps all its lines.
shot_typed() { shots_until kept "$1" "$1-later" 40; }

# Waits for the exit, at most $1 seconds (times the scale); sets code and
# took (ms since $mark).
wait_exit() {
    set_deadline "$1"
    while kill -0 "$intro" 2>/dev/null && before_deadline; do sleep 0.02; done
    stamp took
    took=$((took - mark))
    if kill -0 "$intro" 2>/dev/null; then
        fail "still running $(($1 * scale)) s later"
        kill -9 -- "-$intro" 2>/dev/null
    fi
    wait "$intro"
    code=$?
}

expect_code() { [ "$code" -eq "$1" ] || fail "exit code $code, wanted $1"; }
with_fade() { [ "$took" -ge 2000 ] || fail "ended $took ms after the request: no 128-frame fade"; }

# Escape on a running intro: shot before, then shots while the picture is
# still showing until one is darker (the fade under way; a slow machine draws
# its frames later), for thirty seconds at most, and the exit no sooner than
# 128 frames on.
escape_with_fade() {
    local faded=
    # The running picture: shot here once it is whole, or the shot $1 the case has checked.
    if [ -n "${1:-}" ]; then cp "$work/$1.png" "$work/running.png"; else shot_picture running; fi
    stamp mark
    key Escape
    set_deadline 30
    while showing && before_deadline; do
        shot fading
        showing || break
        "$VELMORA_SCREEN_CHECK" darker "$work/running.png" "$work/fading.png" && { faded=1; break; }
        sleep 0.2
    done
    [ -n "$faded" ] || fail "no shot while the picture showed was darker than the running picture"
    wait_exit 30
    expect_code 0
    with_fade
}

# The checks every case ends with: no sanitizer report (unless the case
# expects one, sanitizer_reports), nothing left in the temporary folder, no
# process of the intro's session; then the script's own. Exits 1 on any
# failure, else 0.
finish() {
    local left
    [ -z "${sanitizer_reports:-}" ] && grep -qE 'Sanitizer|runtime error:' "$work/stderr" 2>/dev/null &&
        fail "a sanitizer reported"
    left=$(ls -A "$tmp" 2>/dev/null)
    [ -z "$left" ] || fail "left in the temporary folder: $left"
    if [ -n "$intro" ] && pgrep -s "$intro" >/dev/null; then
        fail "processes of its session still run: $(pgrep -s "$intro" | tr '\n' ' ')"
    fi
    finish_checks
    echo "$name: exit code ${code:-none}, ${took:-?} ms after the request"
    if [ "$failures" -gt 0 ]; then
        echo "--- standard error"
        cat "$work/stderr"
        failure_report
        exit 1
    fi
    exit 0
}
