#!/usr/bin/env bash
# What the panels repainted on the editor's ticks cost in the running standalone program: full
# screen on a virtual screen of the given size (2400x1400 shows the editor at scale 2, 1920x1080
# at 1.54), world playing (PLAY clicked, JACK's dummy driver as the sound card), under valgrind's
# callgrind for the given seconds. Prints, for the control rail's and the scale strip's paint,
# how many paints there were and the instructions per paint: a figure that does not depend on
# how busy the machine is (the program runs many times slower under valgrind, so fewer paints).
# Usage: bench/standalone_panels.sh [path/to/Gloamwood] [WIDTHxHEIGHT] [seconds]
# GLOAM_PANELS_KEEP=file keeps callgrind's file for a closer look (callgrind_annotate).
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/Gloamwood_artefacts/Release/Standalone/Gloamwood}"
screen="${2:-2400x1400}"
seconds="${3:-60}"

if [ -z "${GLOAM_PANELS_INNER:-}" ]; then
    export GLOAM_PANELS_INNER=1
    exec xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$exe" "$screen" "$seconds"
fi

source "$root/bench/standalone_run.sh"
JACK_PERIOD=1024 start_jack
export QX_GLOAMWOOD_NOGL=1

valgrind --tool=callgrind --callgrind-out-file="$scratch/cg.out" \
    --toggle-collect='ControlRail::paint(juce::Graphics&)' \
    --toggle-collect='core::ScaleSequencerStrip::paint(juce::Graphics&)' \
    "$exe" >"$scratch/out.log" 2>&1 &
pid=$!

width=${screen%x*} height=${screen#*x}
for _ in $(seq 1 600); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"GLOAMWOOD\".*${width}x${height}" && break
    sleep 0.1
done
sleep 10

# PLAY: its centre is at (80, 22) in design units, the editor scaled by min(W / 1200, H / 700).
read -r px py < <(awk -v w="$width" -v h="$height" 'BEGIN { s = w / 1200; if (h / 700 < s) s = h / 700; if (s < 1) s = 1; printf "%d %d\n", 80 * s, 22 * s }')
xdotool mousemove "$px" "$py" click 1
sleep 1
xdotool mousemove $((width - 5)) $((height - 5))
sleep "$seconds"

kill -INT "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
[ -n "${GLOAM_PANELS_KEEP:-}" ] && cp "$scratch/cg.out" "$GLOAM_PANELS_KEEP"

# Calls and inclusive instructions of each paint, read from callgrind's own file.
python3 - "$scratch/cg.out" "$screen" <<'PY'
import re, sys
names, calls, cost = {}, {}, {}
wanted = ("ControlRail::paint(juce::Graphics&)", "core::ScaleSequencerStrip::paint(juce::Graphics&)")
pending = None
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
    if m and m.group(2):
        names[m.group(1)] = m.group(2).strip()
    if line.startswith("cfn="):
        pending = names.get(m.group(1)) if m else None
    elif line.startswith("calls=") and pending in wanted:
        calls[pending] = calls.get(pending, 0) + int(line.split("=")[1].split()[0])
    elif pending in wanted and re.match(r"[+-]?\d", line):
        cost[pending] = cost.get(pending, 0) + int(line.split()[1])
        pending = None
for f in wanted:
    n = calls.get(f, 0)
    print("%s at %s: %d paints, %.1f M instructions per paint" % (f, sys.argv[2], n, cost.get(f, 0) / n / 1e6 if n else 0.0))
PY
