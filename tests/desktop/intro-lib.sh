# The helpers of intro-case.sh, sourced by it once it has set `name` (the
# case). Each case runs the real intro once and ends it one way, as a user,
# the desktop or the sound system would. The helpers check the exit code, the
# time the way out took (a fade lasts 128 frames, over two seconds), what it
# wrote to standard error, and that nothing of it is left: no module file in
# its own temporary directory, no process of its session, no window on the
# screen.
#
# From the environment: VELMORA_INTRO (the binary), VELMORA_WM_CLOSE and
# VELMORA_SCREEN_CHECK (the helpers), VELMORA_RESOURCES (the artwork);
# VELMORA_SHOTS, when set, is a folder that keeps the screenshots taken;
# VELMORA_TIME_SCALE (1 unless told) stretches every wait, and the time
# allowed for work after an event, for a build that runs several times slower.
#
# The time a way out took is read from the intro's own traces where a loaded
# machine would otherwise stretch it: the module file's time stamp (written at
# the start of the start-up pause) and the time its folder went (the last step
# of the tear-down). Lower bounds are taken from this script's own clock,
# which load can only make longer.
#
# The helpers it shares with the Wayland cases are in case-lib.sh.

source "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"
need_tools Xvfb xdotool xdpyinfo xmessage xwininfo import sox setsid pgrep

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-$name-XXXXXX")
tmp=$work/tmp
mkdir "$tmp"
intro=
xvfb=
reader=
silent=
other=
number=
held_lock=
module_ms=

cleanup() {
    [ -n "$intro" ] && kill -9 -- "-$intro" 2>/dev/null
    [ -n "$reader" ] && kill "$reader" 2>/dev/null
    [ -n "$other" ] && kill "$other" 2>/dev/null
    [ -n "$silent" ] && kill "$silent" 2>/dev/null && rm -f "/tmp/.X11-unix/X$number"
    [ -n "$xvfb" ] && kill -CONT "$xvfb" 2>/dev/null && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    # The lock file of a display number this script holds.
    [ -n "$held_lock" ] && [ "$(tr -d ' ' <"$held_lock" 2>/dev/null)" = $$ ] && rm -f "$held_lock"
    keep_shots "$name"
    rm -rf "$work"
}
trap cleanup EXIT

# The time stamp of file $1 (its last change) in milliseconds.
mtime_ms() { date -r "$1" +%s%3N; }

# An X server of its own on a free display number; -displayfd picks it.
# No window manager runs on it. The screen is 1280x1024 unless told ($1),
# of depth 24 unless told ($2). A loaded machine may take long to start it;
# one that ends without a number is started again.
start_display() {
    set_deadline 60
    while before_deadline; do
        : >"$work/display"
        Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x${2:-24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
        xvfb=$!
        while [ ! -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null && before_deadline; do sleep 0.1; done
        if [ -s "$work/display" ]; then
            export DISPLAY=":$(cat "$work/display")"
            return
        fi
        kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; xvfb=
    done
    echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 2
}

# A display number far above those -displayfd hands out (the lowest free
# ones), with neither a socket nor a lock file of an X server. DISPLAY names
# it in the form unix:N, which Xlib never tries over TCP, where some other
# program might listen on the port.
random_display_number() {
    local n
    while :; do
        n=$((1000 + RANDOM % 4000))
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return; }
    done
}

# An X server on a display number of that kind; its lock file keeps any
# other server off the number. One that lost the number to another is
# started again on another.
start_numbered_display() {
    set_deadline 60
    while before_deadline; do
        number=$(random_display_number)
        export DISPLAY="unix:$number"
        Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp 2>"$work/xvfb.log" &
        xvfb=$!
        while kill -0 "$xvfb" 2>/dev/null && before_deadline; do
            [ "$(tr -d ' ' <"/tmp/.X$number-lock" 2>/dev/null)" = "$xvfb" ] && xdpyinfo >/dev/null 2>&1 && return
            sleep 0.1
        done
        kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; xvfb=
    done
    echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 2
}

# This script takes display number $number with a lock file of its own, as
# an X server does, so that none starts on it: replacing in one step the lock
# file a killed server left behind ($1 = replace), or claiming a free number.
hold_display_lock() {
    local lock=/tmp/.X$number-lock
    printf '%10d\n' $$ >"$lock.$$"
    if [ "${1:-}" = replace ]; then
        mv -f "$lock.$$" "$lock"
    else
        ln "$lock.$$" "$lock" 2>/dev/null || { rm -f "$lock.$$"; return 1; }
        rm -f "$lock.$$"
    fi
    held_lock=$lock
}

# Starts the intro as the leader of a session of its own, in $launch_dir when
# set; the video driver is SDL's choice unless the case names one.
# With streams_closed set, it starts with standard input, output and error
# closed.
launch() {
    if [ -n "${streams_closed:-}" ]; then
        env -u SDL_VIDEODRIVER ${launch_dir:+-C "$launch_dir"} TMPDIR="$tmp" SDL_AUDIODRIVER=dummy "$@" setsid "$VELMORA_INTRO" <&- >&- 2>&- &
    else
        env -u SDL_VIDEODRIVER ${launch_dir:+-C "$launch_dir"} TMPDIR="$tmp" SDL_AUDIODRIVER=dummy "$@" setsid "$VELMORA_INTRO" >"$work/stdout" 2>"$work/stderr" &
    fi
    intro=$!
}

# A display number where no X server listens, held by this script's lock
# file so that none starts there while the case runs.
claim_free_display() {
    for _ in $(seq 100); do
        number=$(random_display_number)
        hold_display_lock || continue
        if [ -e "/tmp/.X11-unix/X$number" ]; then
            rm -f "$held_lock"; held_lock=
            continue
        fi
        export DISPLAY="unix:$number"
        return
    done
    echo "no free display number"; exit 2
}

# Standard error without the sanitizers' summary of suppressed leaks.
own_stderr() {
    grep -v -E '^$|^-+$|^Suppressions used:|^ +count +bytes template|^ +[0-9]+ +[0-9]+ ' "$work/stderr"
}

# No screen to show a picture on: one line says why, exit code 1, the end
# no sooner than the start-up pause's end (mark is the launch) and a second
# at most after it (timed from the module file's own stamp to the moment its
# folder went); finish checks that nothing is left.
expect_no_display() {
    [ -n "$module_ms" ] || wait_module_file
    wait_exit 10
    expect_code 1
    grep -qE '^Velmora: no display: .+' "$work/stderr" || fail "no \"Velmora: no display: ...\" line on standard error"
    [ "$(own_stderr | wc -l)" -eq 1 ] || fail "more on standard error than that line"
    [ "$took" -ge 2000 ] || fail "ended $took ms after the start, within the start-up pause"
    if [ -n "$module_ms" ]; then
        local after=$(($(mtime_ms "$tmp") - module_ms - 2000))
        [ "$after" -lt $((1000 * scale)) ] || fail "ended $after ms after the start-up pause, over $scale s"
        echo "ended $after ms after the start-up pause"
    fi
    echo "standard error: $(own_stderr)"
}

# The intro's window once it is shown and has the keyboard.
wait_window() {
    window=$(timeout $((30 * scale)) xdotool search --sync --onlyvisible --name '^Velmora$' 2>/dev/null | head -1)
    [ -n "$window" ] || { fail "no window appeared"; finish; }
    set_deadline 10
    while before_deadline; do
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && break
        sleep 0.05
    done
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] || fail "the window never took the focus"
}

# Start-up has begun once the module file is there (first step, then a
# pause); module_ms is its time stamp, the start of the pause.
wait_module_file() {
    local file
    set_deadline 30
    while before_deadline; do
        for file in "$tmp"/tevarine-*/tevarine.temp; do
            [ -e "$file" ] && module_ms=$(mtime_ms "$file" 2>/dev/null) && return
        done
        sleep 0.05
    done
    fail "no module file appeared in $tmp"
}
module_there() { compgen -G "$tmp/tevarine-*" >/dev/null; }

audio_thread() { grep -qs '^SDLAudio' /proc/"$intro"/task/*/comm; }
shot() { import -window root "$work/$1.png"; }
key() { xdotool key "$1"; }
# The window is there until the intro's tear-down destroys it.
showing() { xwininfo -id "$window" >/dev/null 2>&1; }

# Shots $1 and $2 once nothing changes between them: the intro has stopped drawing.
shots_still() { shots_until same "$1" "$2" 10; }

# Waits up to ten seconds for the window to lie at X Y with size W H.
wait_geometry() {
    local want="$1 $2 $3 $4" got=
    set_deadline 10
    while before_deadline; do
        got=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null |
              awk -F= '$1 == "X" {x = $2} $1 == "Y" {y = $2} $1 == "WIDTH" {w = $2} $1 == "HEIGHT" {h = $2}
                       END {print x, y, w, h}')
        [ "$got" = "$want" ] && return
        sleep 0.05
    done
    fail "the window lies at $got (x y width height), wanted $want"
}

# Without a sound device: one line says so, and none of alsa-lib's own.
silent_in_one_line() {
    grep -q '^ALSA lib' "$work/stderr" && fail "alsa-lib's lines reached standard error"
    [ "$(grep -c '^Velmora: no sound device, playing silently$' "$work/stderr")" = 1 ] ||
        fail "not one \"Velmora: no sound device, playing silently\" line"
}

# Under two seconds from the request (mark, once it was made) to the end: no
# fade. Where the module file was there at the request (module_was_there),
# the end is the moment its folder went, the last step of the tear-down: the
# exit after it (the sanitizers' leak check) and this script's polling are
# not counted. Elsewhere it is the exit seen here, allowed the build's scale.
without_fade() {
    local ended=$took bound=$((2000 * scale))
    if [ -n "${module_was_there:-}" ] && ! module_there; then
        ended=$(($(mtime_ms "$tmp") - mark))
        bound=2000
    fi
    [ "$ended" -lt "$bound" ] || fail "ended $ended ms after the request: slower than no fade"
    echo "ended $ended ms after the request"
}

# SIGTERM to an intro that waits on its display: it ends of the signal, or
# exits 0, within a second of it (timed to the moment its module folder
# went), and leaves nothing.
close_stuck() {
    module_there || fail "no module file before the signal"
    stamp mark
    kill -TERM "$intro"
    wait_exit 10
    [ "$code" -eq 0 ] || [ "$code" -eq 143 ] || fail "exit code $code, wanted 0 or 143 (SIGTERM)"
    if ! module_there; then
        local ended=$(($(mtime_ms "$tmp") - mark))
        [ "$ended" -lt 1000 ] || fail "ended $ended ms after the signal, over a second"
        echo "ended $ended ms after the signal"
    fi
}

# No window of the intro left on its screen.
finish_checks() {
    if [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null && xdotool search --name '^Velmora$' >/dev/null 2>&1; then
        fail "its window is still on the screen"
    fi
}
failure_report() { :; }

# A close request of some kind on a running intro: exit 0 at once.
close_without_fade() {
    sleep 0.5
    module_there && module_was_there=1
    "$@"
    stamp mark
    wait_exit 20
    expect_code 0
    without_fade
}
