#!/usr/bin/env bash
# What the running standalone program holds: its threads (by name) and its resident memory, full
# screen on a virtual screen with JACK's dummy driver as the sound card and the world playing
# (PLAY pressed), once the world view has settled. Each path in turn, round after round:
#   default  as a user starts it (on this display Mesa renders OpenGL on the processor, so the
#            world view paints in software)
#   nogl     OpenGL never asked for (QX_GLOAMWOOD_NOGL=1): the software path
#   gl       OpenGL forced (QX_GLOAMWOOD_FORCE_GL=1: llvmpipe), for comparison
# The figures are read from /proc every second over the last seconds of each run: threads at
# the end, resident memory (VmRSS, and its anonymous and file-backed parts) as the median of
# the samples. A figure to read, not a test.
#   GLOAM_SCREEN=WxH   the virtual screen, 1920x1080 by default
# Usage: bench/standalone_weight.sh [path/to/Gloamwood] [rounds] [paths...]
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/Gloamwood_artefacts/Release/Standalone/Gloamwood}"
rounds="${2:-2}"
shift $(( $# > 2 ? 2 : $# ))
paths=("$@")
[ ${#paths[@]} -eq 0 ] && paths=(default nogl)
export GLOAM_SCREEN="${GLOAM_SCREEN:-1920x1080}"

if [ -z "${GLOAM_WEIGHT_INNER:-}" ]; then
    export GLOAM_WEIGHT_INNER=1
    exec xvfb-run -a -s "-screen 0 ${GLOAM_SCREEN}x24" "$0" "$exe" "$rounds" "${paths[@]}"
fi

source "$root/bench/standalone_run.sh"

stop_run() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    pid= jack_pid=
}

field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }

# PLAY, in the full-screen window: the editor lies inside the window's frame (a 26-pixel title
# bar and a 1-pixel border) scaled by max(1, min(w / 1200, h / 700)); the button's centre is at
# (80, 22) in design units.
press_play() {
    local w=${GLOAM_SCREEN%x*} h=${GLOAM_SCREEN#*x}
    read -r x y < <(awk -v W="$w" -v H="$h" 'BEGIN { w = W - 2; h = H - 28; s = w / 1200; if (h / 700 < s) s = h / 700; if (s < 1) s = 1;
                                                     printf "%d %d\n", 1 + 80 * s, 27 + 22 * s }')
    xdotool mousemove "$x" "$y" click 1
    sleep 0.5
    xdotool mousemove "$((w - 10))" "$((h - 10))"
}

echo "screen $GLOAM_SCREEN, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $exe"
for round in $(seq 1 "$rounds"); do
    for path in "${paths[@]}"; do
        (
            unset QX_GLOAMWOOD_NOGL QX_GLOAMWOOD_FORCE_GL
            case "$path" in
                nogl) export QX_GLOAMWOOD_NOGL=1 ;;
                gl) export QX_GLOAMWOOD_FORCE_GL=1 ;;
            esac
            start_standalone "$exe"
            press_play
            sleep 5

            rss=() anon=() file=()
            for _ in $(seq 1 8); do
                rss+=("$(field VmRSS)") anon+=("$(field RssAnon)") file+=("$(field RssFile)")
                sleep 1
            done
            median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1024 }'; }
            names=$(cat /proc/"$pid"/task/*/comm | sort | uniq -c | sort -rn | awk '{ n = $1; $1 = ""; printf "%s%s x%d", sep, substr($0, 2), n; sep = ", " }')
            printf 'round %d %-8s threads %3d  resident %6.1f MB (anonymous %6.1f, files %6.1f)  [%s]\n' \
                "$round" "$path" "$(field Threads)" "$(median "${rss[@]}")" "$(median "${anon[@]}")" "$(median "${file[@]}")" "$names"
            grep -h "OpenGL" "$scratch/out.log" | head -n 1 | sed 's/^/    /'
            stop_run
        )
    done
done
exit 0
