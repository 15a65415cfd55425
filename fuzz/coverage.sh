#!/usr/bin/env bash
# Source coverage of the codec that each fuzz target's corpus reaches.
#   fuzz/coverage.sh BUILD_DIR CORPUS_ROOT [JOBS]
# Builds the targets with clang's source-based coverage into BUILD_DIR, runs
# every input of CORPUS_ROOT/<target> once (a target without a folder there
# runs its committed seeds) and prints, per target, llvm-cov's totals over
# the codec's own sources (the stand-in kernel, the targets and the tests
# left out), then the per-file lines of all targets together.
set -euo pipefail

build=$1
corpora=$(cd "$2" && pwd)
jobs=${3:-2}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets="load_buffer load_raw load_tiled info round_trip tiff_differential"
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)
cov=$(command -v llvm-cov || command -v llvm-cov-14)

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQFAX_FUZZ=ON -DQFAX_TESTS=OFF -DQFAX_CLI=OFF \
    -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets >/dev/null

out=$build/coverage
rm -rf "$out"
mkdir -p "$out"
ignore='(/kernel/|/fuzz/|/tests/|^/usr/)'
objects=()
for target in $targets; do
    corpus=$corpora/$target
    [ -d "$corpus" ] || corpus=$source_dir/fuzz/corpus/$target
    LLVM_PROFILE_FILE=$out/$target.profraw "$build/fuzz/fuzz_$target" -runs=0 -timeout=60 \
        -rss_limit_mb=2560 "$corpus" >"$out/$target.log" 2>&1
    "$profdata" merge -sparse "$out/$target.profraw" -o "$out/$target.profdata"
    printf '%-18s ' "$target"
    "$cov" report "$build/fuzz/fuzz_$target" -instr-profile="$out/$target.profdata" \
        -ignore-filename-regex="$ignore" | awk '/^TOTAL/ {print "regions " $4 "  functions " $7 "  lines " $10}'
    objects+=(-object "$build/fuzz/fuzz_$target")
done
"$profdata" merge -sparse "$out"/*.profraw -o "$out/all.profdata"
echo "all targets together:"
"$cov" report "${objects[@]:1}" -instr-profile="$out/all.profdata" \
    -ignore-filename-regex="$ignore" | sed "s|$source_dir/||"
