#!/usr/bin/env bash
# Runs a command (usually gloamwood_tests with a filter of its screen suites) inside a virtual X
# display of its own, so screen tests run the same on a desktop, over ssh and in CI.
# Usage: on_screen.sh COMMAND [ARGS...]
set -u

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "on_screen.sh: xvfb-run is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi

exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
