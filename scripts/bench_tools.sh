#!/bin/sh
# The qfax tool against the peers' tools, as whole processes, the way users
# run them: each job on the corpus text page (p01_text_fine, 1728 x 2292) or
# a batch, ours and the peer's command in turn on one processor, the figure
# the median of the paired ratios (ratio = peer time / ours: above 1 means
# ours is faster). bench/proc_bench.cpp (qfax_proc_bench) does the timing.
#
#   qfax encode --coding g3 page.pbm page.g3          against pbmtog3
#   qfax decode --coding g3 --width 1728 page.g3 ...  against g3topbm
#   qfax decode page.tif page.pbm (Group 4, 1 strip)   against tiffcp -c none, tifftopnm
#   qfax decode -j 1 -o DIR (43 Group 4 TIFFs to PNG,  against the tool at commit
#     and again to PBM)                                $QFAX_BENCH_BASE (dcb4a1e)
#
# The batch is the page set of scripts/bench_pages.sh, each page made a
# one-strip Group 4 TIFF by pamtotiff and tiffcp -c g4, as the corpus's
# TIFFs are. The older tool is built once from `git archive` of its commit,
# in BUILD_DIR/tools. Before timing, each job's output is checked against the
# peer's (the same pixels); a difference is reported under the table.
#
# Usage: scripts/bench_tools.sh BUILD_DIR   (a Release build with the tool and
#                                            the benchmarks, as `make bench` makes)
# Environment: QFAX_BENCH_RUNS pairs a row (15), QFAX_BENCH_CPU the processor
# (the last this shell may use), QFAX_BENCH_ONLY a piece of text that the
# rows to run have in their job or peer (all rows), QFAX_BENCH_BASE the older
# tool's commit, JOBS build jobs for it (all processors).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/bench_tools.sh BUILD_DIR}" && pwd)
corpus=$root/../shared/corpus
qfax=$build/cli/qfax
timer=$build/bench/qfax_proc_bench
pages=$build/pages
work=$build/tools
runs=${QFAX_BENCH_RUNS:-15}
base_commit=${QFAX_BENCH_BASE:-dcb4a1e}
jobs=${JOBS:-$(nproc)}
cpu=${QFAX_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*[ ,-]//')}
only=${QFAX_BENCH_ONLY:-}

for file in "$qfax" "$timer"; do
    if [ ! -x "$file" ]; then
        echo "bench_tools: $file is not built (make bench builds it)" >&2
        exit 1
    fi
done
page=$corpus/p01_text_fine
for file in "$page.pbm" "$page.g3" "$page.g4.tif"; do
    if [ ! -f "$file" ]; then
        echo "bench_tools: the shared corpus is absent ($file): nothing to measure"
        exit 0
    fi
done
for tool in pbmtog3 g3topbm tiffcp tifftopnm pamtotiff pngtopnm taskset; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench_tools: $tool is missing (Debian packages netpbm, libtiff-tools)" >&2
        exit 1
    fi
done

out=$work/run
mkdir -p "$out"
problems=""
note() { problems="$problems
- $*"; }

# The batch: one-strip Group 4 TIFFs of the page set.
batch=$work/batch
if [ -f "$pages/.made" ] && { [ ! -f "$batch/.made" ] || [ "$pages/.made" -nt "$batch/.made" ]; }; then
    rm -rf "$batch"
    mkdir -p "$batch"
    for pbm in "$pages"/*.pbm; do
        name=$(basename "$pbm" .pbm)
        rows=$(sed -n 2p "$pbm" | cut -d' ' -f2)
        pamtotiff -none -miniswhite -xresolution=204 -yresolution=196 -rowsperstrip="$rows" \
            "$pbm" >"$batch/$name.u.tif"
        tiffcp -c g4 -r "$rows" "$batch/$name.u.tif" "$batch/$name.tif"
        rm "$batch/$name.u.tif"
    done
    touch "$batch/.made"
fi

# The older tool, built once.
base=$work/base-$base_commit
base_qfax=$base/build/cli/qfax
if [ ! -x "$base_qfax" ]; then
    if git -C "$root" cat-file -e "$base_commit^{commit}" 2>/dev/null; then
        echo "bench_tools: building the tool at $base_commit in $base (once)"
        rm -rf "$base"
        mkdir -p "$base/src"
        git -C "$root" archive "$base_commit" | tar -x -C "$base/src"
        if ! { cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DQFAX_TESTS=OFF \
            && cmake --build "$base/build" -j "$jobs" --target qfax_cli; } >"$base/build.log" 2>&1; then
            tail -20 "$base/build.log" >&2
            note "the tool at $base_commit does not build ($base/build.log): no batch rows"
        fi
    else
        note "commit $base_commit is not in this checkout: no batch rows"
    fi
fi

# Outputs checked before timing: the same pixels as the peer's. A command
# that fails here fails its row too, which then says so.
{
    "$qfax" encode --coding g3 "$page.pbm" "$out/ours.g3" && pbmtog3 "$page.pbm" >"$out/peer.g3" &&
        g3topbm "$out/ours.g3" >"$out/ours-g3.pbm" 2>/dev/null &&
        g3topbm "$out/peer.g3" >"$out/peer-g3.pbm" 2>/dev/null &&
        cmp -s "$out/ours-g3.pbm" "$out/peer-g3.pbm"
} || note "encode: g3topbm does not read the same pixels from ours as from pbmtog3's"
{
    "$qfax" decode --coding g3 --width 1728 "$page.g3" "$out/ours.pbm" &&
        g3topbm "$page.g3" >"$out/peer.pbm" 2>/dev/null && cmp -s "$out/ours.pbm" "$out/peer.pbm"
} || note "decode g3: not the pixels g3topbm gives"
{
    "$qfax" decode "$page.g4.tif" "$out/ours-tif.pbm" &&
        tifftopnm "$page.g4.tif" >"$out/peer-tif.pbm" 2>/dev/null &&
        cmp -s "$out/ours-tif.pbm" "$out/peer-tif.pbm"
} || note "decode tif: not the pixels tifftopnm gives"

machine=$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)
libtiff=$(tiffcp -h 2>&1 | sed -n 's/^LIBTIFF, //p' | head -1)
netpbm=$(pbmtog3 -version 2>&1 | sed -n 's/.*Netpbm \(Version: \)\{0,1\}//p' | head -1)
echo
echo "whole processes, one processor (cpu $cpu), alternating, median of $runs paired ratios;"
echo "ratio = peer time / ours (above 1: ours faster); ms = median wall-clock time of a run"
echo "machine: $machine, $(nproc) processors (shared: the ratios are the figure);" \
    "libtiff $libtiff, netpbm $netpbm"
echo "page = the corpus text page p01_text_fine (1728 x 2292); batch = the 43 pages of" \
    "scripts/bench_pages.sh as one-strip Group 4 TIFFs"
echo
echo "| job (ours) | peer | ours ms | peer ms | ratio | range | goal |"
echo "|---|---|--:|--:|--:|--:|--:|"

# row LABEL PEER_LABEL GOAL COMMANDS...: one row of the table, unless
# QFAX_BENCH_ONLY names other jobs.
row() {
    label=$1 peer_label=$2 goal=$3
    shift 3
    case "$label | $peer_label" in
    *"$only"*) ;;
    *) return 0 ;;
    esac
    taskset -c "$cpu" "$timer" -n "$runs" --label "$label" --peer-label "$peer_label" \
        --extra "$goal" -- "$@" || note "a run failed (see the row)"
}
row "qfax encode --coding g3 page.pbm page.g3" "pbmtog3 page.pbm > page.g3" 1.2 \
    "$qfax" encode --coding g3 "$page.pbm" "$out/ours.g3" \
    --vs --stdout "$out/peer.g3" pbmtog3 "$page.pbm"
row "qfax decode --coding g3 --width 1728 page.g3 page.pbm" "g3topbm page.g3 > page.pbm" 2.0 \
    "$qfax" decode --coding g3 --width 1728 "$page.g3" "$out/ours.pbm" \
    --vs --stdout "$out/peer.pbm" g3topbm "$page.g3"
row "qfax decode page.tif page.pbm" "tiffcp -c none page.tif out.tif" 1.5 \
    "$qfax" decode "$page.g4.tif" "$out/ours-tif.pbm" \
    --vs tiffcp -c none "$page.g4.tif" "$out/peer.tif"
row "qfax decode page.tif page.pbm" "tifftopnm page.tif > page.pbm" - \
    "$qfax" decode "$page.g4.tif" "$out/ours-tif.pbm" \
    --vs --stdout "$out/peer-tif.pbm" tifftopnm "$page.g4.tif"

if [ -x "$base_qfax" ] && [ -f "$batch/.made" ]; then
    set -- "$batch"/*.tif
    count=$#
    # The batch to PNG (the tool's default) and to PBM, checked page by page.
    for format in png pbm; do
        rm -rf "$out/ours-$format" "$out/base-$format"
        mkdir -p "$out/ours-$format" "$out/base-$format"
        "$qfax" decode -j 1 -o "$out/ours-$format" --format "$format" "$@" >/dev/null 2>&1 ||
            note "batch to $format: qfax fails"
        "$base_qfax" decode -j 1 -o "$out/base-$format" --format "$format" "$@" \
            >/dev/null 2>&1 || note "batch to $format: qfax at $base_commit fails"
        for pbm in "$pages"/*.pbm; do
            name=$(basename "$pbm" .pbm)
            if [ "$format" = png ]; then
                pngtopnm "$out/ours-png/$name.png" 2>/dev/null | cmp -s - "$pbm"
            else
                cmp -s "$out/ours-pbm/$name.pbm" "$pbm"
            fi || note "batch to $format: $name.$format holds other pixels than its page"
        done
    done
    row "qfax decode -j 1 -o DIR (batch of $count TIFFs to PNG)" \
        "the same, qfax at $base_commit" 1.6 \
        "$qfax" decode -j 1 -o "$out/ours-png" "$@" \
        --vs "$base_qfax" decode -j 1 -o "$out/base-png" "$@"
    row "qfax decode -j 1 -o DIR --format pbm (the batch to PBM)" \
        "the same, qfax at $base_commit" - \
        "$qfax" decode -j 1 -o "$out/ours-pbm" --format pbm "$@" \
        --vs "$base_qfax" decode -j 1 -o "$out/base-pbm" --format pbm "$@"
    ours_bytes=$(cat "$out/ours-png"/*.png | wc -c)
    base_bytes=$(cat "$out/base-png"/*.png | wc -c)
    growth=$(awk "BEGIN { printf \"%+.1f%%\", 100 * ($ours_bytes / $base_bytes - 1) }")
    echo
    echo "batch PNG bytes: ours $ours_bytes, qfax at $base_commit $base_bytes" \
        "($growth; goal at most +10%)"
elif [ ! -f "$batch/.made" ]; then
    note "no page set in $pages (scripts/bench_pages.sh makes it): no batch rows"
fi
if [ -n "$problems" ]; then
    echo
    echo "problems:$problems"
fi
