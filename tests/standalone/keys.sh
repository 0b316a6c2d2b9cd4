#!/usr/bin/env bash
# The standalone program's full-screen keys, pressed as a user would (xdotool, no click first)
# under a virtual display without a window manager: the window opens full screen; F11, Ctrl+F
# and Ctrl+Shift+F each toggle it, Shift+F11 does not.
# Usage: keys.sh path/to/Gloamwood
set -u
exe="$1"

if [ -z "${GLOAM_KEYS_INNER:-}" ]; then
    export GLOAM_KEYS_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

scratch=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch"

"$exe" >"$scratch/out.log" 2>&1 &
pid=$!

# The size of the program's window, e.g. 1280x1024 (empty while there is none).
size() {
    xwininfo -root -tree 2>/dev/null | sed -n 's/.*"GLOAMWOOD": ("GLOAMWOOD" "GLOAMWOOD")  *\([0-9]*x[0-9]*\)+.*/\1/p' | head -n 1
}

# Waits up to 5 s for the window to be full screen (yes) or not (no).
expect_full() {
    local want="$1" what="$2"
    for _ in $(seq 1 50); do
        local s; s=$(size)
        if [ "$want" = yes ] && [ "$s" = 1280x1024 ]; then return 0; fi
        if [ "$want" = no ] && [ -n "$s" ] && [ "$s" != 1280x1024 ]; then return 0; fi
        if ! kill -0 "$pid" 2>/dev/null; then echo "the program died: $what"; cat "$scratch/out.log"; exit 1; fi
        sleep 0.1
    done
    echo "FAIL: $what: window is $(size)"
    exit 1
}

expect_full yes "full screen on first show"
sleep 0.5

xdotool key F11
expect_full no "F11 leaves full screen"
sleep 0.3

xdotool key ctrl+f
expect_full yes "Ctrl+F enters full screen"
sleep 0.3

xdotool key ctrl+shift+f
expect_full no "Ctrl+Shift+F leaves full screen"
sleep 0.3

xdotool key shift+F11
sleep 1
if [ "$(size)" = 1280x1024 ]; then echo "FAIL: Shift+F11 toggled full screen"; exit 1; fi

xdotool key F11
expect_full yes "F11 enters full screen again"

echo "full-screen keys work without a click"
exit 0
