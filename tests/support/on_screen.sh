#!/usr/bin/env bash
# Runs a command (usually gloamwood_tests with a filter of its screen suites) inside a virtual X
# display of its own, so screen tests run the same on a desktop, over ssh and in CI.
# Usage: on_screen.sh COMMAND [ARGS...]
#
# Xvfb is started on a random display number from 100 up and tried again on another when that one
# is taken, so several of these, other test runs and other virtual displays on the machine can
# start at the same moment without clashing.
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

# Starts Xvfb on display $1; succeeds once it is ready, fails when it exits first (the number is
# taken) or gives no sign within 10 s.
start_xvfb() {
    : >"$scratch/display"
    Xvfb ":$1" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
    xvfb_pid=$!

    for _ in $(seq 1 200); do
        [ -s "$scratch/display" ] && return 0
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            wait "$xvfb_pid" 2>/dev/null
            xvfb_pid=
            return 1
        fi
        sleep 0.05
    done

    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    return 1
}

# A number well away from 0: JUCE falls back to ":0.0" when DISPLAY is unset, so tests that run
# without a display at the same time would otherwise reach this server and lose their
# connection when it goes away.
started=
for _ in $(seq 1 30); do
    if start_xvfb $((100 + RANDOM % 900)); then started=1; break; fi
done

if [ -z "$started" ]; then
    echo "on_screen.sh: Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi

DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY

"$@"
exit $?
