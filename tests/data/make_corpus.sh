#!/usr/bin/env bash
# Makes the project's own small fax corpus (tests/data/corpus) from pages of
# the shared corpus: each page is cut out of a shared PBM with netpbm's
# pamcut and coded by the peers' tools exactly as the shared MANIFEST.tsv
# codes its pages (libtiff's tiffcp, netpbm's pbmtog3, ghostscript). Every
# coded file is decoded again by a peer (tifftopnm, g3topbm) or compared
# with the libtiff strip it must equal, and must give the page back bit for
# bit. Writes MANIFEST.tsv beside the files, in the shared corpus's columns,
# with the command that made each file.
#
# usage: tests/data/make_corpus.sh [shared-corpus-dir]
#        (default: ../shared/corpus beside the checkout)
# Needs netpbm, libtiff-tools and ghostscript.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
shared=$(cd "${1:-$here/../../../shared/corpus}" && pwd)
out=$here/corpus
mkdir -p "$out/src" "$out/tmp"
cp "$shared/src/pbm2fax.ps" "$out/src/pbm2fax.ps"
cd "$out"
rm -f ./*.pbm ./*.tif ./*.g3 ./*.g4 ./*.rle

fail() { echo "make_corpus: $*" >&2; exit 1; }

# The pages: name, source page, pamcut's left top width height, whether
# every coding is made (all) or the four near-duplicates are left out as the
# shared corpus leaves them out of its pathological pages (lean:
# .g3-1d.lsb.tif .g3-2d.tif .g3-2d-fill.lsb.tif .align8.g3), what it shows.
pages=(
    "text_1728x176 p01_text_fine 0 364 1728 176 all dense text at the fax width: a heading, a proportional and a monospaced font"
    "lineart_1728x200 p02_lineart_fine 0 1200 1728 200 lean line art: hatching, a barcode, white text on black, solid shapes, thin frames"
    "odd_1001x201 p08_odd_1001x613 0 0 1001 201 lean a label 1001 pixels wide (not a multiple of 8) and 201 rows: frame, large and small text"
    "tiny_13x7 p07_tiny_13x7 0 0 13 7 all 13x7: full black row, white row, alternating pixels, a framed pattern"
)

manifest=MANIFEST.tsv
printf 'file\twidth\theight\tcoding\tbit_order\tproducer_command\tdecodes_to\tbytes\tnotes\n' >$manifest

# Runs a producing command in this folder and records it.
make_file() { # file width height coding bit_order page notes command
    local file=$1 width=$2 height=$3 coding=$4 order=$5 page=$6 notes=$7 command=$8
    CORPUS=$shared bash -c "set -o pipefail; $command" || fail "$file: $command"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$width" "$height" "$coding" "$order" \
        "$command" "$page" "$(stat -c %s "$file")" "$notes" >>$manifest
}

# A TIFF's single strip.
strip_of() { # tif out
    local offset count
    offset=$(tiffdump "$1" | sed -n 's/^StripOffsets (273) [A-Z]* ([0-9]*) 1<\([0-9]*\)>.*/\1/p')
    count=$(tiffdump "$1" | sed -n 's/^StripByteCounts (279) [A-Z]* ([0-9]*) 1<\([0-9]*\)>.*/\1/p')
    [ -n "$offset" ] && [ -n "$count" ] || fail "$1: not a single strip"
    tail -c +$((offset + 1)) "$1" | head -c "$count" >"$2"
}

# How a raw file's bytes stand to a TIFF's strip: identical, or the strip
# then some more bytes at the end (an RTC or EOFB).
strip_relation() { # raw tif
    strip_of "$2" tmp/strip
    local raw strip
    raw=$(stat -c %s "$1")
    strip=$(stat -c %s tmp/strip)
    if cmp -s "$1" tmp/strip; then
        echo "coded bytes identical to the strip of $2"
    elif [ "$raw" -gt "$strip" ] && cmp -s -n "$strip" "$1" tmp/strip; then
        echo "coded bytes = the strip of $2, then $((raw - strip)) more bytes"
    else
        fail "$1: its bytes are not the strip of $2"
    fi
}

for line in "${pages[@]}"; do
    read -r name source left top width height set what <<<"$line"
    p=$name
    make_file "$p.pbm" "$width" "$height" pbm msb "$p.pbm" \
        "$what; cut from the shared corpus's $source.pbm at $left,$top" \
        "pamcut -left $left -top $top -width $width -height $height \$CORPUS/$source.pbm | pamtopnm > $p.pbm"
    header=$(head -2 "$p.pbm" | wc -c)
    # True for a near-duplicate that a lean page leaves out.
    lean_skip() {
        [ "$set" = lean ] && [[ " g3-1d.lsb.tif g3-2d.tif g3-2d-fill.lsb.tif align8.g3 " == *" $1 "* ]]
    }

    plain="pamtotiff -none -miniswhite -xresolution=204 -yresolution=196 -rowsperstrip=$height $p.pbm > tmp/$p.u.tif"
    tiffcp_row() { # suffix coding tiffcp-options notes
        lean_skip "$1" && return
        make_file "$p.$1" "$width" "$height" "$2" "$([[ $1 == *lsb* ]] && echo lsb || echo msb)" \
            "$p.pbm" "$4" "$plain && tiffcp $3 -r $height tmp/$p.u.tif $p.$1"
    }
    tiffcp_row g4.tif tiff-g4 "-c g4" "Compression=4; 1 strip"
    tiffcp_row g4.lsb.tif tiff-g4 "-c g4 -f lsb2msb" "Compression=4; FillOrder=2; 1 strip"
    tiffcp_row g3-1d.tif tiff-g3-1d "-c g3:1d" "Compression=3; T4Options=0; 1 strip"
    tiffcp_row g3-1d.lsb.tif tiff-g3-1d "-c g3:1d -f lsb2msb" \
        "Compression=3; T4Options=0; FillOrder=2; 1 strip"
    tiffcp_row g3-2d.tif tiff-g3-2d "-c g3:2d" "Compression=3; T4Options=1; K=4; 1 strip"
    tiffcp_row g3-2d-fill.tif tiff-g3-2d-fill "-c g3:2d:fill" \
        "Compression=3; T4Options=5 (EOLs byte-aligned); K=4; 1 strip"
    tiffcp_row g3-2d-fill.lsb.tif tiff-g3-2d-fill "-c g3:2d:fill -f lsb2msb" \
        "Compression=3; T4Options=5; K=4; FillOrder=2; 1 strip"
    # libtiff's tools write no Compression 2; ghostscript's tiffcrle device
    # does, from the page drawn one pixel to one device pixel.
    make_file "$p.rle.tif" "$width" "$height" tiff-mh-rle msb "$p.pbm" \
        "Compression=2 (MH, no EOLs, rows byte-aligned); ghostscript tiffcrle device; 1 strip" \
        "pnmtops -dpi=204x196 -equalpixels -nocenter -noturn -nosetpage $p.pbm | gs -q -dSAFER -dBATCH -dNOPAUSE -r204x196 -g${width}x$height -sDEVICE=tiffcrle -dTIFFDateTime=false -sOutputFile=$p.rle.tif -"

    make_file "$p.g3" "$width" "$height" raw-g3-1d msb "$p.pbm" \
        "headerless; EOL before each line, RTC (6 EOLs) at end; fill none" "pbmtog3 -nofixedwidth $p.pbm > $p.g3"
    make_file "$p.lsb.g3" "$width" "$height" raw-g3-1d lsb "$p.pbm" \
        "headerless; as .g3 with every byte bit-reversed" "pbmtog3 -nofixedwidth -reversebits $p.pbm > $p.lsb.g3"
    lean_skip align8.g3 ||
        make_file "$p.align8.g3" "$width" "$height" raw-g3-1d-align8 msb "$p.pbm" \
        "headerless; as .g3 with fill bits so each EOL ends on a byte boundary" \
        "pbmtog3 -nofixedwidth -align8 $p.pbm > $p.align8.g3"
    gs_row() { # file coding notes options
        make_file "$1" "$width" "$height" "$2" msb "$p.pbm" "$3" \
            "gs -q -dNOSAFER -dBATCH -dNODISPLAY -sIN=$p.pbm -dW=$width -dH=$height -dOFF=$header -sOUT=$1 $4 src/pbm2fax.ps"
    }
    gs_row "$p.gs.g4" raw-g4 "headerless; ghostscript CCITTFaxEncode K=-1 EndOfBlock=true (ends with EOFB)" "-dK=-1"
    gs_row "$p.gs-2d.g3" raw-g3-2d \
        "headerless; ghostscript CCITTFaxEncode K=4 EndOfLine=true EncodedByteAlign=true EndOfBlock=true (EOL+tag bit per line, EOLs byte-aligned, ends with RTC)" \
        "-dK=4 -dEOL=true -dALIGN=true"
    gs_row "$p.gs.rle" raw-mh-rle \
        "headerless; ghostscript CCITTFaxEncode K=0 EndOfLine=false EncodedByteAlign=true EndOfBlock=false (MH rows, each byte-aligned, no EOL, no RTC)" \
        "-dK=0 -dALIGN=true -dEOB=false"

    # Each file back to the page, by a peer.
    for tif in "$p".*.tif; do
        tifftopnm "$tif" 2>/dev/null | pamtopnm >tmp/back.pbm
        cmp -s tmp/back.pbm "$p.pbm" || fail "$tif: tifftopnm does not give $p.pbm back"
    done
    g3topbm "$p.g3" >tmp/back.pbm 2>/dev/null && cmp -s tmp/back.pbm "$p.pbm" ||
        fail "$p.g3: g3topbm does not give $p.pbm back"
    g3topbm -reversebits "$p.lsb.g3" >tmp/back.pbm 2>/dev/null && cmp -s tmp/back.pbm "$p.pbm" ||
        fail "$p.lsb.g3: g3topbm does not give $p.pbm back"
    lean_skip align8.g3 || { g3topbm "$p.align8.g3" >tmp/back.pbm 2>/dev/null &&
        cmp -s tmp/back.pbm "$p.pbm"; } || fail "$p.align8.g3: g3topbm does not give $p.pbm back"
    # The raw streams against libtiff's strips of the same coding; the notes
    # say how they stand.
    for pair in "g3:g3-1d.tif" "lsb.g3:g3-1d.lsb.tif" "gs.g4:g4.tif" "gs-2d.g3:g3-2d-fill.tif" \
        "gs.rle:rle.tif"; do
        raw=$p.${pair%%:*}
        lean_skip "${pair#*:}" && continue
        relation=$(strip_relation "$raw" "$p.${pair#*:}")
        awk -F'\t' -v OFS='\t' -v f="$raw" -v r="$relation" '$1 == f { $9 = $9 "; " r } { print }' \
            $manifest >tmp/manifest && mv tmp/manifest $manifest
    done
done
rm -rf tmp
echo "made $(($(wc -l <$manifest) - 1)) files in $out ($(du -sk --exclude=src . | cut -f1) KB)"
