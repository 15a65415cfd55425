"""qfax.ccitt_decode against poppler: small PDFs whose images poppler's pdfimages
decodes, in every form of the CCITTFaxDecode parameters."""
import os
import shutil
import subprocess
import warnings

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import qfax
from conftest import PAGES
from pdf_fixtures import have_poppler, poppler_images, write_pdf

pytestmark = pytest.mark.skipif(not have_poppler(), reason="pdfimages (poppler-utils) is missing")

# Ghostscript's CCITTFaxEncode filter, for the forms qfax.encode does not write:
# it codes the packed rows of a file (1 = black, as /BlackIs1 true takes them).
ENCODE_PS = b"""
/inf IN (r) file def
/outf OUT (w) file
  << /K K /Columns W /Rows H /BlackIs1 true /EndOfLine EOL /EncodedByteAlign ALIGN
     /EndOfBlock EOB >> /CCITTFaxEncode filter def
/buf 65535 string def
{ inf buf readstring exch outf exch writestring not { exit } if } loop
outf closefile
"""


def gs_encode(folder, page, K, EndOfLine=False, EncodedByteAlign=False, EndOfBlock=True):
    if shutil.which("gs") is None:
        pytest.skip("ghostscript is missing")
    height, width = page.shape
    rows, script, out = (os.path.join(folder, n) for n in ("rows", "encode.ps", "out"))
    with open(rows, "wb") as f:
        f.write(np.packbits(page, axis=1).tobytes())
    with open(script, "wb") as f:
        f.write(ENCODE_PS)
    flag = lambda v: "true" if v else "false"  # noqa: E731
    subprocess.run(["gs", "-q", "-dNOSAFER", "-dBATCH", "-dNODISPLAY", f"-sIN={rows}",
                    f"-sOUT={out}", f"-dW={width}", f"-dH={height}", f"-dK={K}",
                    f"-dEOL={flag(EndOfLine)}", f"-dALIGN={flag(EncodedByteAlign)}",
                    f"-dEOB={flag(EndOfBlock)}", script], check=True)
    with open(out, "rb") as f:
        return f.read()


def shown(output, width, height):
    """The picture the filter's output shows as a DeviceGray image: 0 is black."""
    rows = np.frombuffer(output, np.uint8).reshape(height, (width + 7) // 8)
    return np.unpackbits(rows, axis=1)[:, :width] == 0


# (name, DecodeParms, the data: qfax's coding, or ghostscript's filter parameters)
FORMS = [
    ("K<0", dict(K=-1), "g4"),
    ("K<0 without EOFB", dict(K=-1, EndOfBlock=False), dict(K=-1, EndOfBlock=False)),
    ("K=0 EndOfLine", dict(K=0, EndOfLine=True), "g3"),
    ("K=0 EndOfLine aligned", dict(K=0, EndOfLine=True, EncodedByteAlign=True),
     dict(K=0, EndOfLine=True, EncodedByteAlign=True)),
    ("K=0 EncodedByteAlign", dict(K=0, EncodedByteAlign=True, EndOfBlock=False), "mh"),
    ("K=0 EOLs it does not promise", dict(K=0), "g3"),
    ("K=0 without EOLs", dict(K=0), dict(K=0)),
    ("K=0 without EOLs or RTC", dict(K=0, EndOfBlock=False), dict(K=0, EndOfBlock=False)),
    ("K>0 EndOfLine", dict(K=4, EndOfLine=True), "g3-2d"),
    ("K>0 EndOfLine aligned", dict(K=2, EndOfLine=True, EncodedByteAlign=True),
     dict(K=2, EndOfLine=True, EncodedByteAlign=True)),
    ("K>0 with EOLs it does not promise", dict(K=1), "g3-2d"),
    ("BlackIs1", dict(K=-1, BlackIs1=True), "g4"),
    ("BlackIs1 K=0", dict(K=0, EndOfLine=True, BlackIs1=True), "g3"),
]


@pytest.mark.parametrize("page_name", ["letter", "odd"])
@pytest.mark.parametrize("name,parms,source", FORMS, ids=[f[0] for f in FORMS])
def test_filter_output_shows_what_poppler_shows(tmp_path, page_name, name, parms, source):
    page = PAGES[page_name]
    height, width = page.shape
    data = (qfax.encode(page, source) if isinstance(source, str)
            else gs_encode(str(tmp_path), page, **source))
    images = []
    for rows in (height, 0):
        decode_parms = dict(parms, Columns=width, Rows=rows)
        output = qfax.ccitt_decode(data, **decode_parms)
        assert len(output) == height * ((width + 7) // 8)
        images.append((width, height, data, decode_parms))
        seen = shown(output, width, height)
        assert_array_equal(seen, ~page if parms.get("BlackIs1") else page)
    pdf = str(tmp_path / "images.pdf")
    write_pdf(pdf, images)
    extracted = tmp_path / "poppler"
    extracted.mkdir()
    for poppler, (w, h, d, p) in zip(poppler_images(pdf, str(extracted)), images):
        assert_array_equal(poppler, shown(qfax.ccitt_decode(d, **p), w, h))


def test_padding_bits_of_a_row_are_white():
    page = PAGES["odd"]  # 1001 pixels: 7 bits of padding a row
    data = qfax.encode(page, "g4")
    for black_is_1, white in ((False, 0x7F), (True, 0x00)):
        rows = np.frombuffer(qfax.ccitt_decode(data, K=-1, Columns=1001, Rows=30,
                                               BlackIs1=black_is_1), np.uint8).reshape(30, 126)
        assert ((rows[:, -1] & 0x7F) == white).all()


def test_parameters_come_as_a_pdf_library_hands_them():
    page = PAGES["letter"]
    data = qfax.encode(page, "g4")
    parms = {"K": -1, "Columns": 1728, "Rows": 48, "BlackIs1": False, "EndOfBlock": True,
             "EncodedByteAlign": False, "EndOfLine": False, "DamagedRowsBeforeError": 0}
    assert shown(qfax.ccitt_decode(data, **parms), 1728, 48).tolist() == page.tolist()
    assert qfax.ccitt_decode(bytearray(data), -1, 1728, 48) == qfax.ccitt_decode(
        memoryview(data), K=np.int64(-1), Columns=np.int32(1728), Rows=48)


def test_damaged_rows_warn_and_decode_as_the_codec_decodes():
    page = PAGES["letter"]
    data = qfax.encode(page, "g4")[:400]
    with pytest.warns(qfax.DamagedDataWarning) as caught:
        output = qfax.ccitt_decode(data, K=-1, Columns=1728, Rows=48)
    damage = [w.message for w in caught if isinstance(w.message, qfax.DamagedDataWarning)][0]
    first = damage.first_row
    assert 0 < first < 48 and damage.padded_rows == 48 - first
    seen = shown(output, 1728, 48)
    assert_array_equal(seen[:first], page[:first])
    assert not seen[first:].any()


def test_forms_without_a_coding_decode_as_the_tool_reads_them(tmp_path):
    """Lines of the forms the codec has no coding for decode as the nearest one, with a
    word; lines that are not what the parameters say are read as they say, the damage
    reported; both as qfax.open of a PDF holding them reads them."""
    page = PAGES["letter"]
    cases = [
        # Group 4 lines said to be aligned that are not: plain Group 4.
        (qfax.encode(page, "g4"), dict(K=-1, EncodedByteAlign=True), "aligned to bytes", True),
        # Tag bits without EOLs: damaged.
        (gs_encode(str(tmp_path), page, K=4), dict(K=4), "tag bits have no EOLs", False),
        # Byte-aligned lines in a PDF that does not say so: damaged, as poppler reads them.
        (qfax.encode(page, "mh"), dict(K=0), "coded data damaged from row", False),
    ]
    for data, parms, words, right in cases:
        parms = dict(parms, Columns=1728, Rows=48)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                output = qfax.ccitt_decode(data, **parms)
            except qfax.Error as error:  # no clean first line: not a page
                output = str(error)
        said = [str(w.message) for w in caught]
        assert any(words in text for text in said), said
        if right:
            assert_array_equal(shown(output, 1728, 48), page)
            assert not [w for w in caught if isinstance(w.message, qfax.DamagedDataWarning)]
        pdf = str(tmp_path / "form.pdf")
        write_pdf(pdf, [(1728, 48, data, parms)])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qfax.FaxWarning)
            [opened] = qfax.open(pdf)
            try:
                seen = opened.array()
            except qfax.Error as error:
                seen = str(error)
        if isinstance(output, str):
            assert isinstance(seen, str) and output in seen
        else:
            assert_array_equal(shown(output, 1728, 48), seen)


@pytest.mark.parametrize("parms,error,words", [
    (dict(K=-1, Columns=0), ValueError, "Columns must be 1 to 199999"),
    (dict(K=-1, Columns=200000), ValueError, "Columns must be"),
    (dict(K=-1, Rows=-1), ValueError, "Rows must be"),
    (dict(K=-1, Columns=199999, Rows=100000), qfax.Error, "too large"),
])
def test_parameters_that_describe_no_image_are_refused(parms, error, words):
    with pytest.raises(error, match=words):
        qfax.ccitt_decode(qfax.encode(PAGES["letter"], "g4"), **parms)
