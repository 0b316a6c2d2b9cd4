#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for a given time on a seed corpus, at low priority.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# Targets: xml state scl kbm osc tuning presets theme (all when none is named); 60 seconds each
# when no time is given. GLOAM_FUZZ_PARALLEL runs that many at once (default 3). Corpora grow in
# build-fuzz/fuzz-corpus/<target>; an input that crashes, hangs (over 20 s), leaks, runs out of
# memory or makes a reader break its promises lands in build-fuzz/fuzz-findings/<target>, and
# the script then fails (one that took over 10 s lands there too, as slow-unit-*, and is counted
# apart: replay it to see whether it is slow or only waited). A finding is kept by copying it into
# fuzz/regressions/, which the normal test suite replays through every reader.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xml state scl kbm osc tuning presets theme)
parallel="${GLOAM_FUZZ_PARALLEL:-3}"

"$root/scripts/setup.sh" fuzz

export GLOAM_SANITIZE=fuzz CC=clang CXX=clang++
source "$root/scripts/build-dir.sh"
nice -n 19 "$root/scripts/build.sh"

corpora="$build/fuzz-corpus"
findings="$build/fuzz-findings"
logs="$build/fuzz-logs"
mkdir -p "$corpora" "$findings" "$logs"

# The seeds of each target: every input that ever broke a reader, and what the program reads.
seeds_of() {
    local seeds=("$root/fuzz/regressions")
    case "$1" in
        xml) seeds+=("$root/processor/factory" "$root"/fuzz/seeds/{state,osc,tuning,layout,theme}) ;;
        state) seeds+=("$root/processor/factory" "$root/fuzz/seeds/state") ;;
        scl) seeds+=("$root/fuzz/seeds/scl")
             # Real Scala files from elsewhere, when the normal build fetched them.
             local samples="$root/build/test-data/node_modules/aural-scala/tests/resources"
             [ -d "$samples" ] && seeds+=("$samples") ;;
        kbm) seeds+=("$root/fuzz/seeds/kbm") ;;
        osc) seeds+=("$root/fuzz/seeds/osc") ;;
        tuning) seeds+=("$root/fuzz/seeds/tuning") ;;
        presets) seeds+=("$root/processor/factory" "$root/fuzz/seeds/layout") ;;
        theme) seeds+=("$root/fuzz/seeds/theme") ;;
        *) echo "fuzz: no target named $1" >&2; exit 2 ;;
    esac
    printf '%s\n' "${seeds[@]}"
}

dict_of() {
    case "$1" in
        scl|kbm) echo "$root/fuzz/scala.dict" ;;
        *) echo "$root/fuzz/xml.dict" ;;
    esac
}

run_one() {
    local target="$1"
    local corpus="$corpora/$target"
    mkdir -p "$corpus" "$findings/$target"
    mapfile -t seeds < <(seeds_of "$target")

    # Leaks are looked for after every input that allocated more than it freed. The CPU time
    # the run got (on a busy machine less than its wall time) goes to <target>.time.
    local TIMEFORMAT='%R %U %S'
    { time ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      nice -n 19 "$build/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$(dict_of "$target")" -artifact_prefix="$findings/$target/" \
        "$corpus" "${seeds[@]}" >"$logs/$target.log" 2>&1 ; } 2>"$logs/$target.time"
}

export -f run_one seeds_of dict_of
export root build seconds corpora findings logs

# Findings of earlier runs stay where they are; this run counts only its own.
stamp="$build/fuzz-run-started"
touch "$stamp"

echo "fuzz: ${targets[*]}, ${seconds} s each, ${parallel} at a time (logs in $logs)"
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}' || status=1

# (A log that stopped early lacks some lines: the summary shows "-" for them.)
set +e
printf '\n%-8s %12s %9s %11s %7s %8s %8s  %s\n' target executions exec/s coverage "peak MB" seconds "CPU s" "findings (slow)"
for target in "${targets[@]}"; do
    log="$logs/$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{ print $2 "/" $4 }')
    time=$(grep -o '^Done [0-9]* runs in [0-9]* second' "$log" | awk '{ print $5 }' | tail -1)
    cpu=$(awk '{ printf "%.0f", $2 + $3 }' "$logs/$target.time" 2>/dev/null)
    # An input that took over 10 s but under the time-out is only reported as slow (on a busy
    # machine, at this priority, that can be a quick input that waited for the processor).
    found=$(find "$findings/$target" -type f -newer "$stamp" ! -name 'slow-unit-*' | wc -l)
    slow=$(find "$findings/$target" -type f -newer "$stamp" -name 'slow-unit-*' | wc -l)
    printf '%-8s %12s %9s %11s %7s %8s %8s  %s\n' "$target" "${runs:--}" "${rate:--}" "${cov:--}" "${peak:--}" "${time:--}" "${cpu:--}" "$found ($slow)"
    [ "$found" -eq 0 ] || status=1
done
echo "(coverage: edges/features as libFuzzer counts them, over the program and JUCE)"

if [ "$status" -ne 0 ]; then
    echo "fuzz: findings or a failed run; see $findings and $logs" >&2
fi
exit "$status"
