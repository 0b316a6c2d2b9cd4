#!/usr/bin/env bash
# The standalone program's CPU use: 30 s with the world stopped, then 30 s playing (PLAY clicked),
# under a virtual display with JACK's dummy driver as the sound card. A figure to read, not a
# test; GLOAM_CPU_SHOT=file.png keeps a screenshot taken after the click.
# Usage: bench/standalone_cpu.sh [path/to/Gloamwood] [seconds]
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/Gloamwood_artefacts/Release/Standalone/Gloamwood}"
seconds="${2:-30}"

if [ -z "${GLOAM_CPU_INNER:-}" ]; then
    export GLOAM_CPU_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$exe" "$seconds"
fi

source "$root/bench/standalone_run.sh"
start_standalone "$exe"

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)

measure() {
    local before after
    before=$(ticks)
    sleep "$seconds"
    after=$(ticks)
    awk -v a="$before" -v b="$after" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / s }'
}

if ! jack_lsp -s "gloam$$" 2>/dev/null | grep -q '^GLOAMWOOD:'; then
    echo "note: the program has no JACK ports, so no audio runs (is jackd2 installed?)"
fi
stopped=$(measure)

# PLAY, in the full-screen window: the editor sits under the 26-pixel title bar and is scaled
# by min(1278 / 1200, 996 / 700); the button's centre is at (80, 22) in design units.
xdotool mousemove 86 50 click 1
sleep 2
xdotool mousemove 1270 1010
[ -n "${GLOAM_CPU_SHOT:-}" ] && import -window root "$GLOAM_CPU_SHOT"
playing=$(measure)

echo "standalone CPU, % of one core over ${seconds} s: stopped ${stopped}, playing ${playing}"
echo "(the world renders in both: stopped only silences it)"
exit 0
