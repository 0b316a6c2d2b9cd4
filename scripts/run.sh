#!/usr/bin/env bash
# Sets up, builds and starts the standalone program. Without a display it runs under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${GLOAM_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target Gloamwood_Standalone

exe="$build/Gloamwood_artefacts/Release/Standalone/Gloamwood"
if [ -z "${DISPLAY:-}" ]; then
    echo "run: no display; starting the program under Xvfb (display :99)"
    exec xvfb-run -n 99 -s "-screen 0 1600x1000x24" "$exe"
fi
exec "$exe"
