#!/bin/sh
# Builds the seed corpus of the PDF reader's fuzz target (fuzz/corpus/pdf_reader/):
# small pages in every coding written by the qfax tool, by tiff2pdf and by
# ghostscript's pdfwrite, plain and with object streams, uncompressed and
# in qpdf's QDF form. Needs a build of the tool, qpdf, tiff2pdf, gs, pnmtops.
#   fuzz/make_pdf_seeds.sh BUILD_DIR
set -eu
qfax=$(cd "$1" && pwd)/cli/qfax
out=$(cd "$(dirname "$0")" && pwd)/corpus/pdf_reader
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
# A 200 x 40 page of strokes, and one narrower than 1728 that keeps Columns.
printf 'P1\n16 8\n' > tiny.pbm
for row in 0 1 2 3 4 5 6 7; do echo "1 0 0 1 1 0 0 0 1 1 1 0 0 0 0 1" >> tiny.pbm; done
pnmscale 12.5 tiny.pbm 2>/dev/null | pgmtopbm -threshold > page.pbm
for coding in g3 g3-2d g4 mh; do
    "$qfax" encode --coding "$coding" page.pbm "p-$coding.tif" 2>/dev/null
    "$qfax" convert "p-$coding.tif" "qfax-$coding.pdf"
    qpdf --object-streams=disable --compress-streams=n "qfax-$coding.pdf" "plain-$coding.pdf"
done
"$qfax" encode --lsb --coding g4 page.pbm page.pbm page-lsb.tif 2>/dev/null
"$qfax" convert page-lsb.tif qfax-two-pages.pdf
qpdf --qdf --object-streams=disable qfax-two-pages.pdf qdf-two-pages.pdf
tiff2pdf -o tiff2pdf-g4.pdf p-g4.tif
pnmtops -noturn -nocenter page.pbm > page.ps 2>/dev/null
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dMonoImageFilter=/CCITTFaxEncode \
    -dAutoFilterMonoImages=false -dDownsampleMonoImages=false -o gs-g4.pdf page.ps
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dMonoImageFilter=/CCITTFaxEncode \
    -dAutoFilterMonoImages=false -dDownsampleMonoImages=false -o gs-k0.pdf \
    -c "<< /MonoImageDict << /K 0 >> >> setdistillerparams" -f page.ps
for pdf in *.pdf; do cp "$pdf" "$out/$pdf"; done
ls "$out"
