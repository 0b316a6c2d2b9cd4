#!/usr/bin/env bash
# Starts the standalone program under a virtual display and checks that it stays up and shows
# one window, full screen from its first frame: exactly the screen (a display without a window
# manager has no panels, so its user area is the whole screen), title bar and all, also on a
# screen smaller than the editor's usual minimum. Usage: smoke.sh path/to/Gloamwood [WIDTHxHEIGHT, default 1600x1000]
set -u
exe="$1"
screen="${2:-1600x1000}"

if [ -z "${GLOAM_SMOKE_INNER:-}" ]; then
    export GLOAM_SMOKE_INNER=1
    exec xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$@"
fi

scratch=$(mktemp -d)
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch"

# Every window that comes and goes on the screen, from before the program starts (xev on the
# root window's substructure: creation, size, mapping, unmapping, destruction).
# It listens once it hears a property of the root window change (a busy machine may take some
# seconds to start it).
xev -root -event substructure -event property >"$scratch/windows.log" 2>&1 &
watcher=$!
listening=0 until=$((SECONDS + 40))
while [ "$SECONDS" -lt "$until" ]; do
    xprop -root -f GLOAM_SMOKE 8s -set GLOAM_SMOKE listening
    if grep -q "PropertyNotify" "$scratch/windows.log" 2>/dev/null; then listening=1; break; fi
    sleep 0.1
done
if [ "$listening" != 1 ]; then
    echo "xev did not start listening to the screen's windows"; exit 1
fi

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

# One window from its first appearance on, full screen from its first frame: each window the
# program mapped, with its size and place when it was mapped (a window shown at another size
# first, or replaced by a new one, would flash and jump, and anything following it would lose it).
mapped=$(awk 'BEGIN { RS = "" } { gsub (/\n/, " "); print }' "$scratch/windows.log" | sed -nE \
    -e 's/^(CreateNotify|ConfigureNotify) event.* window (0x[0-9a-f]+), \((-?[0-9]+),(-?[0-9]+)\), width ([0-9]+), height ([0-9]+).*/\1 \2 \5x\6+\3+\4/p' \
    -e 's/^(MapNotify) event.* window (0x[0-9a-f]+), override NO.*/\1 \2/p' \
    -e 's/^(UnmapNotify|DestroyNotify) event.* window (0x[0-9a-f]+).*/\1 \2/p' |
    awk '$1 != "MapNotify" && $1 != "UnmapNotify" && $1 != "DestroyNotify" { size[$2] = $3 }
         $1 == "MapNotify" && ! ($2 in shown) { shown[$2] = size[$2]; order[++n] = $2 }
         ($1 == "UnmapNotify" || $1 == "DestroyNotify") && ($2 in shown) { gone[$2] = 1 }
         END { for (i = 1; i <= n; ++i) print order[i], shown[order[i]], (order[i] in gone) ? "gone" : "up" }')
if [ "$(echo "$mapped" | grep -c .)" != 1 ] || [ "$(echo "$mapped" | awk '{ print $2, $3 }')" != "$screen+0+0 up" ]; then
    echo "the program's windows as mapped (id, size at its first mapping, whether it went):"
    echo "$mapped"
    echo "expected one window, $screen+0+0 from its first mapping on"; kill "$pid"; exit 1
fi

kill "$pid"
wait "$pid" 2>/dev/null
echo "standalone program started and showed one window, full screen from its first frame on a $screen screen"
exit 0
