#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, starting from its committed seed
# corpus (every seed runs first, so old findings stay fixed). Any crash, leak,
# timeout or failed check fails the run.
#   fuzz/run_smoke.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGETS_AT_ONCE]
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-30}
parallel=${3:-2}
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$build/smoke
targets="load_buffer load_raw load_tiled info round_trip tiff_differential pdf_reader ccitt_filter"

rm -rf "$work"
mkdir -p "$work"

run_one() {
    local target=$1 dir=$work/$1
    mkdir -p "$dir/new" "$dir/artifacts"
    # New inputs go to a scratch folder; the committed seeds are only read.
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
        "$dir/new" "$source_dir/corpus/$target" >"$dir/log" 2>&1; then
        echo ok >"$dir/status"
    else
        echo failed >"$dir/status"
        return
    fi
    # The seeds and what the run found, again on the build as it ships: the
    # time limit of every call is checked there without instrumentation.
    if "$build/fuzz/fuzz_${target}_replay" "$source_dir/corpus/$target" "$dir/new" \
        >>"$dir/log" 2>&1; then
        echo ok >"$dir/status"
    else
        echo "failed (replay)" >"$dir/status"
    fi
}
export -f run_one
export build work seconds source_dir

echo "fuzz smoke: $seconds s per target, $parallel at once"
printf '%s\n' $targets | xargs -P "$parallel" -I{} bash -c 'run_one {}'

failed=0
for target in $targets; do
    dir=$work/$target
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 || true)
    status=$(cat "$dir/status" 2>/dev/null || echo failed)
    printf '  %-18s %-7s %10s runs  %s\n' "$target" "$status" "${runs:-?}" "$cov"
    if [ "$status" != ok ]; then
        failed=1
        echo "---- fuzz_$target: end of log ----"
        tail -60 "$dir/log"
        ls -l "$dir/artifacts"
    fi
done
if [ "$failed" != 0 ]; then
    echo "fuzz smoke FAILED (inputs kept under $work/*/artifacts)"
    exit 1
fi
echo "fuzz smoke passed"
