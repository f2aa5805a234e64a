#!/usr/bin/env bash
# Runs the real intro once and ends it one way, as a user, the desktop or the
# sound system would: intro-case.sh CASE. Checks the exit code, the time the
# way out took (a fade lasts 128 frames, over two seconds), what it wrote to
# standard error, and that nothing of it is left: no module file in its own
# temporary directory, no process of its session, no window on the screen.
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
set -uo pipefail

for tool in Xvfb xdotool xdpyinfo xmessage import sox setsid pgrep; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

name=${1:?usage: intro-case.sh CASE}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-$name-XXXXXX")
tmp=$work/tmp
mkdir "$tmp"
failures=0
scale=${VELMORA_TIME_SCALE:-1}
intro=
xvfb=
reader=
other=
number=
held_lock=
module_ms=

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cleanup() {
    [ -n "$intro" ] && kill -9 -- "-$intro" 2>/dev/null
    [ -n "$reader" ] && kill "$reader" 2>/dev/null
    [ -n "$other" ] && kill "$other" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    # The lock file of a display number this script holds.
    [ -n "$held_lock" ] && [ "$(tr -d ' ' <"$held_lock" 2>/dev/null)" = $$ ] && rm -f "$held_lock"
    if [ -n "${VELMORA_SHOTS:-}" ]; then
        for f in "$work"/*.png; do [ -e "$f" ] && cp "$f" "$VELMORA_SHOTS/$name-$(basename "$f")"; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The clock in milliseconds, without a process of its own: "stamp NAME" sets NAME.
stamp() {
    local microseconds=${EPOCHREALTIME/[.,]/}
    printf -v "$1" %d $((microseconds / 1000))
}
now_ms() { local ms; stamp ms; echo "$ms"; }
# The time stamp of file $1 (its last change) in milliseconds.
mtime_ms() { date -r "$1" +%s%3N; }
# A deadline $1 seconds (times the scale) from now, in deadline.
set_deadline() { stamp deadline; deadline=$((deadline + $1 * scale * 1000)); }
before_deadline() { [ "$(now_ms)" -lt "$deadline" ]; }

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
launch() {
    env -u SDL_VIDEODRIVER ${launch_dir:+-C "$launch_dir"} TMPDIR="$tmp" SDL_AUDIODRIVER=dummy "$@" setsid "$VELMORA_INTRO" >"$work/stdout" 2>"$work/stderr" &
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

# Shots $1 and $2 once nothing changes between them: the intro has stopped drawing.
shots_still() { shots_until same "$1" "$2" 10; }

# Shot $1 once the writer holds a typed page still (no glyph rising): a shot
# a moment later keeps all its lines.
shot_typed() { shots_until kept "$1" "$1-later" 40; }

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

# Without a sound device: one line says so, and none of alsa-lib's own.
silent_in_one_line() {
    grep -q '^ALSA lib' "$work/stderr" && fail "alsa-lib's lines reached standard error"
    [ "$(grep -c '^Velmora: no sound device, playing silently$' "$work/stderr")" = 1 ] ||
        fail "not one \"Velmora: no sound device, playing silently\" line"
}

expect_code() { [ "$code" -eq "$1" ] || fail "exit code $code, wanted $1"; }
with_fade() { [ "$took" -ge 2000 ] || fail "ended $took ms after the request: no 128-frame fade"; }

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

finish() {
    local left
    [ -z "${sanitizer_reports:-}" ] && grep -qE 'Sanitizer|runtime error:' "$work/stderr" && fail "a sanitizer reported"
    left=$(ls -A "$tmp" 2>/dev/null)
    [ -z "$left" ] || fail "left in the temporary directory: $left"
    if [ -n "$intro" ] && pgrep -s "$intro" >/dev/null; then
        fail "processes of its session still run: $(pgrep -s "$intro" | tr '\n' ' ')"
    fi
    if [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null && xdotool search --name '^Velmora$' >/dev/null 2>&1; then
        fail "its window is still on the screen"
    fi
    echo "$name: exit code ${code:-none}, ${took:-?} ms after the request"
    if [ "$failures" -gt 0 ]; then
        echo "--- standard error"
        cat "$work/stderr"
        exit 1
    fi
    exit 0
}

# Escape on a running intro: shot before, then shots while the window is
# still there until one is darker (the fade under way; a slow machine draws
# its frames later), for thirty seconds at most, and the exit no sooner than
# 128 frames on.
escape_with_fade() {
    local faded=
    shot_picture running
    stamp mark
    xdotool key Escape
    sleep 0.5
    set_deadline 30
    while xwininfo -id "$window" >/dev/null 2>&1 && before_deadline; do
        shot fading
        xwininfo -id "$window" >/dev/null 2>&1 || break
        "$VELMORA_SCREEN_CHECK" darker "$work/running.png" "$work/fading.png" && { faded=1; break; }
        sleep 0.2
    done
    [ -n "$faded" ] || fail "no shot while the window was there was darker than the running picture"
    wait_exit 30
    expect_code 0
    with_fade
}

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

case "$name" in
    escape)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        escape_with_fade
        ;;
    wm_close)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        close_without_fade "$VELMORA_WM_CLOSE" "$window"
        ;;
    alt_f4)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        close_without_fade xdotool key alt+F4
        ;;
    window_destroyed)
        # Destroyed behind its back, as xkill-like tools do.
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        close_without_fade xdotool windowclose "$window"
        ;;
    sigint | sigterm | sighup | sigquit | sigusr1 | sigusr2 | sigalrm | sigvtalrm | sigprof | sigxcpu)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        close_without_fade kill "-${name#sig}" "$intro"
        ;;
    sigsegv | sigbus | sigfpe | sigill | sigabrt)
        # A fault: the module file and its folder go, then the process ends
        # of the signal as it would have, with a core dump, or the sanitizer
        # that handled the signal before reports it.
        signal=${name#sig}
        mkdir "$work/cwd"
        ulimit -S -c unlimited 2>/dev/null
        start_display; launch_dir=$work/cwd launch SDL_VIDEODRIVER=x11; wait_window
        sleep 0.5
        mark=$(now_ms)
        kill -s "$signal" "$intro"
        wait_exit 20
        sanitized=$(ldd "$VELMORA_INTRO" | grep -c libasan)
        if [ "$sanitized" != 0 ] && [[ $signal =~ ^(segv|bus|fpe)$ ]]; then
            sanitizer_reports=1
            grep -q "ERROR: AddressSanitizer: ${signal^^}" "$work/stderr" || fail "no AddressSanitizer report of SIG${signal^^}"
        else
            expect_code $((128 + $(kill -l "$signal")))
            pattern=$(cat /proc/sys/kernel/core_pattern)
            if [ "$sanitized" = 0 ] && [ "$(ulimit -c)" != 0 ] && [[ $pattern != "|"* && $pattern != /* ]]; then
                compgen -G "$work/cwd/core*" >/dev/null || fail "no core dump in the intro's folder"
            fi
        fi
        ;;
    box_ok | box_sigint | box_sigterm | box_sigkill)
        # On an 8-bit screen the display cannot be set up: start-up ends with
        # a message box, shown by a child process. Answered, or closed by a
        # signal, it goes with that child, and the intro ends as after OK; the
        # module file is gone already.
        start_display 1280x1024 8; launch SDL_VIDEODRIVER=x11
        box=
        box_window=
        set_deadline 30
        while before_deadline; do
            box=$(pgrep -P "$intro" | head -1)
            # The box: a window titled Velmora that does not cover the screen.
            box_window=$(xwininfo -root -children 2>/dev/null | awk '/"Velmora"/ && !/1280x1024/ {print $1; exit}')
            [ -n "$box" ] && [ -n "$box_window" ] && break
            sleep 0.05
        done
        [ -n "$box" ] || { fail "no message box process appeared"; finish; }
        [ -n "$box_window" ] || { fail "no message box appeared on the screen"; finish; }
        sleep 0.5
        if [ "$name" = box_ok ]; then
            xdotool windowfocus --sync "$box_window" key Return
        else
            kill -s "${name#box_sig}" "$intro"
        fi
        stamp mark
        wait_exit 20
        # A killed intro takes its box with it.
        if [ "$name" = box_sigkill ]; then expect_code 137; else expect_code 1; fi
        set_deadline 10
        while kill -0 "$box" 2>/dev/null && before_deadline; do sleep 0.05; done
        without_fade
        kill -0 "$box" 2>/dev/null && fail "the message box process $box outlived the intro"
        grep -q 'SetDisplayMode FAILED' "$work/stderr" && fail "the message went to standard error, not into a box"
        ;;
    sigint_headless | sigterm_headless)
        launch SDL_VIDEODRIVER=dummy; wait_module_file
        sleep 3  # past the start-up pauses
        signal=${name#sig}
        close_without_fade kill "-${signal%_headless}" "$intro"
        ;;
    sigterm_during_startup)
        # In the pause after the module file is written, before the window.
        launch SDL_VIDEODRIVER=dummy; wait_module_file
        module_was_there=1
        kill -TERM "$intro"
        stamp mark
        wait_exit 20
        expect_code 0
        without_fade
        ;;
    no_display)
        unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
        stamp mark
        launch
        expect_no_display
        ;;
    no_display_named_driver)
        unset DISPLAY
        stamp mark
        launch SDL_VIDEODRIVER=x11
        expect_no_display
        ;;
    display_not_answering)
        unset WAYLAND_DISPLAY XDG_RUNTIME_DIR
        claim_free_display
        stamp mark
        launch
        expect_no_display
        ;;
    display_gone_during_startup)
        # The X server dies in the pause after the module file is written. At
        # once this script takes over the lock file it left, so that no other
        # server starts on the number before the intro tries it.
        unset WAYLAND_DISPLAY XDG_RUNTIME_DIR
        start_numbered_display
        stamp mark
        launch
        wait_module_file
        kill -KILL "$xvfb"; wait "$xvfb" 2>/dev/null; xvfb=
        hold_display_lock replace
        rm -f "/tmp/.X11-unix/X$number"  # as a server that ends in order leaves it
        expect_no_display
        ;;
    no_audio_device)
        # A real driver whose device cannot be opened: the intro runs silent.
        start_display; launch SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=alsa AUDIODEV=velmora-no-such-device; wait_window
        escape_with_fade
        silent_in_one_line
        ;;
    no_audio_device_headless)
        launch SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa AUDIODEV=velmora-no-such-device; wait_module_file
        sleep 3
        close_without_fade kill -TERM "$intro"
        silent_in_one_line
        ;;
    unloadable_module)
        # The temporary directory names a file: no module file can be made
        # there, so there is nothing to load; the intro runs silent.
        echo "not a directory" >"$tmp/file"
        tmp=$tmp/file
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        escape_with_fade
        tmp=${tmp%/file}
        [ "$(cat "$tmp/file")" = "not a directory" ] || fail "the file named by TMPDIR changed"
        rm "$tmp/file"
        ;;
    module_cut_short)
        # A file size limit cuts the module file short of its 31858 bytes.
        start_display
        ulimit -S -f 16
        launch SDL_VIDEODRIVER=x11
        ulimit -S -f unlimited
        wait_window
        escape_with_fade
        ;;
    connection_killed)
        # The server drops the intro's connection: Xlib ends the process.
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        sleep 0.5
        mark=$(now_ms)
        xdotool windowkill "$window"
        wait_exit 20
        expect_code 1
        ;;
    display_gone)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        sleep 0.5
        mark=$(now_ms)
        kill "$xvfb"; wait "$xvfb" 2>/dev/null; xvfb=
        wait_exit 20
        expect_code 1
        ;;
    audio_sink_gone)
        # The sound goes into a pipe whose reader leaves after two seconds of
        # it: SDL reports the device removed, the song moves to the silent
        # device, and the intro goes on to a normal exit.
        mkfifo "$work/sink"
        head -c $((2 * 44100 * 4)) "$work/sink" >"$work/heard" &
        reader=$!
        start_display
        launch SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sink"
        wait_window
        fed=0
        set_deadline 20
        while before_deadline; do
            audio_thread && fed=1
            kill -0 "$reader" 2>/dev/null || break
            sleep 0.05
        done
        kill -0 "$reader" 2>/dev/null && fail "the sink was never fed two seconds of sound"
        [ "$fed" = 1 ] || fail "no SDL audio thread fed the sink"
        reader=
        # The device is closed: SDL's thread for it ends.
        set_deadline 20
        while audio_thread && before_deadline; do sleep 0.05; done
        audio_thread && fail "the removed device's audio thread still runs"
        level=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
        echo "sound before the sink went: $(stat -c %s "$work/heard") bytes, RMS amplitude ${level:-none}"
        awk -v l="${level:-0}" 'BEGIN { exit !(l > 0.01) }' || fail "the sink heard silence"
        sleep 0.5
        shot after-1
        sleep 0.5
        shot after-2
        check moved "$work/after-1.png" "$work/after-2.png"
        escape_with_fade
        ;;
    screen_lost)
        # Another program takes the focus, and later gives it back: while away
        # the intro draws nothing; back, it restores its surfaces, reloads its
        # bitmaps and goes on with the whole picture.
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        shot_picture before
        xmessage -name velmora-other -geometry 300x100+400+400 "Another program" &
        other=$!
        other_window=$(timeout 10 xdotool search --sync --onlyvisible --classname velmora-other 2>/dev/null | head -1)
        [ -n "$other_window" ] || { fail "the other window did not appear"; finish; }
        xdotool windowfocus --sync "$other_window"
        shots_still away-1 away-2
        xdotool windowfocus --sync "$window"
        kill "$other"; wait "$other" 2>/dev/null; other=
        shot_picture back-1
        sleep 0.3
        shot back-2
        check moved "$work/back-1.png" "$work/back-2.png"
        escape_with_fade
        ;;
    alt_enter_1024 | alt_enter_1280)
        # With no window manager, Alt+Enter twice while lines are typed: the
        # window in between is the largest whole scale of the picture that
        # fits with room for a frame (1x on both screens), centred; back in
        # full screen the window covers the screen, the typed lines and the
        # picture are where they were, and the margins are black.
        if [ "$name" = alt_enter_1024 ]; then width=1024 height=768; else width=1280 height=1024; fi
        start_display "${width}x$height"; launch SDL_VIDEODRIVER=x11; wait_window
        shot_picture before
        shot_typed before
        xdotool key alt+Return
        wait_geometry $(((width - 640) / 2)) $(((height - 480) / 2)) 640 480
        sleep 0.5
        xdotool key alt+Return
        wait_geometry 0 0 "$width" "$height"
        sleep 0.5
        shot_picture after
        check kept "$work/before.png" "$work/after.png"
        escape_with_fade
        ;;
    *)
        echo "unknown case $name"
        exit 2
        ;;
esac
finish
