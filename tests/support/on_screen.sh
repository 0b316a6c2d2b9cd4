#!/usr/bin/env bash
# Runs a command (usually gloamwood_tests with a filter of its screen suites) inside a virtual X
# display of its own, so screen tests run the same on a desktop, over ssh and in CI.
# Usage: on_screen.sh COMMAND [ARGS...]
#
# Xvfb picks a free display number itself (-displayfd), so several of these, other test runs
# and other virtual displays on the machine can start at the same moment without clashing.
set -u

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "on_screen.sh: Xvfb is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi

scratch=$(mktemp -d)
xvfb_pid=

cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!

for _ in $(seq 1 200); do
    [ -s "$scratch/display" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "on_screen.sh: Xvfb did not start:" >&2
        cat "$scratch/xvfb.log" >&2
        xvfb_pid=
        exit 1
    fi
    sleep 0.05
done

if [ ! -s "$scratch/display" ]; then
    echo "on_screen.sh: Xvfb gave no display within 10 s" >&2
    exit 1
fi

DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY

"$@"
exit $?
