#!/usr/bin/env bash
# The Windows intro, velmora.exe, under Wine on an X server of its own (Xvfb,
# 1280x1024), as a user would run it:
#   page    the window covers the screen, and once the first page is typed the
#           screen shows, at twice the size, what velmora-capture's frames of
#           that page show wherever they stand still (logo, plate, typed lines)
#   escape  Escape fades the picture, and after the fade the intro exits 0
#   alt_f4  Alt+F4 ends it at once: no frame drawn after it, no fade; exit code 0
#   alt_enter  Alt+Enter makes it a 640x480 window and, again, full screen
#   focus_lost  another program takes the focus, and later the intro gets it
#           back: while away it draws nothing (the screen stands still and the
#           process is idle), back it goes on drawing, full screen
#   end_session  the session ends (wineboot --end-session sends the window
#           WM_QUERYENDSESSION and WM_ENDSESSION, then ends the process, as a
#           log-off does): the module's folder is gone by then
# In every case the module's folder was in Wine's temporary folder while the
# intro ran, and nothing of it is left there after.
# Environment: VELMORA_WINE (a wine wrapper), VELMORA_WINEPREFIX (a prefix for
# these cases alone: Wine's desktop process keeps the display it was started
# with, so the cases take turns and each waits for the prefix's wineserver to
# end), VELMORA_INTRO_EXE, VELMORA_CAPTURE (the Linux capture tool),
# VELMORA_SCREEN_CHECK, VELMORA_ACTIVATE_EXE (brings a window back to the front).
set -u
case_name=$1
wine=$VELMORA_WINE
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine-XXXXXX")
xvfb= intro= other= failed=0

fail() { echo "FAIL: $*"; failed=1; }
finish() {
    [ -n "$intro" ] && kill -9 "$intro" 2>/dev/null
    [ -n "$other" ] && kill "$other" 2>/dev/null
    "$wine" --server -k 2>/dev/null
    "$wine" --server -w 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
    exit "$failed"
}
trap finish EXIT

: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 2; }
export DISPLAY=":$(cat "$work/display")"

# Wine's own temporary folder, as a path here.
temp=$("$wine" cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
temp=$("$wine" winepath -u "$temp" 2>/dev/null)
[ -d "$temp" ] || { echo "no temporary folder of Wine's: '$temp'"; exit 2; }
ls -A "$temp" >"$work/temp-before"


"$wine" "$VELMORA_INTRO_EXE" >"$work/stdout" 2>"$work/stderr" &
intro=$!

# Milliseconds since the epoch.
now_ms() { date +%s%3N; }

# The window, within a minute. A search is repeated rather than left to wait
# (--sync): xdotool gives up at once when a window it looks at goes away,
# and Wine makes and ends windows of its own while it starts.
window=
started=$(now_ms)
while [ -z "$window" ] && [ $(($(now_ms) - started)) -lt 60000 ] && kill -0 "$intro" 2>/dev/null; do
    window=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -1)
    [ -n "$window" ] || sleep 0.2
done
if [ -z "$window" ]; then
    if kill -0 "$intro" 2>/dev/null; then
        fail "no window appeared within 60 s"
    else
        wait "$intro"
        fail "the intro ended with exit code $? before its window appeared"
        intro=
    fi
    cat "$work/stdout" "$work/stderr"
    exit
fi
# The window's place and size as "X,Y,WIDTH,HEIGHT".
place() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    echo "$X,$Y,$WIDTH,$HEIGHT"
}
# The window at `place` within `limit` seconds (a busy machine is slow to switch).
placed_within() {
    local limit=$1 wanted=$2 waited=0
    while [ "$(place)" != "$wanted" ] && [ "$waited" -lt $((limit * 10)) ]; do sleep 0.1; waited=$((waited + 1)); done
    [ "$(place)" = "$wanted" ]
}
placed_within 10 "0,0,1280,1024" || fail "the window is at $(place), not over the whole screen"

# The module's folder appears during start-up.
module_seen=0
for _ in $(seq 200); do
    ls -d "$temp"/tevarine-* >/dev/null 2>&1 && { module_seen=1; break; }
    sleep 0.1
done
[ "$module_seen" = 1 ] || fail "no module folder in Wine's temporary folder"

# The processor time the intro's process has used so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$intro/stat"; }

shot() { import -display "$DISPLAY" -window root "$1" 2>/dev/null; }

# Presses `key` on the intro's window; `key_at` is when, in ms.
press() {
    key_at=$(now_ms)
    xdotool key --window "$window" "$1"
}

# Ends within `limit` seconds of the last key (or of now) with exit code 0
# (or one of those in `wanted`, if given); `gone` is how many ms after the
# key the module's folder went (the tear-down's end, as far as can be seen
# here: Wine's own exit takes a further second or so).
expect_exit() {
    local limit=$1 wanted=${2:-0} start code
    start=${key_at:-$(now_ms)}
    gone=
    while kill -0 "$intro" 2>/dev/null && [ $(($(now_ms) - start)) -lt $((limit * 1000)) ]; do
        [ -z "$gone" ] && ! ls -d "$temp"/tevarine-* >/dev/null 2>&1 && gone=$(($(now_ms) - start))
        sleep 0.05
    done
    if kill -0 "$intro" 2>/dev/null; then
        fail "still running $limit s later"
        return
    fi
    wait "$intro"
    code=$?
    intro=
    [ -z "$gone" ] && gone=$(($(now_ms) - start))
    case " $wanted " in *" $code "*) ;; *) fail "exit code $code, not $wanted" ;; esac
    echo "the module's folder went $gone ms after the key; the process ended $(($(now_ms) - start)) ms after it"
}

case $case_name in
    page)
        # The first page stands typed from frame 900 to 1200 of the capture
        # (about 17 to 22 s after the start); Wine's start-up shifts that a little.
        "$VELMORA_CAPTURE" --frames 1200 --png "$work/frames" --png-frames 900-1200 >/dev/null ||
            { fail "no capture"; exit; }
        sleep 16
        matched=0
        for attempt in $(seq 24); do
            shot "$work/page.png"
            if "$VELMORA_SCREEN_CHECK" still "$work/page.png" "$work/frames" >"$work/check.txt"; then
                matched=1
                break
            fi
            sleep 0.5
        done
        cat "$work/check.txt"
        [ "$matched" = 1 ] || { fail "the typed page is not the capture's"; cp "$work/page.png" "${TMPDIR:-/tmp}/"; }
        [ -n "${VELMORA_SHOT_COPY:-}" ] && cp "$work/page.png" "$VELMORA_SHOT_COPY"
        press Escape
        expect_exit 10
        ;;
    escape)
        sleep 6
        shot "$work/before.png"
        # Shots from the key on: darker ones while the fade goes on, then black
        # with its last frames: 128 frames, at no more than 60 a second, 2.1 s
        # at the least after the key.
        press Escape
        darker= black=
        while [ -z "$black" ] && [ $(($(now_ms) - key_at)) -lt 10000 ] && kill -0 "$intro" 2>/dev/null; do
            shot "$work/fading.png"
            taken=$(($(now_ms) - key_at))
            [ -z "$darker" ] && "$VELMORA_SCREEN_CHECK" darker "$work/before.png" "$work/fading.png" >/dev/null &&
                darker=$taken
            awk -v m="$(convert "$work/fading.png" -format '%[fx:maxima]' info:)" 'BEGIN { exit !(m < 0.05) }' &&
                black=$taken
        done
        echo "after Escape the screen was darker ${darker:-never}, black ${black:-never} ms after the key"
        [ -n "$darker" ] || fail "no fade after Escape"
        [ -n "$black" ] || fail "the screen never went black after Escape"
        [ -n "$black" ] && [ "$black" -lt 2000 ] && fail "black $black ms after Escape: faster than 128 frames at 60 a second"
        expect_exit 10
        ;;
    alt_f4)
        sleep 6
        # Within a quarter of a second no frame is drawn any more, and the
        # last one is as bright as before: no fade. Wine's own tear-down of a
        # window with no window manager then waits a second or two.
        shot "$work/before.png"
        press alt+F4
        sleep 0.3
        shot "$work/after.png"
        sleep 0.5
        shot "$work/later.png"
        "$VELMORA_SCREEN_CHECK" same "$work/after.png" "$work/later.png" || fail "frames still drawn after Alt+F4"
        "$VELMORA_SCREEN_CHECK" darker "$work/before.png" "$work/later.png" && fail "a fade after Alt+F4"
        expect_exit 10
        ;;
    alt_enter)
        sleep 6
        xdotool key --window "$window" alt+Return
        placed_within 10 "320,272,640,480" || fail "after Alt+Enter the window is at $(place), not 640x480 centred"
        xdotool key --window "$window" alt+Return
        placed_within 10 "0,0,1280,1024" || fail "after Alt+Enter again the window is at $(place), not the screen"
        press Escape
        expect_exit 10
        ;;
    focus_lost)
        sleep 6
        # With no window manager Wine learns of a lost focus only from the X
        # focus moving away from its window: the intro's window has it first.
        xmessage -name velmora-other -geometry 300x100+400+400 "Another program" &
        other=$!
        other_window=$(timeout 10 xdotool search --sync --onlyvisible --classname velmora-other 2>/dev/null | head -1)
        [ -n "$other_window" ] || { fail "the other window did not appear"; exit; }
        xdotool windowfocus --sync "$window"
        sleep 0.5
        xdotool windowfocus --sync "$other_window"
        sleep 1
        ticks_before=$(cpu_ticks)
        shot "$work/away-1.png"
        sleep 0.7
        shot "$work/away-2.png"
        ticks_away=$(($(cpu_ticks) - ticks_before))
        "$VELMORA_SCREEN_CHECK" same "$work/away-1.png" "$work/away-2.png" || fail "frames drawn while away"
        # Drawing nothing, it waits for messages: a frame drawn unseen (to a
        # minimised window) would still cost the processor, some 1.5 s a second.
        echo "processor time while away: $ticks_away ticks of 1/$(getconf CLK_TCK) s"
        [ "$ticks_away" -le $(($(getconf CLK_TCK) / 5)) ] || fail "busy while away: $ticks_away ticks, frames still drawn"
        # Back as by Alt+Tab: Wine takes no X focus as activation without a
        # window manager, so a program of Wine's brings the window back.
        "$wine" "$VELMORA_ACTIVATE_EXE" Velmora || fail "the window did not come back to the front"
        kill "$other"; wait "$other" 2>/dev/null; other=
        placed_within 10 "0,0,1280,1024" || fail "back, the window is at $(place), not over the whole screen"
        sleep 1
        shot "$work/back-1.png"
        sleep 0.7
        shot "$work/back-2.png"
        "$VELMORA_SCREEN_CHECK" same "$work/back-1.png" "$work/back-2.png" && fail "no frames drawn once back"
        press Escape
        expect_exit 10
        ;;
    end_session)
        sleep 6
        # The system ends the process once the window has answered, whatever
        # the program was doing: Wine's exit code for that is 0, or 139 when
        # Wine's own loader dies of SIGSEGV while its threads are torn away
        # (seen under load). A fault of the program's own would end it with
        # the exception's code instead (0xC0000005 & 0xff = 5, and so on).
        "$wine" wineboot --end-session || fail "wineboot could not end the session"
        expect_exit 10 "0 139"
        ;;
    *)
        echo "unknown case $case_name"; exit 2
        ;;
esac

# The module file and its folder are gone, and nothing else was left.
ls -A "$temp" >"$work/temp-after"
diff "$work/temp-before" "$work/temp-after" >/dev/null || fail "left in Wine's temporary folder: $(comm -13 "$work/temp-before" "$work/temp-after" | tr '\n' ' ')"
