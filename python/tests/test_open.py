"""qfax.open: the pages of TIFF, PDF, headered fax files and headerless data."""
import io
import struct

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import qfax
from conftest import PAGES
from pdf_fixtures import write_pdf

def tiff(pages):
    """A little-endian TIFF of one strip a page. pages: (coded bytes, width, height,
    compression, extra tags {tag: (type, value)})."""
    out = bytearray(b"II*\0\0\0\0\0")
    links = [4]  # where the offset of the next directory goes
    for data, width, height, compression, extra in pages:
        strip = len(out)
        out += data + b"\0" * (len(data) % 2)
        rationals = len(out)
        out += struct.pack("<IIII", 204, 1, 196, 1)
        tags = {256: (4, width), 257: (4, height), 258: (3, 1), 259: (3, compression),
                262: (3, 0), 273: (4, strip), 277: (3, 1), 278: (4, height),
                279: (4, len(data)), 282: (5, rationals), 283: (5, rationals + 8),
                296: (3, 2)}
        tags.update(extra)
        directory = len(out)
        struct.pack_into("<I", out, links[-1], directory)
        out += struct.pack("<H", len(tags))
        for tag in sorted(tags):
            kind, value = tags[tag]
            out += struct.pack("<HHII", tag, kind, 1, value)
        links.append(len(out))
        out += b"\0\0\0\0"
    return bytes(out)


def headered(data, width, height, group3, lsb):
    """A headered fax file: the 20-byte header, coded data from offset 512."""
    header = struct.pack("<4sHHHH4BHH", b"\xdc\xdc\0\0", 0, height, width, 0,
                         2 if group3 else 4, 0 if lsb else 1, 0, 0, 98, 204)
    return header.ljust(512, b"\0") + data


def test_multi_page_tiff_in_three_codings(tmp_path):
    letter, odd, tiny = PAGES["letter"], PAGES["odd"], PAGES["tiny"]
    path = tmp_path / "three.tif"
    path.write_bytes(tiff([
        (qfax.encode(letter, "g4"), 1728, 48, 4, {}),
        (qfax.encode(odd, "g3", lsb=True), 1001, 30, 3, {266: (3, 2), 292: (4, 0)}),
        (qfax.encode(tiny, "g3-2d"), 13, 7, 3, {292: (4, 1)}),
    ]))
    pages = qfax.open(path)  # a path-like object
    assert [p.number for p in pages] == [1, 2, 3]
    assert [(p.coding, p.lsb) for p in pages] == [("g4", False), ("g3", True), ("g3-2d", False)]
    for page, picture in zip(pages, (letter, odd, tiny)):
        assert (page.height, page.width) == picture.shape
        assert page.resolution == (204, 196) and page.problem is None
        assert_array_equal(page.array(), picture)
        assert_array_equal(page.array(packed=True), np.packbits(picture, axis=1))
    assert repr(pages[1]) == "<qfax.Page page 2: g3, 1001 x 30 pixels, 204 x 196 dpi>"
    # The same file from its bytes.
    assert_array_equal(qfax.open(path.read_bytes())[2].array(), tiny)


def test_turned_tiff_page_comes_out_as_it_is_meant_to_be_seen():
    page = PAGES["odd"]  # stored 1001 wide; Orientation 6: first row on the right
    [opened] = qfax.open(tiff([(qfax.encode(page, "g4"), 1001, 30, 4, {274: (3, 6)})]))
    assert (opened.width, opened.height) == (30, 1001)
    assert_array_equal(opened.array(), np.rot90(page, -1))


def test_pillow_multi_page_tiff_and_to_pil():
    Image = pytest.importorskip("PIL.Image")
    pictures = [PAGES["letter"], PAGES["odd"]]
    out = io.BytesIO()
    frames = [Image.fromarray(~p).convert("1") for p in pictures]
    frames[0].save(out, "TIFF", compression="group4", save_all=True, append_images=frames[1:],
                   dpi=(204, 98))
    pages = qfax.open(out.getvalue())
    assert len(pages) == 2
    for page, picture in zip(pages, pictures):
        assert_array_equal(page.array(), picture)
        shown = page.to_pil()
        assert shown.mode == "1" and shown.size == (picture.shape[1], picture.shape[0])
        assert shown.info["dpi"] == (204, 98)
        assert_array_equal(np.asarray(shown), ~picture)  # Pillow's True is white


def test_pdf_pages(tmp_path):
    letter, odd, tiny = PAGES["letter"], PAGES["odd"], PAGES["tiny"]
    path = str(tmp_path / "three.pdf")
    write_pdf(path, [
        (1728, 48, qfax.encode(letter, "g4"), {"K": -1, "Columns": 1728, "Rows": 48}),
        (1001, 30, qfax.encode(odd, "g3"), {"K": 0, "EndOfLine": True, "Columns": 1001}),
        (13, 7, qfax.encode(tiny, "g3-2d"), {"K": 4, "EndOfLine": True, "Columns": 13,
                                             "BlackIs1": True}),
    ])
    pages = qfax.open(path)
    assert [p.coding for p in pages] == ["g4", "g3", "g3-2d"]
    assert [p.resolution for p in pages] == [(72, 72)] * 3  # one pixel a point
    assert_array_equal(pages[0].array(), letter)
    assert_array_equal(pages[1].array(), odd)
    assert_array_equal(pages[2].array(), ~tiny)  # BlackIs1: the coded black shows white


@pytest.mark.parametrize("group3,lsb", [(True, False), (False, True)])
def test_headered_fax_file(group3, lsb):
    page = PAGES["odd"]
    data = qfax.encode(page, "g3" if group3 else "g4", lsb)
    [opened] = qfax.open(headered(data, 1001, 30, group3, lsb))
    assert (opened.coding, opened.lsb, opened.width, opened.height) == (
        "g3" if group3 else "g4", lsb, 1001, 30)
    assert opened.resolution == (204, 98)
    assert_array_equal(opened.array(), page)


def test_headerless_data_of_two_pages():
    letter, odd = PAGES["letter"], PAGES["odd"]
    data = qfax.encode(letter, "g4") + qfax.encode(odd, "g4")
    pages = qfax.open(data)  # the probe finds the coding and each page's width
    assert [(p.coding, p.width, p.height) for p in pages] == [("g4", 1728, 48), ("g4", 1001, 30)]
    assert_array_equal(pages[0].array(), letter)
    assert_array_equal(pages[1].array(), odd)
    # qfax.decode takes the first page and says what it left.
    with pytest.warns(qfax.FaxWarning, match="after the end of the page were not decoded"):
        assert_array_equal(qfax.decode(data, "g4", 1728), letter)


def test_damaged_page_warns_with_its_place_and_the_rest_decode():
    letter, odd = PAGES["letter"], PAGES["odd"]
    cut = qfax.encode(odd, "g4")
    cut = cut[:len(cut) // 2]
    pages = qfax.open(tiff([(qfax.encode(letter, "g4"), 1728, 48, 4, {}),
                            (cut, 1001, 30, 4, {})]))
    assert_array_equal(pages[0].array(), letter)
    with pytest.warns(qfax.DamagedDataWarning, match=r"^<data> page 2: coded data damaged from row"
                      ) as caught:
        rows = pages[1].array()
    damage = [w.message for w in caught if isinstance(w.message, qfax.DamagedDataWarning)][0]
    first = damage.first_row
    assert 0 < first < 30 and damage.padded_rows > 0
    assert_array_equal(rows[:first], odd[:first])
    assert not rows[30 - damage.padded_rows:].any()


def test_page_that_cannot_be_read_is_kept_and_said():
    gray = bytes(range(256)) * 4
    data = tiff([(qfax.encode(PAGES["tiny"], "g4"), 13, 7, 4, {}),
                 (gray, 32, 32, 1, {258: (3, 8)})])
    with pytest.warns(qfax.FaxWarning, match="page 2: not a bi-level picture"):
        pages = qfax.open(data)
    assert pages[1].problem.startswith("not a bi-level picture")
    with pytest.raises(qfax.Error, match="page 2: not a bi-level picture"):
        pages[1].array()
    assert_array_equal(pages[0].array(), PAGES["tiny"])


@pytest.mark.parametrize("source,options,words", [
    ("/nonexistent/page.tif", {}, "file cannot be opened for reading"),
    (b"\x5a" * 300, {}, "unknown raw data"),
    (tiff([(b"\0", 8, 1, 4, {})]), {"coding": "g4"}, "describes headerless data"),
    (b"", {"coding": "g4", "width": 0}, "width must be"),
    (b"", {"height": 0}, "height must be at least 1"),
    (b"", {"resolution": (0, 98)}, "resolution must be"),
    (b"", {"resolution": "fine"}, "resolution must be a pair"),
    (b"", {"coding": "g7"}, "unknown coding"),
])
def test_documents_that_cannot_be_read_raise(source, options, words):
    with pytest.raises((qfax.Error, ValueError, TypeError), match=words):
        qfax.open(source, **options)


def test_pages_decode_on_threads_alike():
    from concurrent.futures import ThreadPoolExecutor

    data = tiff([(qfax.encode(p, "g4"), p.shape[1], p.shape[0], 4, {}) for p in PAGES.values()])
    pages = qfax.open(data)
    with ThreadPoolExecutor(4) as pool:
        arrays = list(pool.map(lambda page: page.array(), pages * 4))
    for rows, picture in zip(arrays, list(PAGES.values()) * 4):
        assert_array_equal(rows, picture)
