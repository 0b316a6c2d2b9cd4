#!/usr/bin/env bash
# The whole standalone program on a screen of a given size (it opens full screen there), the world
# playing: the process's CPU use (% of one core) and the world view's own paint statistics
# (QX_GLOAMWOOD_PAINTSTATS: frames per second, ms per paint and its sections), in software
# (QX_GLOAMWOOD_NOGL=1) or with OpenGL (QX_GLOAMWOOD_FORCE_GL=1; under Xvfb that is Mesa's
# llvmpipe). Each run has a virtual display of its own and JACK's dummy driver as the sound card.
# Several programs are run in turn, round after round, so that on a busy machine each before and
# after is measured in the same minutes. A figure to read, not a test.
#
# Usage: bench/standalone_view.sh [-s WIDTHxHEIGHT] [-m sw|gl] [-t seconds] [-r rounds] PROGRAM...
#   (default: the screen 1920x1080, software, 20 s, one round, build/'s standalone program)
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
screen=1920x1080 mode=sw seconds=20 rounds=1
while getopts "s:m:t:r:" opt; do
    case "$opt" in
        s) screen=$OPTARG ;;
        m) mode=$OPTARG ;;
        t) seconds=$OPTARG ;;
        r) rounds=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] && set -- "$root/build/Gloamwood_artefacts/Release/Standalone/Gloamwood"
sw=${screen%x*} sh=${screen#*x}

one_run() {
    local exe=$1 scratch xvfb_pid= jack_pid= pid= display
    scratch=$(mktemp -d)
    : >"$scratch/display"
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
    display=":$(head -n1 "$scratch/display")"

    jackd -n "gloamview$$" -d dummy -r 48000 -p 256 >"$scratch/jack.log" 2>&1 &
    jack_pid=$!
    sleep 1

    local env=(DISPLAY="$display" XDG_CONFIG_HOME="$scratch" HOME="$scratch" JACK_NO_AUDIO_RESERVATION=1
               JACK_DEFAULT_SERVER="gloamview$$" QX_GLOAMWOOD_PAINTSTATS="$scratch/stats.txt")
    if [ "$mode" = gl ]; then env+=(QX_GLOAMWOOD_FORCE_GL=1); else env+=(QX_GLOAMWOOD_NOGL=1); fi
    env "${env[@]}" "$exe" >"$scratch/out.log" 2>&1 &
    pid=$!

    for _ in $(seq 1 150); do
        DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q "\"GLOAMWOOD\".*${sw}x${sh}" && break
        sleep 0.1
    done
    sleep 3

    # PLAY: the full-screen editor lies under the 26-pixel title bar inside a 1-pixel border,
    # scaled by min((W - 2) / 1200, (H - 28) / 700); the button's centre is at (80, 22) in design units.
    local s x y
    s=$(awk -v w="$sw" -v h="$sh" 'BEGIN { a = (w - 2) / 1200; b = (h - 28) / 700; s = a < b ? a : b; print (s < 1 ? 1 : s) }')
    x=$(awk -v s="$s" 'BEGIN { printf "%d", 1 + 80 * s }')
    y=$(awk -v s="$s" 'BEGIN { printf "%d", 27 + 22 * s }')
    DISPLAY=$display xdotool mousemove "$x" "$y" click 1
    sleep 0.5
    DISPLAY=$display xdotool mousemove $((sw - 10)) $((sh - 10))
    sleep 3

    local hz before after lines_before
    hz=$(getconf CLK_TCK)
    lines_before=$(wc -l <"$scratch/stats.txt" 2>/dev/null || echo 0)
    before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    sleep "$seconds"
    after=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")

    local cpu
    cpu=$(awk -v a="$before" -v b="$after" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.0f", 100 * (b - a) / hz / s }')
    # The statistics lines written while the CPU was measured: medians of their fps and means.
    tail -n +"$((lines_before + 1))" "$scratch/stats.txt" 2>/dev/null | tr -d '\r' | awk -v cpu="$cpu" -v exe="$exe" -v mode="$mode" -v scr="$screen" -v s="$s" '
        function median(a, n,   i, j, t) { for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; --j) a[j + 1] = a[j]; a[j + 1] = t } return n ? (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) : 0 }
        { ++n; fps[n] = $4; paint[n] = $8; worst = $8 > worst ? $8 : worst
          k = 0; for (i = 1; i <= NF; ++i) if ($i == "|") k = i
          for (i = k + 1; i + 1 <= NF; i += 2) { name[i] = $i; sec[i, n] = $(i + 1) } last = NF }
        END {
          printf "%s  %s %s (scale %.3f): cpu %s%%  fps %.1f  paint %.2f ms (median of %d means of 60, largest mean %.2f)\n", exe, scr, mode, s, cpu, median(fps, n), median(paint, n), n, worst
          printf "   sections:"
          for (i = k + 1; i + 1 <= last; i += 2) { for (m = 1; m <= n; ++m) v[m] = sec[i, m]; printf " %s %.1f", name[i], median(v, n) }
          printf "\n" }'

    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}

for _ in $(seq 1 "$rounds"); do
    for exe in "$@"; do
        one_run "$exe"
    done
done
