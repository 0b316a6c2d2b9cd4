#!/usr/bin/env bash
# How soon the running standalone program shows what a press asked for, the first time after it
# started and later (bench/input/FirstReactionProbe.cpp): PLAY until its new caption shows, and
# F11 leaving and returning to full screen until the window's new size and its first full
# picture. Full screen on a virtual screen with JACK's dummy driver as the sound card, the world
# rendering; a fresh program each round. A figure to read, not a test.
#   GLOAM_REACTION_PATH=default|software|opengl  as a user starts it (default), without OpenGL
#                                                (QX_GLOAMWOOD_NOGL) or with it forced on
#   GLOAM_REACTION_LOAD=1                        every core kept busy by a spinning shell loop
#   GLOAM_SCREEN=WxH                             the virtual screen, 1280x1024 by default
# Usage: bench/first_reactions.sh [path/to/Gloamwood] [rounds] [presses] [f11_pairs]
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/Gloamwood_artefacts/Release/Standalone/Gloamwood}"
rounds="${2:-3}"
presses="${3:-4}"
pairs="${4:-3}"
probe="${GLOAM_REACTION_PROBE:-$root/build/bench/gloamwood_first_reaction_probe}"

if [ -z "${GLOAM_REACTION_INNER:-}" ]; then
    export GLOAM_REACTION_INNER=1
    exec xvfb-run -a -s "-screen 0 ${GLOAM_SCREEN:-1280x1024}x24" "$0" "$exe" "$rounds" "$presses" "$pairs"
fi

source "$root/bench/standalone_run.sh"

case "${GLOAM_REACTION_PATH:-default}" in
    opengl) export QX_GLOAMWOOD_FORCE_GL=1 ;;
    software) export QX_GLOAMWOOD_NOGL=1 ;;
esac
[ "${GLOAM_REACTION_LOAD:-0}" = 1 ] && load_every_core

echo "path ${GLOAM_REACTION_PATH:-default}, load ${GLOAM_REACTION_LOAD:-0} ($(nproc) cores), screen ${GLOAM_SCREEN:-1280x1024}, $exe"
for round in $(seq 1 "$rounds"); do
    echo "round $round"
    start_standalone "$exe"
    "$probe" "$presses" "$pairs" | sed 's/^/  /'
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null
    pid= jack_pid=
done
