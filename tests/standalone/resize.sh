#!/usr/bin/env bash
# The standalone program resized from outside (as a window manager or `xdotool windowsize` does),
# under a virtual display without a window manager: the editor is laid out again for the new
# size. Seen through the program's pointer trace: a real click where only the new layout puts
# the world view reaches the world view. (The click alone cannot tell a resize handled late: it
# wakes the program, which then handles the waiting resize before it. With OpenGL forced, the
# world view's own window inside the program's must also take its new size before any click.)
# Usage: resize.sh path/to/Gloamwood [software|opengl]
set -u
exe="$1"
mode="${2:-software}"

source "$(dirname "$0")/program.sh" "$@"
export QX_TOUCH_TRACE="$scratch/trace.log"
start_program

# The program's window: its id and its size as the X server has them.
window() { xwininfo -root -tree 2>/dev/null | awk '/"GLOAMWOOD": \("GLOAMWOOD"/ { print $1, $5; exit }'; }

# Waits (up to $3 tenths of a second, 100 by default) until the window's size (and position) on
# the server matches.
expect_geometry() {
    local pattern="$1" what="$2"
    for _ in $(seq 1 "${3:-100}"); do
        if window | grep -q " $pattern"; then return 0; fi
        if ! kill -0 "$pid" 2>/dev/null; then echo "the program died: $what"; cat "$scratch/out.log"; exit 1; fi
        sleep 0.1
    done
    echo "FAIL: $what: the window is $(window)"
    exit 1
}

# With OpenGL, waits up to 10 s until the world view's window inside the program's has this size.
expect_view_size() {
    [ "$mode" = opengl ] || return 0
    local size="$1" what="$2"
    for _ in $(seq 1 100); do
        if xwininfo -root -tree 2>/dev/null | awk '/"GLOAMWOOD": \("GLOAMWOOD"/ { found = 1; next } found && /child/ { next } found { print $6; exit }' | grep -q "^$size+"; then return 0; fi
        sleep 0.1
    done
    echo "FAIL: $what"; xwininfo -root -tree | grep -A3 '"GLOAMWOOD"'
    exit 1
}

# Waits up to 10 s for a pointer-press line of the trace naming this component, after line $2.
expect_press_on() {
    local component="$1" after="$2" what="$3"
    for _ in $(seq 1 100); do
        if tail -n +"$((after + 1))" "$scratch/trace.log" | grep -q " L1 down src=0 mouse at .* -> $component\$"; then return 0; fi
        sleep 0.1
    done
    echo "FAIL: $what"; tail -n +"$((after + 1))" "$scratch/trace.log"
    exit 1
}

# The start itself may take long on a busy machine: that is not what is tested here.
expect_geometry "1280x1024+0+0" "full screen on first show" 600
xdotool key F11
expect_geometry "968x634" "F11 leaves full screen for the opening size (960 x 600 in its frame)"
id=$(window | cut -d' ' -f1)

# Resizes the window from outside to $1 x $2, waits for the server to have it (and, with OpenGL,
# for the world view's window to be $3), then clicks at ($4, $5) in the window and expects the
# world view to get the press.
resize_and_click() {
    xdotool windowsize "$id" "$1" "$2"
    expect_geometry "$1x$2" "the window takes the size $1 x $2"
    expect_view_size "$3" "the world view's OpenGL window did not follow the resize to $1 x $2"
    local lines; lines=$(wc -l <"$scratch/trace.log")
    xdotool mousemove --window "$id" "$4" "$5" click 1
    expect_press_on WorldCanvas "$lines" "a click at ($4, $5) of the window resized to $1 x $2 does not reach the world view: the editor kept its old layout"
}

# The window's frame is 4 pixels wide with a 26-pixel title bar: the editor's top left is at
# (4, 30) in it. 1200 x 900 from outside: the editor is 1192 x 866 at scale 1, its rail 358 wide,
# the world view from x 358 to 1192 and y 44 to 774. At the opening width (960) the editor did
# not reach x 1100 at all.
resize_and_click 1200 900 834x730 1104 530

# Smaller than the opening size, 800 x 560: the editor is 792 x 526, its rail 260 wide, so x 300
# is now the world view where the 1192-wide layout had its rail.
resize_and_click 800 560 532x390 304 330

echo "the editor is laid out again when the window is resized from outside ($mode)"
exit 0
