#!/bin/sh
# The main job on the bundled sample page: code it as a headered fax file and
# as a Group 4 TIFF, describe both, decode both to PNG, make a PDF of the
# TIFF (its coded bytes copied), and check that every picture holds the page
# bit for bit.
# Usage: scripts/demo.sh BUILD_DIR   (a build with the qfax tool in BUILD_DIR/cli)
set -eu

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
qfax="$build/cli/qfax"
sample="$root/samples/fax_page.pbm"
out="$build/demo"

if [ ! -x "$qfax" ]; then
    echo "demo: the qfax tool is not built in $build (configure with -DQFAX_CLI=ON)" >&2
    exit 1
fi
mkdir -p "$out"
cd "$out"
cp "$sample" sample.pbm

run() {
    echo "\$ qfax $*"
    "$qfax" "$@"
}

echo "Sample page: samples/fax_page.pbm"
echo
run encode --coding g3 sample.pbm sample.fax
run encode --coding g4 sample.pbm sample.tif
echo
run info sample.fax sample.tif
echo
run decode sample.fax sample-fax.png
run decode sample.tif sample-tif.png
echo
run convert sample.tif sample.pdf
run info sample.pdf
echo

# Back to PBM, to compare with the sample.
"$qfax" decode sample.fax check-fax.pbm
"$qfax" decode sample.tif check-tif.pbm
"$qfax" decode sample.pdf check-pdf.pbm
if cmp -s check-fax.pbm sample.pbm && cmp -s check-tif.pbm sample.pbm &&
    cmp -s check-pdf.pbm sample.pbm; then
    echo "The pictures decoded from all three equal the sample page bit for bit."
else
    echo "demo: a decoded picture differs from the sample page" >&2
    exit 1
fi
echo
echo "Pictures:"
echo "  $out/sample-fax.png   (from the headered fax file sample.fax)"
echo "  $out/sample-tif.png   (from the Group 4 TIFF sample.tif)"
echo "PDF:"
echo "  $out/sample.pdf       (the TIFF's page, its Group 4 bytes as they are)"
