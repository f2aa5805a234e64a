#!/usr/bin/env bash
# Runs the real intro once and ends it one way, as a user, the desktop or the
# sound system would: intro-case.sh CASE. The helpers it calls (starting a
# display and the intro, waiting, shots, the checks every case ends with)
# are in intro-lib.sh, beside it; the environment it reads is described there.
set -uo pipefail

name=${1:?usage: intro-case.sh CASE}
source "$(dirname "${BASH_SOURCE[0]}")/intro-lib.sh"

case "$name" in
    escape)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        escape_with_fade
        ;;
    escape_depth15 | escape_depth16)
        # Screens of fewer shades than the artwork's, whose pixels the window
        # surface cannot take as they are: SDL's own renderer converts into
        # it, and the leak check at exit finds nothing left behind. The
        # picture check cannot hold; the fade still darkens what was shown.
        start_display 1280x1024 "${name#escape_depth}"; launch SDL_VIDEODRIVER=x11; wait_window
        sleep $((4 * scale))
        shot shown
        escape_with_fade shown
        ;;
    escape_depth30)
        # A screen whose window surface SDL cannot make: OpenGL draws, and
        # the leak check at exit finds nothing left behind.
        start_display 1280x1024 30; launch SDL_VIDEODRIVER=x11; wait_window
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
    sigint | sigterm | sighup | sigquit | sigusr1 | sigusr2 | sigalrm | sigvtalrm | sigprof | sigxcpu | sigio | \
    sigpwr | sigstkflt | sigrtmin | sigrtmax)
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        close_without_fade kill -s "${name#sig}" "$intro"
        ;;
    sigsegv | sigbus | sigfpe | sigill | sigabrt | sigtrap | sigsys)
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
    no_display_empty_driver)
        # Set but empty: the same as unset, not SDL's whole list of drivers,
        # which would go on to one that shows nothing.
        unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
        stamp mark
        launch SDL_VIDEODRIVER=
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
    display_never_answers)
        # An X server that takes the connection and never answers: the intro
        # waits on it inside Xlib, and a close signal still ends it.
        unset WAYLAND_DISPLAY XDG_RUNTIME_DIR
        claim_free_display
        "$VELMORA_SILENT_DISPLAY" "$number" &
        silent=$!
        set_deadline 10
        while [ ! -S "/tmp/.X11-unix/X$number" ] && before_deadline; do sleep 0.05; done
        launch
        wait_module_file
        sleep $((3 * scale))  # past the start-up pause, waiting on the display
        close_stuck
        ;;
    display_stopped)
        # The X server stopped mid-run (SIGSTOP): the intro's next call on it
        # waits, and a close signal still ends it.
        start_display; launch SDL_VIDEODRIVER=x11; wait_window
        sleep 0.5
        kill -STOP "$xvfb"
        sleep 0.5
        close_stuck
        kill -CONT "$xvfb"
        ;;
    too_few_descriptors)
        # No file descriptor left: the X server is there, but no connection
        # to it can be made, and the message says so.
        # The limit is lowered in the start-up pause to the lowest free
        # descriptor number, so that no further file can be opened.
        start_display
        launch SDL_VIDEODRIVER=x11
        wait_module_file
        lowest=0
        while [ -e "/proc/$intro/fd/$lowest" ]; do lowest=$((lowest + 1)); done
        prlimit --pid "$intro" --nofile="$lowest:$lowest"
        stamp mark
        wait_exit 20
        expect_code 1
        grep -q "^Velmora: no display: could not connect to the X server at $DISPLAY: too few file descriptors" \
            "$work/stderr" || fail "no line saying the connection lacked file descriptors"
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
    streams_closed)
        # Started with standard input, output and error closed, and with a
        # line to say (no sound device): the line goes nowhere, not into a
        # file or connection opened since, and the intro fades on Escape.
        : >"$work/stderr"
        start_display
        streams_closed=1 launch SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=alsa AUDIODEV=velmora-no-such-device
        wait_window
        escape_with_fade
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
    placed_1366x768 | placed_1600x900 | placed_800x600 | placed_512x384)
        # Full screen on screens where no whole scale fills the largest 4:3
        # area: the picture fills that area, centred on black, sharp (the
        # next whole factor, then linearly down); on a screen smaller than
        # the picture all of it shows, scaled down.
        size=${name#placed_}
        case $size in
            1366x768) place=(171 0 1024 768) ;;
            1600x900) place=(200 0 1200 900) ;;
            800x600) place=(0 0 800 600) ;;
            512x384) place=(0 0 512 384) ;;
        esac
        start_display "$size"; launch SDL_VIDEODRIVER=x11; wait_window
        set_deadline 20
        while :; do
            shot placed
            "$VELMORA_SCREEN_CHECK" placed "$work/placed.png" "$VELMORA_RESOURCES" "${place[@]}" >/dev/null && break
            before_deadline || break
            sleep 0.5
        done
        check placed "$work/placed.png" "$VELMORA_RESOURCES" "${place[@]}"
        # Scaled up, the artwork is all there, each pixel at its block's
        # centre; scaled down, pixels mix, and the placement is what shows.
        if [ "$size" = 512x384 ]; then escape_with_fade placed; else escape_with_fade; fi
        ;;
    *)
        echo "unknown case $name"
        exit 2
        ;;
esac
finish
