#!/usr/bin/env bash
# Sets up, builds and runs every test. Exits non-zero when any test fails.
# GLOAM_SANITIZE=address or thread runs the unit tests under the sanitizers instead (see README).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-dir.sh"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

cd "$build"
ctest --output-on-failure --parallel "${GLOAM_JOBS:-$(nproc)}" "$@"
