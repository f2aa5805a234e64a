#!/usr/bin/env bash
# Runs the real intro once on a headless Wayland compositor and ends it one
# way: wayland-case.sh CASE. sway (headless backend, pixman renderer, no input
# devices) runs as an unprivileged user, with a runtime folder of its own in
# this case's folder; the intro runs as that user too, to reach its socket.
# Screenshots come from grim, keys from a virtual keyboard of our own that
# stays on the seat (velmora-wayland-keys), window control from swaymsg.
# Checks the exit code, what the intro wrote to standard error, where the
# picture lies on the output (velmora-screen-check, as on X11), and that
# nothing of it is left: no module file in its own temporary folder, no
# process of its session. The helpers it shares with the X11 cases are in
# case-lib.sh, beside it.
#
# From the environment: VELMORA_INTRO, VELMORA_SCREEN_CHECK, VELMORA_RESOURCES
# as for intro-case.sh, and VELMORA_WAYLAND_KEYS (the keyboard); VELMORA_SHOTS,
# when set, keeps the screenshots; VELMORA_TIME_SCALE (1 unless told)
# stretches every wait.
#
# As root (as in CI) the cases make, or reuse, the system user
# velmora-wayland; sway refuses to run as root.
set -uo pipefail

name=${1:?usage: wayland-case.sh CASE}
source "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"
needed=(sway swaymsg grim setsid setpriv pgrep python3)
case "$name" in
    no_seat*) needed=(weston setsid setpriv pgrep) ;;
    xwayland) needed+=(Xwayland) ;;
    focus_lost) needed+=(weston-simple-shm) ;;
esac
need_tools "${needed[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wayland-$name-XXXXXX")
user=velmora-wayland
intro=
compositor=
keyboard=
other=

cleanup() {
    [ -n "$intro" ] && kill -9 -- "-$intro" 2>/dev/null
    [ -n "$other" ] && kill "$other" 2>/dev/null
    [ -n "$keyboard" ] && kill "$keyboard" 2>/dev/null
    # The compositor leads a session of its own, with its helpers (swaybg, XWayland) in it.
    if [ -n "$compositor" ]; then
        kill -- "-$compositor" 2>/dev/null && sleep 0.2
        kill -9 -- "-$compositor" 2>/dev/null
        wait "$compositor" 2>/dev/null
    fi
    keep_shots "wayland-$name"
    rm -rf "$work"
}
trap cleanup EXIT

# The user everything runs as: this one, or as root a system user of the
# cases' own, made by the first case that needs it (useradd fails while
# another case holds the account files: try again).
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    for _ in $(seq 50); do
        id "$user" >/dev/null 2>&1 && break
        useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
            2>/dev/null || sleep 0.2
    done
    id "$user" >/dev/null 2>&1 || { echo "could not make the user $user"; exit 2; }
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --)
    chmod 0711 "$work"
else
    user=$(id -un)
fi

# What that user needs: a runtime folder of mode 0700, a home, the
# intro's temporary folder, and a copy of the intro where it may run it.
runtime=$work/runtime
tmp=$work/tmp
mkdir -m 0700 "$runtime" && mkdir "$work/home" "$tmp"
chown "$user:" "$runtime" "$work/home" "$tmp"
cp "$VELMORA_INTRO" "$work/velmora" && cp "$VELMORA_WAYLAND_KEYS" "$work/keys" && chmod 0755 "$work/velmora" "$work/keys"

# The sanitizers' settings reach the intro; their suppressions file is
# copied where the user may read it, the leak checker's with those of the
# Wayland runs added.
sanitizer_settings=()
for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    value=${!variable:-}
    if [[ $value =~ suppressions=([^:]*) ]]; then
        cp "${BASH_REMATCH[1]}" "$work/$variable.supp" && chmod 0644 "$work/$variable.supp"
        [ "$variable" = LSAN_OPTIONS ] && cat "$(dirname "$0")/wayland-lsan.supp" >>"$work/$variable.supp"
        value=${value/${BASH_REMATCH[1]}/$work/$variable.supp}
    fi
    # Mesa's code keeps no frame pointers: only the slow unwinder reaches
    # the library frames the suppressions name. The intro allocates at
    # start-up only, so it costs little.
    [ "$variable" = ASAN_OPTIONS ] && [ -n "$value" ] && value+=:fast_unwind_on_malloc=0
    [ -n "$value" ] && sanitizer_settings+=("$variable=$value")
done

# Runs a command as the user, on the compositor (once it is up); in the
# background, with its process id in spawned.
user_environment() {
    environment=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$runtime"
                 ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY=$WAYLAND_DISPLAY} ${SWAYSOCK:+SWAYSOCK=$SWAYSOCK}
                 ${DISPLAY:+DISPLAY=$DISPLAY} "${sanitizer_settings[@]}")
}
on_compositor() { user_environment; "${as_user[@]}" "${environment[@]}" "$@"; }
spawn() {
    user_environment
    "${as_user[@]}" "${environment[@]}" "$@" >/dev/null 2>&1 &
    spawned=$!
}

# sway on an output of $1 (WIDTHxHEIGHT, 1280x1024 unless told) at $2 Hz
# (60), with XWayland when $3 is "xwayland"; black around windows, no bar.
start_sway() {
    cat >"$work/sway.conf" <<EOF
output HEADLESS-1 mode ${1:-1280x1024}@${2:-60}Hz bg #000000 solid_color
xwayland ${3:-disable}
default_border none
default_floating_border none
focus_on_window_activation focus
EOF
    chmod 0644 "$work/sway.conf"
    setsid "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$runtime" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
        sway -c "$work/sway.conf" >"$work/compositor.log" 2>&1 &
    compositor=$!
    set_deadline 30
    while before_deadline && kill -0 "$compositor" 2>/dev/null; do
        WAYLAND_DISPLAY=$(cd "$runtime" && ls wayland-? 2>/dev/null | head -1)
        SWAYSOCK=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -1)
        [ -n "$WAYLAND_DISPLAY" ] && [ -n "$SWAYSOCK" ] && on_compositor swaymsg -t get_outputs >/dev/null 2>&1 && break
        sleep 0.1
    done
    [ -n "$WAYLAND_DISPLAY" ] || { echo "sway did not start"; cat "$work/compositor.log"; exit 2; }
    # A keyboard on the seat from the start, as a real one is, typing what
    # this script writes into its pipe.
    mkfifo "$work/keys.pipe"
    exec 4<>"$work/keys.pipe"
    user_environment
    "${as_user[@]}" "${environment[@]}" "$work/keys" <&4 >"$work/keys.log" 2>&1 &
    keyboard=$!
    set_deadline 10
    while before_deadline && ! grep -q '^ready$' "$work/keys.log"; do sleep 0.05; done
    grep -q '^ready$' "$work/keys.log" || { echo "no keyboard"; cat "$work/keys.log"; exit 2; }
}

# weston's headless backend: an output, but no input seat at all.
start_weston() {
    setsid "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$runtime" \
        weston --backend=headless-backend.so --socket=wayland-velmora --idle-time=0 >"$work/compositor.log" 2>&1 &
    compositor=$!
    set_deadline 30
    while before_deadline && kill -0 "$compositor" 2>/dev/null && [ ! -S "$runtime/wayland-velmora" ]; do sleep 0.1; done
    [ -S "$runtime/wayland-velmora" ] || { echo "weston did not start"; cat "$work/compositor.log"; exit 2; }
    WAYLAND_DISPLAY=wayland-velmora
}

# Types one combination ("Escape", "alt+Return") and waits until the
# compositor has it.
key() {
    local sent
    sent=$(grep -c '^sent ' "$work/keys.log")
    echo "$1" >&4
    set_deadline 10
    while before_deadline && [ "$(grep -c '^sent ' "$work/keys.log")" -le "$sent" ]; do sleep 0.02; done
    [ "$(grep -c '^sent ' "$work/keys.log")" -gt "$sent" ] || fail "the keyboard did not send $1: $(cat "$work/keys.log")"
}
command_sway() { on_compositor swaymsg "$@" >/dev/null; }

# The intro as the leader of a session of its own, as the user, on the
# compositor; the video driver is SDL's choice unless the case names one.
launch() {
    setsid "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$runtime" \
        WAYLAND_DISPLAY="$WAYLAND_DISPLAY" ${DISPLAY:+DISPLAY=$DISPLAY} "${sanitizer_settings[@]}" \
        TMPDIR="$tmp" SDL_AUDIODRIVER=dummy "$@" \
        "$work/velmora" >"$work/stdout" 2>"$work/stderr" &
    intro=$!
}

# The intro's window, once sway shows it full screen and focused.
wait_window() {
    set_deadline 30
    while before_deadline; do
        on_compositor swaymsg -t get_tree >"$work/tree.json" 2>/dev/null
        python3 - "$work/tree.json" <<'EOF' && return
import json, sys
def nodes(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from nodes(c)
intro = [n for n in nodes(json.load(open(sys.argv[1]))) if n.get("name") == "Velmora"]
sys.exit(0 if intro and intro[0].get("focused") and intro[0].get("fullscreen_mode") == 1 else 1)
EOF
        sleep 0.1
    done
    fail "no focused full-screen window of the intro appeared"
    finish
}

# The intro's window as sway has it: "fullscreen_mode width height".
window_state() {
    on_compositor swaymsg -t get_tree | python3 -c '
import json, sys
def nodes(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from nodes(c)
for n in nodes(json.load(sys.stdin)):
    if n.get("name") == "Velmora":
        print(n["fullscreen_mode"], n["rect"]["width"], n["rect"]["height"])
        break'
}

wait_state() {
    local got=
    set_deadline 10
    while before_deadline; do
        got=$(window_state)
        [ "$got" = "$1" ] && return
        sleep 0.1
    done
    fail "the window is \"$got\" (full-screen mode, width, height), wanted \"$1\""
}

shot() { on_compositor grim -t png - >"$work/$1.png"; }
# The intro draws until it has gone.
showing() { kill -0 "$intro" 2>/dev/null; }

# The picture drawn on the CPU, without an OpenGL context whose software
# rasteriser would run threads of its own.
no_rasteriser_threads() {
    local threads
    threads=$(grep -l '^llvmpipe\|^softpipe' /proc/"$intro"/task/*/comm 2>/dev/null | wc -l)
    [ "$threads" -eq 0 ] || fail "$threads threads of a software rasteriser run in the intro"
}

# No display: one "Velmora: no display: ..." line holding $1, exit code 1.
expect_no_display() {
    stamp mark
    wait_exit 20
    expect_code 1
    grep -qE "^Velmora: no display: .*$1" "$work/stderr" || fail "no \"Velmora: no display: ...$1...\" line on standard error"
    [ "$(grep -cv '^$' "$work/stderr")" -eq 1 ] || fail "more on standard error than that line"
    echo "standard error: $(cat "$work/stderr")"
}

finish_checks() { :; }
failure_report() {
    echo "--- compositor"
    tail -20 "$work/compositor.log"
}

case "$name" in
    start_[0-9]*x[0-9]*)
        # The picture placed on the output as on X11, drawn on the CPU into
        # shared memory (the compositor offers no GPU buffers); then Escape.
        start_sway "${name#start_}"; launch; wait_window
        shot_picture first
        no_rasteriser_threads
        escape_with_fade
        ;;
    alt_enter)
        # Alt+Enter to a window (sway tiles it over the whole output, as it
        # has nothing beside it) and back to full screen, the typed lines kept.
        start_sway; launch; wait_window
        shot_picture before
        shot_typed before
        key alt+Return
        wait_state "0 1280 1024"
        sleep 0.5
        key alt+Return
        wait_state "1 1280 1024"
        sleep 0.5
        shot_picture after
        check kept "$work/before.png" "$work/after.png"
        escape_with_fade
        ;;
    focus_lost)
        # Another client takes the focus and the screen, and later gives them
        # back: back, the intro restores its surfaces and goes on with the
        # whole picture.
        start_sway; launch; wait_window
        shot_picture before
        spawn weston-simple-shm
        other=$spawned
        set_deadline 10
        while before_deadline && ! on_compositor swaymsg -t get_tree | grep -q '"name": "simple-shm"'; do sleep 0.1; done
        command_sway '[title="^simple-shm$"] focus, fullscreen enable'
        # The other client draws all the time: only the intro's absence is seen.
        sleep 1
        shot away
        "$VELMORA_SCREEN_CHECK" picture "$work/away.png" "$VELMORA_RESOURCES" >/dev/null &&
            fail "the intro's picture stayed on the screen with the other client in front"
        kill "$other"; wait "$other" 2>/dev/null; other=
        command_sway '[title="^Velmora$"] focus, fullscreen enable'
        wait_state "1 1280 1024"
        shot_picture back-1
        sleep 0.3
        shot back-2
        check moved "$work/back-1.png" "$work/back-2.png"
        escape_with_fade
        ;;
    compositor_killed)
        # The compositor dies under the intro: exit 1, nothing left.
        start_sway; launch; wait_window
        sleep 0.5
        stamp mark
        kill -KILL -- "-$compositor"; wait "$compositor" 2>/dev/null; compositor=
        wait_exit 20
        expect_code 1
        grep -qx 'Velmora: the connection to the Wayland compositor was lost' "$work/stderr" ||
            fail "no line on standard error says the compositor was lost"
        ;;
    sigterm)
        start_sway; launch; wait_window
        sleep 0.5
        stamp mark
        kill -TERM "$intro"
        wait_exit 20
        expect_code 0
        [ "$took" -lt $((2000 * scale)) ] || fail "ended $took ms after SIGTERM: slower than no fade"
        ;;
    xwayland)
        # With XWayland there, DISPLAY set: the intro takes X11, as SDL
        # would, and shows and ends there as on Wayland.
        start_sway 1280x1024 60 enable
        set_deadline 30
        # sway hands the X display it made to the programs it starts.
        command_sway "exec echo \$DISPLAY >$work/home/display"
        while before_deadline && [ -z "${DISPLAY:-}" ]; do
            DISPLAY=$(cat "$work/home/display" 2>/dev/null)
            sleep 0.1
        done
        [ -n "$DISPLAY" ] || { fail "XWayland did not start"; finish; }
        launch; wait_window
        on_compositor swaymsg -t get_tree | grep -q '"shell": "xwayland"' || fail "the intro's window is not an X11 one"
        # XWayland on a compositor without a GPU has no direct rendering either.
        shot_picture first
        no_rasteriser_threads
        escape_with_fade
        ;;
    no_seat | no_seat_named_driver)
        # A compositor without an input seat (weston's headless backend):
        # SDL's video start-up would die there. The intro says so and ends.
        start_weston
        # Without a variable naming one, SDL's X11 and KMS/DRM drivers are
        # tried too, and the line says what each lacks; named, Wayland alone.
        if [ "$name" = no_seat ]; then launch; else launch SDL_VIDEODRIVER=wayland; fi
        expect_no_display "the Wayland compositor offers no input seat"
        if [ "$name" = no_seat_named_driver ]; then
            grep -qx 'Velmora: no display: the Wayland compositor offers no input seat' "$work/stderr" ||
                fail "not that reason alone"
        fi
        ;;
    *)
        echo "unknown case $name"
        exit 2
        ;;
esac
finish
