#!/usr/bin/env bash
# Starts the standalone program with its per-user files replaced by things that are not ordinary
# files: FIFOs (an open for reading waits for a writer that never comes), links to /dev/zero
# (endless) and a huge sparse file. The window must show within the time a plain start gets (at
# most twice it and a second), each such file must be logged as not used, and each must be left
# where it was (the preset layout, which the program rewrites at start-up, is kept beside as
# "_layout.xml.unreadable").
# Usage: hostile_files.sh path/to/Gloamwood
set -u
exe="$1"

if [ -z "${GLOAM_HOSTILE_INNER:-}" ]; then
    export GLOAM_HOSTILE_INNER=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

scratch=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT

# Starts the program; `shown` becomes the seconds until a window named GLOAMWOOD showed (at
# most 30), or "none", or "exited".
start_and_time() {
    local log="$1"
    local started
    started=$(date +%s.%N)
    "$exe" >"$log" 2>&1 &
    pid=$!
    shown=none

    for _ in $(seq 1 300); do
        if ! kill -0 "$pid" 2>/dev/null; then
            shown=exited; pid=; return
        fi
        if xwininfo -root -tree 2>/dev/null | grep -q '"GLOAMWOOD"'; then
            shown=$(echo "$(date +%s.%N) - $started" | bc); return
        fi
        sleep 0.1
    done
}

stop() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=

    # The next start must not find this one's window.
    for _ in $(seq 1 50); do
        xwininfo -root -tree 2>/dev/null | grep -q '"GLOAMWOOD"' || return
        sleep 0.1
    done
}

# A start with no per-user files at all, for comparison.
export HOME="$scratch/plain" XDG_CONFIG_HOME="$scratch/plain/config"
mkdir -p "$XDG_CONFIG_HOME"
start_and_time "$scratch/plain.log"
plain=$shown
stop

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config"
product="$XDG_CONFIG_HOME/Gloamwood"
presets="$product/Presets"
tunings="$XDG_CONFIG_HOME/Larkspindle/tunings"
mkdir -p "$HOME/.config" "$presets" "$tunings"

mkfifo "$HOME/.config/GLOAMWOOD.settings"        # the standalone's own settings (JUCE's place)
mkfifo "$product/theme.xml"
ln -s /dev/zero "$product/osc.xml"
mkfifo "$presets/Init.xml"
ln -s /dev/zero "$presets/Zero.xml"
truncate -s 200M "$presets/Huge.xml"
mkfifo "$presets/_layout.xml"
mkfifo "$tunings/a.tuning.xml"
ln -s /dev/zero "$tunings/b.tuning.xml"

# A user tuning selected at start-up makes the tuning library read its folder then.
export QX_TUNING_SYSTEM=11

start_and_time "$scratch/hostile.log"
hostile=$shown
sleep 2
alive=0
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive=1
stop

echo "window after ${plain} s with no files, ${hostile} s with the hostile files"
status=0

if [ "$plain" = none ] || [ "$plain" = exited ]; then
    echo "the plain start showed no window"; cat "$scratch/plain.log"; exit 1
fi
if [ "$hostile" = none ] || [ "$hostile" = exited ] || [ "$alive" != 1 ]; then
    echo "with the hostile files the program showed no window or did not stay up ($hostile):"
    cat "$scratch/hostile.log"; exit 1
fi

# Reading what is not an ordinary file must cost the start nothing a user would notice: at most
# twice the plain start and a second. A machine that slowed down meanwhile gets a second plain
# start to compare with.
slower_than_plain() { [ "$(echo "$hostile > 2 * $1 + 1" | bc)" = 1 ]; }
if slower_than_plain "$plain"; then
    hostile_home=$HOME hostile_config=$XDG_CONFIG_HOME
    export HOME="$scratch/plain" XDG_CONFIG_HOME="$scratch/plain/config"
    start_and_time "$scratch/plain2.log"
    stop
    export HOME="$hostile_home" XDG_CONFIG_HOME="$hostile_config"
    if [ "$plain" != none ] && [ "$shown" != none ] && [ "$shown" != exited ] && [ "$(echo "$shown > $plain" | bc)" = 1 ]; then
        plain=$shown
    fi
    if slower_than_plain "$plain"; then
        echo "with the hostile files the window came after ${hostile} s, against ${plain} s for a plain start"; status=1
    fi
fi

expect() {  # test, path, what
    if ! test "$1" "$2"; then echo "not left as it was: $2 ($3)"; status=1; fi
}
expect -p "$HOME/.config/GLOAMWOOD.settings" FIFO
expect -p "$product/theme.xml" FIFO
expect -L "$product/osc.xml" link
expect -p "$presets/Init.xml" FIFO
expect -L "$presets/Zero.xml" link
expect -p "$presets/_layout.xml.unreadable" "FIFO, kept beside"
expect -p "$tunings/a.tuning.xml" FIFO
expect -L "$tunings/b.tuning.xml" link
[ "$(stat -c %s "$presets/Huge.xml")" = 209715200 ] || { echo "Huge.xml changed"; status=1; }

for name in GLOAMWOOD.settings theme.xml osc.xml Init.xml Zero.xml Huge.xml _layout.xml a.tuning.xml b.tuning.xml; do
    if ! grep -q "$name" "$scratch/hostile.log"; then
        echo "nothing was logged about $name"; status=1
    fi
done

if [ "$status" != 0 ]; then
    echo "--- the program's log:"; cat "$scratch/hostile.log"
fi
exit "$status"
