#!/usr/bin/env bash
# Fax documents as whole processes, side by side with libtiff's tools:
#   qfax convert doc.tif doc.pdf           (coded bytes copied)   against tiff2pdf
#   qfax convert --coding g4 g3.tif g4.tif (re-coded)             against tiffcp -c g4
# on a 52-page document made of the shared corpus's text, line-art, sparse
# and odd-size pages (or of the bundled sample when the corpus is absent).
# The two commands run in turn, RUNS pairs after a warm-up; the ratio is the
# peer's time over ours, pair by pair, and its median is quoted (higher is
# better for us).
#   scripts/bench_documents.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
qfax="$build/cli/qfax"
corpus="$root/../shared/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in "$qfax" tiff2pdf tiffcp; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench_documents: $tool is missing (build the tool; install libtiff-tools)" >&2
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
# Ten of them in one document, where the cost of each page shows.
"$qfax" convert $(for _ in $(seq 10); do echo "$work/doc-g4.tif"; done) "$work/doc-g4-520.tif"

now() { date +%s%N; }

# Times one run of a command in nanoseconds.
run_once() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    echo $((end - start))
}

median() { sort -n | awk '{ a[NR] = $1 } END { m = (NR + 1) / 2; printf "%s", (NR % 2) ? a[m] : (a[m - 0.5] + a[m + 0.5]) / 2 }'; }

# compare LABEL "OURS..." "PEER..."
compare() {
    local label=$1 ours=$2 peer=$3 i a b
    local ours_times=() peer_times=() ratios=()
    # shellcheck disable=SC2086
    run_once $ours >/dev/null
    # shellcheck disable=SC2086
    run_once $peer >/dev/null
    for i in $(seq "$runs"); do
        # shellcheck disable=SC2086
        a=$(run_once $ours)
        # shellcheck disable=SC2086
        b=$(run_once $peer)
        ours_times+=("$a")
        peer_times+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b / a }')")
    done
    local ours_ms peer_ms ratio
    ours_ms=$(printf '%s\n' "${ours_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
    peer_ms=$(printf '%s\n' "${peer_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
    ratio=$(printf '%s\n' "${ratios[@]}" | median | awk '{ printf "%.2f", $1 }')
    printf '| %s | %s | %s | %s |\n' "$label" "$ours_ms" "$peer_ms" "$ratio"
}

echo "Fax documents, whole processes: 52 pages ($made), $runs pairs, median"
echo "(ratio = peer's time / ours, pair by pair; above 1 we are faster)"
echo
echo "| job | qfax ms | peer ms | ratio |"
echo "|---|--:|--:|--:|"
compare "G4 TIFF to PDF, coded bytes copied (vs tiff2pdf)" \
    "$qfax convert $work/doc-g4.tif $work/ours.pdf" \
    "tiff2pdf -o $work/peer.pdf $work/doc-g4.tif"
compare "the same, 520 pages" \
    "$qfax convert $work/doc-g4-520.tif $work/ours.pdf" \
    "tiff2pdf -o $work/peer.pdf $work/doc-g4-520.tif"
compare "G3 TIFF to G4 TIFF, re-coded (vs tiffcp -c g4)" \
    "$qfax convert --coding g4 $work/doc-g3.tif $work/ours.tif" \
    "tiffcp -c g4 $work/doc-g3.tif $work/peer.tif"
compare "the same on one thread (-j 1)" \
    "$qfax convert -j 1 --coding g4 $work/doc-g3.tif $work/ours.tif" \
    "tiffcp -c g4 $work/doc-g3.tif $work/peer.tif"
