#!/usr/bin/env bash
# Input latency of the running standalone program: real clicks and F11 presses sent through the
# X server (bench/input/InputLatencyProbe.cpp) to the full-screen program under a virtual display
# with JACK's dummy driver as the sound card, the world rendering. A figure to read, not a test.
#   GLOAM_LATENCY_PATH=software|opengl   the world view without OpenGL (QX_GLOAMWOOD_NOGL) or with
#                                        it forced on (QX_GLOAMWOOD_FORCE_GL); software by default
#   GLOAM_LATENCY_LOAD=1                 every core kept busy by a spinning shell loop meanwhile
#   GLOAM_SCREEN=WxH                     the virtual screen, 1280x1024 by default (1202x728 shows
#                                        the editor at its design size, 1200 x 700 at scale 1)
# Usage: bench/input_latency.sh [path/to/Gloamwood] [clicks] [keys]
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$root/build/Gloamwood_artefacts/Release/Standalone/Gloamwood}"
clicks="${2:-40}"
keys="${3:-40}"
probe="${GLOAM_LATENCY_PROBE:-$root/build/bench/gloamwood_input_probe}"

if [ -z "${GLOAM_LATENCY_INNER:-}" ]; then
    export GLOAM_LATENCY_INNER=1
    exec xvfb-run -a -s "-screen 0 ${GLOAM_SCREEN:-1280x1024}x24" "$0" "$exe" "$clicks" "$keys"
fi

source "$root/bench/standalone_run.sh"

export QX_TOUCH_TRACE="$scratch/trace.log"
case "${GLOAM_LATENCY_PATH:-software}" in
    opengl) export QX_GLOAMWOOD_FORCE_GL=1 ;;
    *) export QX_GLOAMWOOD_NOGL=1 ;;
esac
start_standalone "$exe"

[ "${GLOAM_LATENCY_LOAD:-0}" = 1 ] && load_every_core

echo "path ${GLOAM_LATENCY_PATH:-software}, load ${GLOAM_LATENCY_LOAD:-0} ($(nproc) cores), screen ${GLOAM_SCREEN:-1280x1024}, $exe"
"$probe" "$QX_TOUCH_TRACE" "$clicks" "$keys"
grep ' HB ' "$QX_TOUCH_TRACE" | tail -n 1
