"""Pages for the tests, the library's own decoder called through ctypes, and the
rule that a warning of the module nobody expects fails the test."""
import ctypes
import os
import warnings

import numpy as np
import pytest

import qfax

FORMAT_CODES = {"g3": 66, "g3-2d": 67, "g4": 68, "g3-2d-noeol": 117, "mh": 162}

CORPUS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "corpus")


def make_page(width, height, seed):
    """Rectangles, thin lines and a row of noise: every mode of the codings."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), bool)
    for _ in range(max(3, width * height // 3000)):
        top, left = rng.integers(0, height), rng.integers(0, width)
        page[top:top + rng.integers(1, max(2, height // 3)),
             left:left + rng.integers(1, max(2, width // 6))] ^= True
    page[rng.integers(0, height)] |= rng.random(width) < 0.5
    page[:, 0] = True
    return page


PAGES = {
    "letter": make_page(1728, 48, 1),
    "odd": make_page(1001, 30, 2),
    "tiny": make_page(13, 7, 3),
    "wide": make_page(4864, 10, 4),
}


def pbm_page(name):
    """A page of the shared corpus as a bool array, or a skip when the corpus is absent."""
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip("the shared corpus is not beside the checkout")
    with open(path, "rb") as f:
        magic, size, bits = f.read().split(b"\n", 2)
    width, height = map(int, size.split())
    rows = np.frombuffer(bits, np.uint8).reshape(height, (width + 7) // 8)
    return np.unpackbits(rows, axis=1)[:, :width].astype(bool)


def corpus_bytes(name):
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip("the shared corpus is not beside the checkout")
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture(scope="session")
def library():
    """fltLoadBuffer of the shared library the package holds."""
    lib = ctypes.CDLL(os.path.join(os.path.dirname(qfax.__file__), "libqfax.so"))
    lib.fltLoadBuffer.restype = ctypes.c_int32
    lib.fltLoadBuffer.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_void_p,
                                  ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                  ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32]
    return lib


def library_decode(lib, data, coding, width, height, lsb):
    """The rows fltLoadBuffer decodes (rows padded to 32 bits, 1 = black)."""
    stride = (width + 31) // 32 * 4
    rows = ctypes.create_string_buffer(stride * max(height, 1))
    status = lib.fltLoadBuffer(data, len(data), rows, FORMAT_CODES[coding], width, height, 0, 0,
                               0x8 if lsb else 0)
    assert status == 1
    packed = np.frombuffer(rows.raw, np.uint8)[:stride * height].reshape(height, stride)
    return np.unpackbits(packed, axis=1)[:, :width].astype(bool)


@pytest.fixture(autouse=True)
def warnings_are_errors():
    """A warning of the module that a test does not expect fails it."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", qfax.FaxWarning)
        yield
