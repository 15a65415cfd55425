"""qfax.decode, qfax.encode and qfax.probe against the library's own decoder."""
import threading
import warnings

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import qfax
from conftest import PAGES, FORMAT_CODES, corpus_bytes, library_decode, pbm_page


def bits(text):
    """Bytes from a string of 0 and 1 (spaces ignored), padded with zero bits."""
    text = text.replace(" ", "")
    text += "0" * (-len(text) % 8)
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


EOFB = "000000000001 000000000001"
# Group 4 codes: vertical 0, horizontal mode, white run 0, black run 8.
V0, H, WHITE_0, BLACK_8 = "1", "001", "00110101", "000101"


@pytest.mark.parametrize("name", PAGES)
@pytest.mark.parametrize("lsb", [False, True])
@pytest.mark.parametrize("coding", qfax.CODINGS)
def test_round_trip(library, coding, lsb, name):
    page = PAGES[name]
    height, width = page.shape
    data = qfax.encode(page, coding, lsb)
    assert isinstance(data, bytes)
    decoded = qfax.decode(data, coding, width, height, lsb)
    assert decoded.dtype == bool and decoded.shape == page.shape
    assert_array_equal(decoded, page)
    assert_array_equal(qfax.decode(data, coding, width, lsb=lsb), page)  # to the page's end
    packed = qfax.decode(data, coding, width, height, lsb, packed=True)
    assert packed.dtype == np.uint8 and packed.shape == (height, (width + 7) // 8)
    assert_array_equal(packed, np.packbits(page, axis=1))
    if width < 65536:  # the memory entry point's limit
        assert_array_equal(library_decode(library, data, coding, width, height, lsb), page)
    # Other forms of the same rows code alike.
    assert qfax.encode(np.packbits(page, axis=1), coding, lsb, width=width) == data
    assert qfax.encode(np.packbits(page, axis=1).tobytes(), coding, lsb, width=width) == data
    assert qfax.encode(page.astype(np.uint8) * 255, FORMAT_CODES[coding], lsb) == data


def test_arrays_of_any_layout_code_as_their_pixels():
    page = PAGES["odd"]
    data = qfax.encode(page)
    big = np.zeros((40, 1020), bool)
    big[3:33, 7:1008] = page
    assert qfax.encode(big[3:33, 7:1008]) == data
    assert qfax.encode(np.asfortranarray(page)) == data
    assert qfax.encode(page[::-1]) == qfax.encode(np.ascontiguousarray(page[::-1]))
    assert qfax.encode(page[:, ::-1]) == qfax.encode(np.ascontiguousarray(page[:, ::-1]))
    wider = np.zeros((30, 128), np.uint8)
    wider[:, :126] = np.packbits(page, axis=1)
    assert qfax.encode(wider, width=1001) == data


def test_widest_rows_split_their_runs():
    page = np.zeros((3, 70000), bool)
    page[1, 69990:] = True
    # The probe does not vouch for Group 3 lines this wide.
    warnings.filterwarnings("ignore", "the data does not read cleanly", qfax.FaxWarning)
    for coding in qfax.CODINGS:
        assert_array_equal(qfax.decode(qfax.encode(page, coding), coding, 70000), page)


def test_empty_page_codes_to_end_codes_only():
    page = np.zeros((0, 1728), bool)
    for coding in qfax.CODINGS:
        data = qfax.encode(page, coding)
        assert len(data) <= 6
        assert qfax.decode(data, coding, 1728, 0).shape == (0, 1728)
        assert qfax.decode(data, coding, 1728, 0, packed=True).shape == (0, 216)
        with pytest.raises(qfax.Error, match="no coded lines found"):
            qfax.decode(data, coding, 1728)


@pytest.mark.parametrize("name,coding,lsb", [
    ("p01_text_fine.gs.g4", "g4", False),
    ("p01_text_fine.gsdev-faxg4.g4", "g4", False),
    ("p01_text_fine.g3", "g3", False),
    ("p01_text_fine.lsb.g3", "g3", True),
    ("p01_text_fine.align8.g3", "g3", False),
    ("p01_text_fine.gs-2d.g3", "g3-2d", False),
    ("p01_text_fine.gsdev-faxg32d.g3", "g3-2d", False),
    ("p01_text_fine.gs.rle", "mh", False),
])
def test_peers_pages_decode_to_their_picture(name, coding, lsb):
    page = pbm_page("p01_text_fine.pbm")
    data = corpus_bytes(name)
    assert_array_equal(qfax.decode(data, coding, 1728, lsb=lsb), page)
    assert_array_equal(qfax.decode(data, coding, 1728, 2292, lsb), page)


@pytest.mark.parametrize("coding", ["g3", "g3-2d", "g4"])
@pytest.mark.parametrize("lsb", [False, True])
def test_probe_tells_coding_order_and_size(coding, lsb):
    page = PAGES["letter"]
    answer = qfax.probe(qfax.encode(page, coding, lsb))
    assert answer == qfax.Probe(coding, lsb, 1728, 48)
    assert (answer.coding, answer.lsb, answer.width, answer.height) == (coding, lsb, 1728, 48)


@pytest.mark.parametrize("data", [b"", bytes(100), b"%PDF-1.4\n" * 20,
                                  np.random.default_rng(5).bytes(3000)])
def test_probe_recognises_nothing_in_other_data(data):
    assert qfax.probe(data) is None


def damage_warning(caught):
    """The one DamagedDataWarning among the warnings caught."""
    found = [w.message for w in caught if isinstance(w.message, qfax.DamagedDataWarning)]
    assert len(found) == 1
    return found[0]


def cut_inside_row(page, coding, row, lsb=False):
    """Coded data of the page cut one byte into the codes of `row`: where the data of
    the first `row` rows stops being the same as the whole page's."""
    whole = qfax.encode(page, coding, lsb)
    first = qfax.encode(page[:row], coding, lsb)
    same = next((i for i, (a, b) in enumerate(zip(whole, first)) if a != b), len(first))
    return whole[:same + 1]


@pytest.mark.parametrize("coding", qfax.CODINGS)
def test_data_that_ends_early_pads_with_white_from_the_cut_row(coding):
    page = PAGES["letter"].copy()
    page[20] = np.random.default_rng(7).random(1728) < 0.5  # many codes: the cut lies inside
    data = cut_inside_row(page, coding, 20)
    with pytest.warns(qfax.DamagedDataWarning) as caught:
        rows = qfax.decode(data, coding, 1728, 48)
    damage = damage_warning(caught)
    assert (damage.first_row, damage.padded_rows) == (20, 28)
    assert str(damage) == "coded data damaged from row 20: 28 lines padded with white"
    assert_array_equal(rows[:20], page[:20])
    assert not rows[20:].any()
    # Without a height the page ends where its data ends: no damage. (The probe,
    # which vouches for Group 4 pages it reads to their EOFB, doubts this one.)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert_array_equal(qfax.decode(data, coding, 1728), page[:20])
    assert not [w for w in caught if isinstance(w.message, qfax.DamagedDataWarning)]
    assert len(caught) == (1 if coding == "g4" else 0)


def test_damage_inside_the_page_names_its_row():
    # Row 0 black, rows 1 to 15 the same (two V0 each: where black begins and
    # ends); a stray zero byte in place of row 16's codes, which makes it white;
    # rows 17 to 24 copy the row above; then the end of block.
    data = bits(H + WHITE_0 + BLACK_8 + V0 * 30 + "00000000" + V0 * 8 + EOFB)
    expected = np.zeros((25, 8), bool)
    expected[:16] = True
    for height in (25, None):
        with pytest.warns(qfax.DamagedDataWarning) as caught:
            rows = qfax.decode(data, "g4", 8, height)
        damage = damage_warning(caught)
        assert (damage.first_row, damage.padded_rows) == (16, 0)
        assert str(damage) == "coded data damaged from row 16"
        assert_array_equal(rows, expected)


def test_code_that_stops_the_decoder_pads_from_its_row():
    # Ten white rows, then an extension code the decoder does not know.
    data = bits(V0 * 10 + "0000001000" + V0 * 20)
    with pytest.warns(qfax.DamagedDataWarning) as caught:
        rows = qfax.decode(data, "g4", 8, 30)
    assert (damage_warning(caught).first_row, damage_warning(caught).padded_rows) == (10, 20)
    assert rows.shape == (30, 8) and not rows.any()
    # Without a height the page ends there, and says so.
    with pytest.warns(qfax.DamagedDataWarning) as caught:
        assert qfax.decode(data, "g4", 8).shape == (10, 8)
    assert damage_warning(caught).first_row == 10


def test_warnings_filtered_to_errors_raise():
    data = cut_inside_row(PAGES["letter"], "mh", 40)
    with pytest.raises(qfax.DamagedDataWarning):
        qfax.decode(data, "mh", 1728, 48)


def test_any_bytes_decode_without_failing():
    rng = np.random.default_rng(11)
    decoded = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qfax.FaxWarning)
        for _ in range(40):
            data = rng.bytes(int(rng.integers(0, 400)))
            for coding in qfax.CODINGS:
                for height in (None, 50):
                    try:
                        rows = qfax.decode(data, coding, int(rng.integers(1, 3000)), height,
                                           bool(rng.integers(0, 2)))
                    except qfax.Error as error:  # not fax data of that coding
                        assert "not fax data" in str(error) or "no coded lines" in str(error)
                        continue
                    assert rows.ndim == 2 and (height is None or rows.shape[0] == height)
                    decoded += 1
    assert decoded > 0


def test_threads_decode_alike():
    data = qfax.encode(PAGES["letter"], "g4")
    results = [None] * 8

    def work(index):
        results[index] = [qfax.decode(data, "g4", 1728, 48) for _ in range(20)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for arrays in results:
        for rows in arrays:
            assert_array_equal(rows, PAGES["letter"])


@pytest.mark.parametrize("call,error,words", [
    (lambda: qfax.decode(b"", "g5", 1728), ValueError, "unknown coding 'g5'"),
    (lambda: qfax.decode(b"", 3, 1728), ValueError, "unknown format code 3"),
    (lambda: qfax.decode(b"", None, 1728), TypeError, "coding must be"),
    (lambda: qfax.decode(b"", "g4", 0), ValueError, "width must be 1 to 199999"),
    (lambda: qfax.decode(b"", "g4", 200000), ValueError, "width must be 1 to 199999"),
    (lambda: qfax.decode(b"", "g4", 1728, -1), ValueError, "height must be"),
    (lambda: qfax.decode(b"", "g4", 1728, 2**80), ValueError, "height is out of range"),
    (lambda: qfax.decode(b"", "g4", 1728, 2.5), TypeError, ""),
    (lambda: qfax.decode("text", "g4", 1728), TypeError, ""),
    (lambda: qfax.decode(b"", "g4", 200000 * 3000, 1), ValueError, "width"),
    (lambda: qfax.decode(b"", "g4", 199999, 100000), qfax.Error, "too large"),
    (lambda: qfax.encode(np.zeros((2, 2, 2), bool)), ValueError, "2-D array"),
    (lambda: qfax.encode(np.zeros((2, 8), np.float32)), ValueError, "bool or uint8"),
    (lambda: qfax.encode(np.zeros((2, 200000), bool)), ValueError, "width must be"),
    (lambda: qfax.encode(np.zeros((2, 0), bool)), ValueError, "width must be"),
    (lambda: qfax.encode(np.zeros((2, 3), np.uint8), width=30), ValueError, "need 4 bytes"),
    (lambda: qfax.encode(b"12345", width=16), ValueError, "not whole rows"),
    (lambda: qfax.encode([1, 2], width=16), TypeError, ""),
    (lambda: qfax.encode([[True]], "g4"), None, ""),
    (lambda: qfax.encode(np.zeros((2, 8), bool), "g9"), ValueError, "unknown coding"),
    (lambda: qfax.probe(12), TypeError, ""),
])
def test_bad_arguments_raise(call, error, words):
    if error is None:
        assert isinstance(call(), bytes)
        return
    with pytest.raises(error, match=words):
        call()
