#!/usr/bin/env bash
# Starts the standalone program under a virtual display and checks that it stays up and shows
# its window, full screen: exactly the screen (a display without a window manager has no panels,
# so its user area is the whole screen), title bar and all, also on a screen smaller than the
# editor's usual minimum. Usage: smoke.sh path/to/Gloamwood [WIDTHxHEIGHT, default 1600x1000]
set -u
exe="$1"
screen="${2:-1600x1000}"

if [ -z "${GLOAM_SMOKE_INNER:-}" ]; then
    export GLOAM_SMOKE_INNER=1
    exec xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch"

"$exe" >"$scratch/out.log" 2>&1 &
pid=$!

found=0
for _ in $(seq 1 60); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the program exited early:"; cat "$scratch/out.log"; exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"GLOAMWOOD"'; then
        found=1; break
    fi
    sleep 0.5
done

if [ "$found" != 1 ]; then
    echo "no window named GLOAMWOOD appeared"; xwininfo -root -tree; kill "$pid"; exit 1
fi

# It must stay up, not just flash a window.
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program died after showing its window:"; cat "$scratch/out.log"; exit 1
fi

geometry=$(xwininfo -root -tree 2>/dev/null | sed -n 's/.*"GLOAMWOOD": ("GLOAMWOOD" "GLOAMWOOD")  *\([0-9]*x[0-9]*+[0-9]*+[0-9]*\).*/\1/p' | head -n 1)
if [ "$geometry" != "$screen+0+0" ]; then
    echo "the full-screen window is $geometry, not the screen's $screen+0+0"; kill "$pid"; exit 1
fi

kill "$pid"
wait "$pid" 2>/dev/null
echo "standalone program started and showed its window, full screen on a $screen screen"
exit 0
