#!/usr/bin/env bash
# The standalone program's full-screen keys, pressed as a user would (xdotool, no click first)
# under a virtual display without a window manager: the window opens full screen; F11, Ctrl+F
# and Ctrl+Shift+F each toggle it, Shift+F11 does not; they still work after the settings dialog
# or the audio and MIDI settings closed. The keys reach the program through its own
# input pump: nothing else hands it X events.
#   software: as the program chooses on this display (Mesa's llvmpipe renders OpenGL on the
#             processor, so the world view paints without it: no OpenGL window inside)
#   opengl:   OpenGL asked for by name (QX_GLOAMWOOD_FORCE_GL): its window sits inside
# Usage: keys.sh path/to/Gloamwood [software|opengl]
set -u
exe="$1"
mode="${2:-software}"

source "$(dirname "$0")/program.sh" "$@"
start_program

# The size of the program's window, e.g. 1280x1024 (empty while there is none).
size() {
    xwininfo -root -tree 2>/dev/null | sed -n 's/.*"GLOAMWOOD": ("GLOAMWOOD" "GLOAMWOOD")  *\([0-9]*x[0-9]*\)+.*/\1/p' | head -n 1
}

# Waits (up to $3 tenths of a second, 50 by default) for the window to be full screen (yes) or
# not (no).
expect_full() {
    local want="$1" what="$2"
    for _ in $(seq 1 "${3:-50}"); do
        local s; s=$(size)
        if [ "$want" = yes ] && [ "$s" = 1280x1024 ]; then return 0; fi
        if [ "$want" = no ] && [ -n "$s" ] && [ "$s" != 1280x1024 ]; then return 0; fi
        if ! kill -0 "$pid" 2>/dev/null; then echo "the program died: $what"; cat "$scratch/out.log"; exit 1; fi
        sleep 0.1
    done
    echo "FAIL: $what: window is $(size)"
    exit 1
}

# The windows inside the program's own (the OpenGL context's), as xwininfo lists them.
inner_windows() {
    xwininfo -root -tree 2>/dev/null | awk '/"GLOAMWOOD": \("GLOAMWOOD"/ { found = 1; next } found && /child/ { print $1; exit } found { exit }'
}

# The start itself may take long on a busy machine: that is not what is tested here.
expect_full yes "full screen on first show" 600

# Forced, the world view's OpenGL window sits inside the program's; on llvmpipe the view gives
# OpenGL up (and says so) and its window goes. (Up to 30 s: the first frame may be slow to come
# on a busy machine.)
for _ in $(seq 1 300); do
    inner=$(inner_windows)
    if [ "$mode" = opengl ] && [ -n "$inner" ]; then break; fi
    if [ "$mode" != opengl ] && grep -q "OpenGL renders on the processor" "$scratch/out.log" && [ -z "$inner" ]; then break; fi
    sleep 0.1
done
if [ "$mode" = opengl ] && [ -z "$inner" ]; then echo "FAIL: no OpenGL window inside the program's"; exit 1; fi
if [ "$mode" != opengl ] && [ -n "$inner" ]; then echo "FAIL: OpenGL stayed on llvmpipe"; cat "$scratch/out.log"; exit 1; fi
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

# Waits (up to 10 s) until a window of the program with this name is there (present) or not
# (absent).
expect_window() {
    for _ in $(seq 1 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q "\"$1\": (\"GLOAMWOOD\""; then
            [ "$2" = present ] && return 0
        elif [ "$2" = absent ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "FAIL: the window \"$1\" is not $2"; exit 1
}

# Waits (up to 10 s) until the keyboard focus rests on a window again, not on the screen's root
# (where a closed window leaves it when no window manager hands it on).
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
expect_focus_on_a_window() {
    for _ in $(seq 1 100); do
        local focus; focus=$(xdotool getwindowfocus 2>/dev/null)
        if [ -n "$focus" ] && [ "$focus" != "$((root))" ] && [ "$focus" -gt 1 ]; then return 0; fi
        sleep 0.1
    done
    echo "FAIL: $1: the keyboard focus stayed on no window"; exit 1
}

# After a dialog closes, the full-screen keys work again without a click. The settings dialog
# opens from the settings mark (design units (20, 22), under the title bar, scaled as on this
# screen); the audio and MIDI settings from the window's Options menu. Escape closes each.
xdotool mousemove 22 50 click 1
expect_window "Gloamwood Settings" present
xdotool key Escape
expect_window "Gloamwood Settings" absent
expect_focus_on_a_window "the settings dialog closed"
xdotool key F11
expect_full no "F11 after the settings dialog closed"
sleep 0.3
xdotool key F11
expect_full yes "F11 back to full screen"

xdotool mousemove 38 14 click 1
expect_window menu present
# A menu takes no release in its first 250 ms.
sleep 0.3
xdotool mousemove 60 26 click 1
expect_window "Audio/MIDI Settings" present
xdotool key Escape
expect_window "Audio/MIDI Settings" absent
expect_focus_on_a_window "the audio and MIDI settings closed"
xdotool key ctrl+f
expect_full no "Ctrl+F after the audio and MIDI settings closed"

echo "full-screen keys work without a click, also after a dialog closed ($mode)"
exit 0
