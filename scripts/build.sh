#!/usr/bin/env bash
# Configures and builds everything (plug-in, standalone program, tests, benchmarks) into build/.
# With GLOAM_SANITIZE=address (ASan and UBSan) or GLOAM_SANITIZE=thread (TSan) it builds the unit
# tests alone, instrumented, into build-asan/ or build-tsan/; with GLOAM_SANITIZE=fuzz (clang:
# CC=clang CXX=clang++, as scripts/fuzz.sh sets them) the fuzz targets, into build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-dir.sh"

export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$root"

jobs="${GLOAM_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLOAM_SANITIZE="${GLOAM_SANITIZE:-}"

if [ "${GLOAM_SANITIZE:-}" = fuzz ] && [ $# -eq 0 ]; then
    set -- --target gloamwood_fuzzers
elif [ -n "${GLOAM_SANITIZE:-}" ] && [ $# -eq 0 ]; then
    set -- --target gloamwood_tests
fi
cmake --build "$build" --parallel "$jobs" "$@"
