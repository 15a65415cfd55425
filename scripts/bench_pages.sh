#!/bin/sh
# Makes the benchmarks' set of different pages: 43 bi-level A4 pages at fax
# resolution (1728 x 2292 pixels, 204 x 196 dpi), PBM (P4), so that a bench
# that decodes page after page cannot learn one page's branches.
#
#   01-02  the shared corpus's text and line-art pages (p01, p02), as they are
#   03-22  bash(1), pages 1-20: groff -man -Tps, Times 10 pt, A4
#   23-32  /usr/share/common-licenses/GPL-3, pages 1-10: Courier 11 pt (gslp.ps)
#   33-41  /usr/share/common-licenses/LGPL-2.1, pages 1-9: Times 12 pt (gslp.ps,
#          its form feeds taken out so that no page is a near-blank end of section)
#   42-43  /usr/share/common-licenses/Apache-2.0, pages 1-2: Helvetica 9 pt (gslp.ps)
#
# Every page goes through ghostscript's pbmraw device at -r204x196
# -g1728x2292 (fixed media) and pamtopnm, which leaves the plain header
# "P4\n1728 2292\n". The sources come with Debian's bash, base-files,
# groff-base and ghostscript packages; the same package versions give the
# same pages bit for bit. MANIFEST.tsv in the output folder lists each file
# with the command that made it.
#
# Usage: scripts/bench_pages.sh OUTDIR [CORPUS_DIR]
# Does nothing when OUTDIR already holds the set this script makes. Exit
# status 0 when the set is complete, 1 when a source or a tool is missing
# (then the folder holds no set and the bench skips what needs it).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/bench_pages.sh OUTDIR [CORPUS_DIR]}
corpus=${2:-$root/../shared/corpus}
pages=43

stamp="$out/.made"
version=$(cksum <"$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    exit 0
fi

missing=""
for tool in gs groff pamtopnm zcat; do
    command -v "$tool" >/dev/null || missing="$missing $tool"
done
bash_man=/usr/share/man/man1/bash.1.gz
licenses=/usr/share/common-licenses
for file in "$bash_man" "$licenses/GPL-3" "$licenses/LGPL-2.1" "$licenses/Apache-2.0" \
    "$corpus/p01_text_fine.pbm" "$corpus/p02_lineart_fine.pbm"; do
    [ -f "$file" ] || missing="$missing $file"
done
if [ -n "$missing" ]; then
    echo "bench_pages: cannot make the page set, missing:$missing" >&2
    echo "bench_pages: (Debian packages ghostscript groff-base netpbm bash base-files;" \
        "manual pages must not be excluded by dpkg)" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out/tmp"
out=$(cd "$out" && pwd)
work="$out/tmp"
manifest="$out/MANIFEST.tsv"
printf 'file\tsource\tcommand\n' >"$manifest"
gs_pages="gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r204x196 -g1728x2292 -dFIXEDMEDIA"
n=0

# add NAME SOURCE COMMAND...: the rendered page $work/page.pbm becomes the next file.
add() {
    n=$((n + 1))
    name=$(printf '%02d_%s.pbm' "$n" "$1")
    pamtopnm "$work/page.pbm" >"$out/$name"
    printf '%s\t%s\t%s | pamtopnm\n' "$name" "$2" "$3" >>"$manifest"
}

# render LABEL SOURCE FIRST LAST GS_ARGS...: pages FIRST..LAST of the document GS_ARGS render.
render() {
    label=$1 source=$2 first=$3 last=$4
    shift 4
    rm -f "$work"/r-*.pbm
    if ! $gs_pages -dFirstPage="$first" -dLastPage="$last" -sOutputFile="$work/r-%03d.pbm" \
        "$@" >"$work/gs.log" 2>&1; then
        cat "$work/gs.log" >&2
        exit 1
    fi
    p=$first
    for page in "$work"/r-*.pbm; do
        mv "$page" "$work/page.pbm"
        add "$label-p$p" "$source" "$gs_pages -dFirstPage=$p -dLastPage=$p -sOutputFile=- $*"
        p=$((p + 1))
    done
    if [ "$p" -ne $((last + 1)) ]; then
        echo "bench_pages: $source gave pages $first-$((p - 1)), not $first-$last" >&2
        exit 1
    fi
}

for page in p01_text_fine p02_lineart_fine; do
    cp "$corpus/$page.pbm" "$work/page.pbm"
    add "$page" "corpus $page.pbm" "cp $page.pbm"
done

zcat "$bash_man" | groff -man -Tps -dpaper=a4 -P-pa4 >"$work/bash.ps"
render bash "bash(1), zcat $bash_man | groff -man -Tps -dpaper=a4 -P-pa4 >bash.ps" 1 20 \
    "$work/bash.ps"

render gpl3 "$licenses/GPL-3" 1 10 --permit-file-read="$licenses/" -- gslp.ps -bGPL-3 \
    -fCourier11 "$licenses/GPL-3"

tr -d '\f' <"$licenses/LGPL-2.1" >"$work/LGPL-2.1"
render lgpl21 "$licenses/LGPL-2.1 without form feeds" 1 9 --permit-file-read="$work/" -- \
    gslp.ps -bLGPL-2.1 -fTimes-Roman12 "$work/LGPL-2.1"

render apache2 "$licenses/Apache-2.0" 1 2 --permit-file-read="$licenses/" -- gslp.ps \
    -bApache-2.0 -fHelvetica9 "$licenses/Apache-2.0"

rm -rf "$work"
if [ "$n" -ne "$pages" ]; then
    echo "bench_pages: made $n pages, not $pages" >&2
    exit 1
fi
echo "$version" >"$stamp"
echo "bench_pages: $pages pages in $out"
