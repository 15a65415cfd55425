#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Seeds are short crops of the shared corpus pages, coded by ghostscript's
CCITTFaxEncode filter (the corpus's src/pbm2fax.ps) in every framing, each
behind the few bytes of choices its target reads first. Run it again after a
change of a target's input layout; findings kept as regression seeds
(files named finding-*) are left alone.

    fuzz/make_seeds.py [CORPUS_DIR]
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "shared", "corpus"))
OUT = os.path.join(HERE, "corpus")
TMP = tempfile.mkdtemp(prefix="qfax-seeds-")

# Format selectors of fuzz_common.h ChooseFormat.
SEL = {66: 0, 67: 1, 68: 2, 117: 3, 162: 4, 3: 5}
REVERSE = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))


def read_pbm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 2)
    width, height = map(int, parts[1].split())
    return width, height, parts[2]


def crop(page, top, rows, left=0, width=None):
    """Rows top.. of a page, optionally columns left.. (left a multiple of 8)."""
    w, h, bits = read_pbm(os.path.join(CORPUS, page))
    stride = (w + 7) // 8
    width = width or w - left
    out_stride = (width + 7) // 8
    out = bytearray()
    for y in range(top, min(h, top + rows)):
        row = bits[y * stride + left // 8: y * stride + left // 8 + out_stride]
        row = bytearray(row.ljust(out_stride, b"\0"))
        if width % 8:
            row[-1] &= (0xFF00 >> (width % 8)) & 0xFF
        out += row
    return width, min(h, top + rows) - top, bytes(out)


def gs_code(width, height, bits, k, eol=False, align=False, eob=True):
    """Codes packed rows with ghostscript's CCITTFaxEncode filter."""
    src = os.path.join(TMP, "in.pbm")
    header = b"P4\n%d %d\n" % (width, height)
    open(src, "wb").write(header + bits)
    dst = os.path.join(TMP, "out.fax")
    cmd = ["gs", "-q", "-dNOSAFER", "-dBATCH", "-dNODISPLAY", f"-sIN={src}", f"-sOUT={dst}",
           f"-dW={width}", f"-dH={height}", f"-dOFF={len(header)}", f"-dK={k}"]
    if eol:
        cmd.append("-dEOL=true")
    if align:
        cmd.append("-dALIGN=true")
    if not eob:
        cmd.append("-dEOB=false")
    cmd.append(os.path.join(CORPUS, "src", "pbm2fax.ps"))
    subprocess.run(cmd, check=True)
    return open(dst, "rb").read()


def codings(width, height, bits):
    """(format code, coded bytes) for every framing a peer writes."""
    return [
        (66, gs_code(width, height, bits, 0, eol=True)),
        (67, gs_code(width, height, bits, 4, eol=True)),
        (68, gs_code(width, height, bits, -1)),
        (162, gs_code(width, height, bits, 0, align=True, eob=False)),
    ]


def write(target, name, payload):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    digest = hashlib.sha1(payload).hexdigest()[:10]
    open(os.path.join(folder, f"{name}-{digest}"), "wb").write(payload)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


CROPS = [
    ("text", "p01_text_fine.pbm", 300, 24),
    ("lineart", "p02_lineart_fine.pbm", 900, 16),
    ("halftone", "p03_halftone_fs_fine.pbm", 700, 6),
    ("sparse", "p04_sparse_std.pbm", 0, 40),
    ("noise", "p05_noise_std.pbm", 0, 3),
    ("wide", "p06_wide_text_4864.pbm", 300, 10),
    ("tiny", "p07_tiny_13x7.pbm", 0, 7),
    ("odd", "p08_odd_1001x613.pbm", 80, 32),
]


def raw_probe_seeds():
    """Headerless pages of every coding the raw probe tells apart, both bit orders."""
    width, height, bits = crop("p01_text_fine.pbm", 300, 24)
    for fmt, coded in codings(width, height, bits)[:3]:
        for lsb in (False, True):
            data = coded.translate(REVERSE) if lsb else coded
            write("info", f"raw-{fmt}{'-lsb' if lsb else ''}", bytes([0x04]) + data)


def ccitt_filter_seeds():
    """The Python module's CCITTFaxDecode filter: every K form peers write, and the page
    decoding of qfax.decode for every coding."""
    # K selectors of ccitt_filter.cpp: 0 K=-1, 1 K=0, 3 K=4. Flags: 1 EncodedByteAlign,
    # 2 EndOfLine, 4 EndOfBlock, 8 BlackIs1, 0x10 Rows 0, 0x20 page decoding (then the
    # selector is the format's, 0x40 packed rows, 0x80 least significant bit first).
    forms = [
        ("k-1", 0, 0x04, dict(k=-1)),
        ("k0-eol", 1, 0x06, dict(k=0, eol=True)),
        ("k0-align", 1, 0x01, dict(k=0, align=True, eob=False)),
        ("k0-plain", 1, 0x04, dict(k=0)),
        ("k4-eol-align", 3, 0x07, dict(k=4, eol=True, align=True)),
    ]
    for label, page, top, rows in (CROPS[0], CROPS[6], CROPS[7]):
        width, height, bits = crop(page, top, rows)
        head = bytes([3]) + u16(width - 1)
        for name, selector, flags, options in forms:
            coded = gs_code(width, height, bits, **options)
            for extra in (0x00, 0x18):
                write("ccitt_filter", f"{label}-{name}-{extra:02x}",
                      bytes([selector, flags | extra]) + head + u16(height) + coded)
        for fmt, coded in codings(width, height, bits):
            for lsb in (False, True):
                data = coded.translate(REVERSE) if lsb else coded
                flags = 0x20 | (0x80 if lsb else 0) | (0x40 if fmt in (66, 68) else 0)
                write("ccitt_filter", f"{label}-page-{fmt}{'-lsb' if lsb else ''}",
                      bytes([SEL[fmt], flags | (0x10 if lsb else 0)]) + head + u16(height) + data)


def main():
    for target in ("load_buffer", "load_raw", "load_tiled", "info", "round_trip", "tiff_differential",
                   "ccitt_filter"):
        folder = os.path.join(OUT, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if not name.startswith("finding-"):
                os.remove(os.path.join(folder, name))

    for label, page, top, rows in CROPS:
        width, height, bits = crop(page, top, rows)
        for fmt, coded in codings(width, height, bits):
            for lsb in (False, True):
                data = coded.translate(REVERSE) if lsb else coded
                tag = f"{label}-{fmt}{'-lsb' if lsb else ''}"
                # fltLoadBuffer: selector, flags, width (class 3: raw = width - 1), height.
                if not lsb or fmt in (66, 68):
                    write("load_buffer", tag,
                          bytes([SEL[fmt], 1 if lsb else 0, 3]) + u16(width - 1) + u16(height) + data)
                # Q_LoadRawFax: selector, faxFlags, control, width, height, offset.
                if not lsb or fmt == 67:
                    write("load_raw", tag,
                          bytes([SEL[fmt]]) + u16(1 | (8 if lsb else 0)) + bytes([1 if fmt == 68 else 0, 3])
                          + u16(width - 1) + u16(height) + bytes([0]) + data)
                # Differential, stream form (flags 0x40): coding (0 66, 1 67, 2 68, 3 162),
                # flags, width, height - 1, the coded data.
                if width * height <= 40000 or fmt == 68:
                    write("tiff_differential", tag,
                          bytes([{66: 0, 67: 1, 68: 2, 162: 3}[fmt], 0x40 | (1 if lsb else 0), 3])
                          + u16(width - 1) + bytes([height - 1]) + data)
        # Differential, image form: the packed rows, for each of the six codings.
        if width * height <= 40000:
            for coding in range(6):
                write("tiff_differential", f"{label}-image-{coding}",
                      bytes([coding, coding % 2, 3]) + u16(width - 1) + bytes([height - 1]) + bits)
        # The same rows into the round trip: pattern mode 0 takes them as they are.
        if width * height <= 40000:
            for fmt, flags in ((66, 0), (68, 0x21), (117, 0x42), (162, 0x08), (67, 0x87), (3, 0x12)):
                write("round_trip", f"{label}-{fmt}",
                      bytes([SEL[fmt], flags, 0, 3]) + u16(width - 1) + bytes([height]) + u16(3)
                      + bytes([7, 2, 0]) + bits)

    # Group 3 with a start line and two-dimensional lines, from the 2D stream.
    width, height, bits = crop("p08_odd_1001x613.pbm", 80, 32)
    coded = gs_code(width, height, bits, 4, eol=True)
    write("load_buffer", "odd-117", bytes([SEL[117], 0, 3]) + u16(width - 1) + u16(height) + coded)

    # Headered fax files for fltInfo and fltLoad.
    for label, page, top, rows in CROPS[:1] + CROPS[6:]:
        width, height, bits = crop(page, top, rows)
        for compression, k in ((2, 0), (4, -1)):
            coded = gs_code(width, height, bits, k, eol=(k == 0))
            for order in (0, 1):
                data = coded.translate(REVERSE) if order == 0 else coded
                header = (bytes([0xDC, 0xDC, 0, 0]) + u16(0) + u16(height) + u16(width) + u16(0)
                          + bytes([compression, order]) + u16(0) + u16(196) + u16(204))
                write("info", f"{label}-c{compression}-o{order}",
                      bytes([order * 4]) + header + bytes(492) + data)
    write("info", "short-19", bytes([0]) + bytes([0xDC, 0xDC, 0, 0]) + bytes(15))
    write("info", "header-only", bytes([0]) + bytes([0xDC, 0xDC, 0, 0, 0, 0, 5, 0, 13, 0, 0, 0, 2, 1]) + bytes(6))
    width, height, bits = crop("p07_tiny_13x7.pbm", 0, 7)
    write("info", "raw-g4", bytes([0x04]) + gs_code(width, height, bits, -1))
    raw_probe_seeds()
    ccitt_filter_seeds()

    # Strips and tiles for Q_LoadTiledFax: the file is the tiles one after
    # another; geometry byte: tile width mode (bits 0-2), tile height mode (3-5).
    def tiled_seed(label, fmt, width, height, bits, tile_width, tile_height, geometry, tw_raw, th_raw, raw_tiles=()):
        stride = (width + 7) // 8
        across = (width + tile_width - 1) // tile_width
        down = (height + tile_height - 1) // tile_height
        blobs = []
        for r in range(down):
            for c in range(across):
                index = r * across + c
                rows_here = tile_height
                tile_stride = (tile_width + 7) // 8
                tile = bytearray()
                for y in range(r * tile_height, r * tile_height + rows_here):
                    if y < height:
                        row = bits[y * stride: (y + 1) * stride]
                        piece = bytearray(row[c * tile_stride: (c + 1) * tile_stride].ljust(tile_stride, b"\0"))
                    else:
                        piece = bytearray(tile_stride)
                    tile += piece
                if index in raw_tiles:
                    blobs.append(bytes(tile))
                else:
                    blobs.append(gs_code(tile_width, rows_here, bytes(tile), -1 if fmt == 68 else 0,
                                         eol=(fmt == 66)))
        table = b""
        offset = 0
        for index, blob in enumerate(blobs):
            table += u16(offset) + u16(len(blob)) + (bytes([1 if index in raw_tiles else 0]) if raw_tiles else b"")
            offset += len(blob)
        control = 0x08 | (0x04 if raw_tiles else 0)
        head = (bytes([SEL[fmt]]) + u16(1) + bytes([control, geometry, 3]) + u16(width - 1) + u16(height)
                + u16(tw_raw) + u16(th_raw) + bytes([len(blobs)]))
        write("load_tiled", label, head + table + b"".join(blobs))

    width, height, bits = crop("p08_odd_1001x613.pbm", 80, 32)
    tiled_seed("odd-strips-g4", 68, width, height, bits, width, 8, 0 | (1 << 3), 0, 7)
    tiled_seed("odd-strips-g3", 66, width, height, bits, width, 16, 0 | (1 << 3), 0, 15)
    width, height, bits = crop("p01_text_fine.pbm", 300, 24, 0, 256)
    tiled_seed("text-tiles-g4", 68, width, height, bits, 64, 8, 2 | (1 << 3), 7, 7)
    tiled_seed("text-tiles-raw", 68, width, height, bits, 64, 8, 2 | (1 << 3), 7, 7, raw_tiles=(1, 5))
    width, height, bits = crop("p07_tiny_13x7.pbm", 0, 7)
    tiled_seed("tiny-strip", 68, width, height, bits, width, 7, 0 | (1 << 3), 0, 6)

    total = 0
    for root, _, files in os.walk(OUT):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    print(f"seed corpora: {total} bytes under {OUT}")


if __name__ == "__main__":
    main()
