#!/usr/bin/env bash
# Fax documents as whole processes, side by side with libtiff's tools:
#   qfax convert doc.tif doc.pdf           (coded bytes copied)   against tiff2pdf
#   qfax convert --coding g4 g3.tif g4.tif (re-coded)             against tiffcp -c g4
# on a 52-page document made of the shared corpus's text, line-art, sparse
# and odd-size pages (or of the bundled sample when the corpus is absent),
# and on ten of it (520 pages), where the cost of each page shows.
# bench/proc_bench.cpp (qfax_proc_bench) does the timing: each run spawned,
# waited for and timed from outside, ours and the peer's in turn, RUNS pairs
# after two warm-up runs each; the ratio is the peer's time over ours, the
# median of the paired ratios (above 1: ours faster). The processes may use
# every processor (the re-coding job runs on the -j threads).
#   scripts/bench_documents.sh [BUILD_DIR] [RUNS]
# BUILD_DIR is a build with the benchmarks (make bench makes build-bench);
# RUNS defaults to QFAX_BENCH_RUNS, else 15.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-${QFAX_BENCH_RUNS:-15}}
root=$(cd "$(dirname "$0")/.." && pwd)
qfax="$build/cli/qfax"
timer="$build/bench/qfax_proc_bench"
corpus="$root/../shared/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in "$qfax" "$timer" tiff2pdf tiffcp; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench_documents: $tool is missing (make bench builds the tool and the timer;" \
            "install libtiff-tools)" >&2
        exit 1
    fi
done

pages=()
if [ -d "$corpus" ]; then
    source_pages="p01_text_fine p02_lineart_fine p04_sparse_std p08_odd_1001x613"
    for _ in $(seq 13); do
        for page in $source_pages; do pages+=("$corpus/$page.pbm"); done
    done
    made="corpus pages p01, p02, p04, p08, 13 times"
else
    for _ in $(seq 52); do pages+=("$root/samples/fax_page.pbm"); done
    made="the bundled sample page, 52 times"
fi
"$qfax" encode --coding g4 "${pages[@]}" "$work/doc-g4.tif" 2>/dev/null
"$qfax" encode --coding g3 "${pages[@]}" "$work/doc-g3.tif" 2>/dev/null
"$qfax" convert $(for _ in $(seq 10); do echo "$work/doc-g4.tif"; done) "$work/doc-g4-520.tif"

echo "Fax documents, whole processes: 52 pages ($made), $runs pairs, median"
echo "ratio = peer time / ours (above 1: ours faster); ms = median wall-clock time of a run"
echo
echo "| job (ours) | peer | ours ms | peer ms | ratio | range |"
echo "|---|---|--:|--:|--:|--:|"

failed=0
# row LABEL PEER_LABEL COMMANDS...: one row of the table.
row() {
    local label=$1 peer_label=$2
    shift 2
    "$timer" -n "$runs" --label "$label" --peer-label "$peer_label" -- "$@" || failed=1
}
row "qfax convert doc.tif doc.pdf (G4, coded bytes copied)" "tiff2pdf -o doc.pdf doc.tif" \
    "$qfax" convert "$work/doc-g4.tif" "$work/ours.pdf" \
    --vs tiff2pdf -o "$work/peer.pdf" "$work/doc-g4.tif"
row "the same, 520 pages" "the same" \
    "$qfax" convert "$work/doc-g4-520.tif" "$work/ours-520.pdf" \
    --vs tiff2pdf -o "$work/peer-520.pdf" "$work/doc-g4-520.tif"
row "qfax convert --coding g4 g3.tif g4.tif (re-coded)" "tiffcp -c g4 g3.tif g4.tif" \
    "$qfax" convert --coding g4 "$work/doc-g3.tif" "$work/ours.tif" \
    --vs tiffcp -c g4 "$work/doc-g3.tif" "$work/peer.tif"
row "the same on one thread (-j 1)" "the same" \
    "$qfax" convert -j 1 --coding g4 "$work/doc-g3.tif" "$work/ours.tif" \
    --vs tiffcp -c g4 "$work/doc-g3.tif" "$work/peer.tif"
exit "$failed"
