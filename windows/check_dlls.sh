#!/usr/bin/env bash
# Cross-builds QCORE.dll and qfax.dll for 32-bit Windows and checks their
# export and import tables with objdump:
#   - qfax.dll exports exactly the ten entry points, each under its plain name
#     at its fixed ordinal, and each ordinal leads to the right function;
#   - qfax.dll imports from QCORE.dll by ordinal only: exactly the kernel
#     services that the codec's objects call, each at its ordinal;
#   - QCORE.dll exports each kernel service at its ordinal and nothing else.
# Then qfax_load_test.exe, under wine, loads qfax.dll, finds the entry points
# by ordinal and round-trips images through fltSaveBuffer and fltLoadBuffer.
#
# The check installs nothing unless asked: `check_dlls.sh --install` (as
# root) installs the mingw-w64 cross compiler and wine with its 32-bit part,
# adding the i386 architecture to dpkg, and does nothing else; `make
# test-windows` runs that and then the check.
#
# usage: check_dlls.sh [build-dir]      (default: build-win beside this folder)
#        check_dlls.sh --install
# Exit status: 0 passed; 1 failed; 77 skipped: no cross compiler, or the
# tables are correct but wine is missing or cannot run 32-bit programs (the
# last line says which).
# Environment: QFAX_WIN_JOBS build jobs; QFAX_WINE=0 leaves the wine load
# test out (and then a correct build passes).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
triplet=i686-w64-mingw32
objdump=$triplet-objdump
nm=$triplet-nm

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

if [ "${1:-}" = --install ]; then
    [ "$(id -u)" = 0 ] || fail "installing needs root: run as root, or install g++-mingw-w64-i686, wine and wine32:i386"
    log=$(mktemp)
    install() {
        echo "installing (Debian packages): $*"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" \
            >>"$log" 2>&1 ||
            { tail -20 "$log"; fail "could not install $* (apt-get's output above)"; }
    }
    if ! command -v $triplet-g++ >/dev/null || ! command -v $objdump >/dev/null; then
        apt-get update -qq >>"$log" 2>&1
        install g++-mingw-w64-i686
    fi
    if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            echo "adding the i386 architecture to dpkg (for wine32:i386)"
            dpkg --add-architecture i386
        fi
        apt-get update -qq >>"$log" 2>&1
        install wine wine32:i386
    fi
    rm -f "$log"
    echo "the cross compiler and wine are installed"
    exit 0
fi

build=${1:-$here/../build-win}
mkdir -p "$build" && build=$(cd "$build" && pwd)

# --- the cross compiler -------------------------------------------------------
if ! command -v $triplet-g++ >/dev/null || ! command -v $objdump >/dev/null; then
    skip "the mingw-w64 cross compiler ($triplet-g++) is not installed; make test-windows installs it (as root)"
fi

# --- build --------------------------------------------------------------------
jobs=${QFAX_WIN_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; fail "configuring the Windows build"; }
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 ||
    { grep -E "error|Error|undefined|cannot export" "$build/build.log" | head -60
      fail "the Windows build (full log: $build/build.log)"; }

codec=$build/qfax.dll
kernel=$build/QCORE.dll
[ -f "$codec" ] && [ -f "$kernel" ] || fail "the build left no qfax.dll or QCORE.dll"
$objdump -p "$codec" >"$build/qfax.dll.txt" || fail "objdump -p qfax.dll"
$objdump -p "$kernel" >"$build/QCORE.dll.txt" || fail "objdump -p QCORE.dll"

# --- the fixed tables ---------------------------------------------------------
codec_exports="DllMain 1
fltInfo 100
fltLoad 101
fltSave 102
fltLoadBuffer 103
fltSaveBuffer 104
Q_LoadRawFax 200
Q_SaveRawFax 201
Q_LoadTiledFax 202
Q_SaveTiledFax 203"

kernel_services="KernelOpenFile 189
KernelCloseFile 188
KernelReadFile 190
KernelSeekFile 191
KernelWriteFile 192
KernelAllocMemory 282
KernelFreeMemory 283
KernelOpenMemoryFile 249
KernelCloseMemoryFile 248
KernelAssignPalette 126
KernelReleasePaletteObject 179
KernelSetupBitmapRecord 134
KernelAllocBitmapPixels 101
KernelBeginRowAccess 100
KernelEndRowAccess 141
KernelFreeBitmapPixels 125
KernelConvertRunLines 225
KernelExpandRunLines 226
KernelPackedToRuns 211
KernelPutRunSegment 209
KernelGetRowRuns 214"

errors=0
problem() { echo "  wrong: $*" >&2; errors=$((errors + 1)); }

# "ordinal rva" for every entry of the export address table.
export_addresses() {
    sed -n '/^Export Address Table/,/^$/p' "$1" |
        sed -n 's/.*+base\[ *\([0-9]*\)\] *\([0-9a-fA-F]*\) Export RVA.*/\1 \2/p'
}
# "name ordinal" for every entry of the name table (objdump shows the
# ordinal less the ordinal base).
export_names() {
    local base
    base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' "$1" | head -1)
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$1" |
        sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \([^ ]*\).*/\2 \1/p' |
        while read -r name index; do echo "$name $((index + base))"; done
}
image_base() { sed -n 's/^ImageBase[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' "$1"; }
# Address of a stdcall function's symbol (decorated _name@N) in a DLL.
symbol_rva() { # dll dump name
    local addr
    addr=$($nm "$1" | awk -v n="$3" '$2 == "T" && index($3, "_" n "@") == 1 { print $1; exit }')
    [ -n "$addr" ] && printf '%x\n' $((0x$addr - 0x$(image_base "$2")))
}

# --- qfax.dll exports ---------------------------------------------------------
echo "qfax.dll exports:"
names=$(export_names "$build/qfax.dll.txt" | sort)
addresses=$(export_addresses "$build/qfax.dll.txt")
[ "$names" = "$(sort <<<"$codec_exports")" ] ||
    problem "name table is
$names
  expected
$(sort <<<"$codec_exports")"
[ "$(cut -d' ' -f1 <<<"$addresses" | sort -n)" = "$(cut -d' ' -f2 <<<"$codec_exports" | sort -n)" ] ||
    problem "export address table holds ordinals $(cut -d' ' -f1 <<<"$addresses" | tr '\n' ' ')"
while read -r name ordinal; do
    rva=$(awk -v o="$ordinal" '$1 == o { print $2 }' <<<"$addresses" | sed 's/^0*//')
    want=$(symbol_rva "$codec" "$build/qfax.dll.txt" "$name")
    if [ -z "$rva" ] || [ "$rva" != "$want" ]; then
        problem "ordinal $ordinal leads to ${rva:-nothing}, $name lies at ${want:-nowhere}"
    else
        echo "  $ordinal $name"
    fi
done <<<"$codec_exports"

# --- qfax.dll imports from QCORE.dll -------------------------------------------
echo "qfax.dll imports from QCORE.dll:"
# The QCORE.dll block of the import tables: first "thunk <first-thunk rva>",
# then one "hint/ordinal member-name" line per import, in slot order.
imports=$(awk '
    NF == 6 && $1 ~ /^[0-9a-fA-F]+$/ { thunk = $6; next }
    /DLL Name:/ { inblock = (tolower($3) == "qcore.dll"); if (inblock) print "thunk", thunk; next }
    inblock && /^[[:space:]]*$/ { inblock = 0 }
    inblock && /Hint\/Ord/ { next }
    inblock { print $2, $3 }' "$build/qfax.dll.txt")
[ -n "$imports" ] || problem "no import block for QCORE.dll"
thunk=$(awk '$1 == "thunk" { print $2 }' <<<"$imports")
imports=$(awk '$1 != "thunk"' <<<"$imports")
named=$(awk '$2 != "<none>"' <<<"$imports")
[ -z "$named" ] || problem "imported by name from QCORE.dll: $named"
# What the codec calls: the kernel services its objects leave undefined.
called=$(find "$build/CMakeFiles/qfax.dir" -name '*.obj' -exec $nm -u {} + |
    sed -n 's/^ *U _\(Kernel[A-Za-z]*\)@[0-9]*$/\1/p' | sort -u)
[ -n "$called" ] || problem "the codec calls no kernel service"
unknown=$(awk 'NR == FNR { known[$1] = 1; next } !($1 in known)' - <(echo "$called") <<<"$kernel_services")
[ -z "$unknown" ] || problem "the codec calls what is no kernel service: $unknown"
[ "$(wc -l <<<"$imports")" = "$(wc -l <<<"$called")" ] ||
    problem "$(wc -l <<<"$imports") imports from QCORE.dll for $(wc -l <<<"$called") services called"
# Each import slot, found through the __imp_ symbol of the service that it
# serves, must hold that service's ordinal.
base=$(image_base "$build/qfax.dll.txt")
slots=$($nm "$codec" | sed -n 's/^\([0-9a-fA-F]*\) I __imp__\(Kernel[A-Za-z]*\)@[0-9]*$/\1 \2/p')
for service in $called; do
    want=$(awk -v n="$service" '$1 == n { print $2 }' <<<"$kernel_services")
    addr=$(awk -v n="$service" '$2 == n { print $1 }' <<<"$slots")
    if [ -z "$addr" ] || [ -z "$thunk" ]; then
        problem "no import slot for $service"
        continue
    fi
    index=$(( (0x$addr - 0x$base - 0x$thunk) / 4 ))
    got=$(awk -v i="$index" 'NR == i + 1 { print $1 }' <<<"$imports")
    if [ "$got" != "$want" ]; then
        problem "$service is imported at ordinal ${got:-none}, its ordinal is $want"
    else
        echo "  $want $service"
    fi
done
for runtime in libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_sjlj-1.dll libwinpthread-1.dll; do
    grep -qi "DLL Name: $runtime" "$build/qfax.dll.txt" "$build/QCORE.dll.txt" &&
        problem "a DLL depends on $runtime (the runtime must be linked in)"
done

# --- QCORE.dll exports ----------------------------------------------------------
echo "QCORE.dll exports:"
addresses=$(export_addresses "$build/QCORE.dll.txt")
[ "$(cut -d' ' -f1 <<<"$addresses" | sort -n)" = "$(cut -d' ' -f2 <<<"$kernel_services" | sort -n)" ] ||
    problem "QCORE.dll export address table holds ordinals $(cut -d' ' -f1 <<<"$addresses" | tr '\n' ' ')"
while read -r name ordinal; do
    rva=$(awk -v o="$ordinal" '$1 == o { print $2 }' <<<"$addresses" | sed 's/^0*//')
    want=$(symbol_rva "$kernel" "$build/QCORE.dll.txt" "$name")
    if [ -z "$rva" ] || [ "$rva" != "$want" ]; then
        problem "QCORE.dll ordinal $ordinal leads to ${rva:-nothing}, $name lies at ${want:-nowhere}"
    else
        echo "  $ordinal $name"
    fi
done <<<"$kernel_services"

[ "$errors" = 0 ] || fail "$errors wrong entries in the export and import tables"
echo "export and import tables: correct"

# --- under wine -------------------------------------------------------------------
if [ "${QFAX_WINE:-1}" = 0 ]; then
    echo "wine load test: left out (QFAX_WINE=0)"
    exit 0
fi
if ! command -v wine >/dev/null; then
    skip "wine is not installed: the tables are correct, the load test did not run; make test-windows installs wine (as root)"
fi
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Windows file names into Unix ones in the locale's character set:
# a UTF-8 locale, so that the load test's non-ASCII file name can be made
# whatever locale the caller has (a fresh Debian system has none set).
export LC_ALL=C.UTF-8
unset DISPLAY
if ! (cd "$build" && timeout 300 wine ./qfax_load_test.exe --probe) >"$build/wine.log" 2>&1; then
    tail -5 "$build/wine.log"
    wineserver -k >/dev/null 2>&1
    skip "wine cannot run 32-bit programs here (is wine32:i386 installed?): the tables are correct, the load test did not run"
fi
(cd "$build" && timeout 300 wine ./qfax_load_test.exe)
status=$?
# The wine server of this prefix would linger for a few seconds; end it now.
wineserver -k >/dev/null 2>&1
[ "$status" = 0 ] || fail "the load test under wine"
echo "wine load test: passed"
