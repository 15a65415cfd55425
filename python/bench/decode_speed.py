#!/usr/bin/python3
"""Speed of qfax.decode in one process, as ratios against what it replaces.

    PYTHONPATH=build-python/python /usr/bin/python3 python/bench/decode_speed.py [CORPUS_DIR]

1. The corpus text page (Group 4, 1728 x 2292) decoded into a numpy array:
   qfax.decode of its coded bytes against Pillow opening the same page as a TIFF
   (from memory) and converting it with numpy.asarray. Goal: 3 times as fast.
2. qfax.decode from 4 threads against 1 thread, pages a second. Goal: 3 times.

Each figure is the best of several rounds, and the rounds of the two sides
alternate, so that a busy moment of a shared machine hits both alike.
"""
import io
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import qfax

ROUNDS = 7


def best_seconds(work, repeats):
    """The fastest of ROUNDS rounds of `repeats` calls, per call."""
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(repeats):
            work()
        best = min(best, (time.perf_counter() - start) / repeats)
    return best


def alternate(works, repeats):
    """Rounds of every work in turn; the best round of each, per call."""
    best = [float("inf")] * len(works)
    for _ in range(ROUNDS):
        for i, work in enumerate(works):
            start = time.perf_counter()
            work(repeats)
            best[i] = min(best[i], (time.perf_counter() - start) / repeats)
    return best


def text_page(corpus):
    """(coded G4 bytes, a G4 TIFF of the same page, width, height, name)."""
    strip = os.path.join(corpus, "p01_text_fine.gs.g4")  # the strip of the TIFF below
    tiff = os.path.join(corpus, "p01_text_fine.g4.tif")
    if os.path.exists(strip) and os.path.exists(tiff):
        with open(strip, "rb") as f, open(tiff, "rb") as g:
            return f.read(), g.read(), 1728, 2292, "p01_text_fine"
    # Without the corpus: a page of blocks of text-like strokes, and Pillow's TIFF of it.
    from PIL import Image

    rng = np.random.default_rng(1)
    page = np.zeros((2292, 1728), bool)
    for top in range(100, 2200, 40):
        for left in range(100, 1600, 14):
            if rng.random() < 0.8:
                page[top:top + 24, left:left + 10] = rng.random((24, 10)) < 0.35
    out = io.BytesIO()
    Image.fromarray(~page).convert("1").save(out, "TIFF", compression="group4")
    return qfax.encode(page, "g4"), out.getvalue(), 1728, 2292, "a made page (no corpus)"


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "corpus")
    try:
        from PIL import Image
    except ImportError:
        sys.exit("decode_speed: Pillow is missing (Debian package python3-pil)")
    coded, tiff, width, height, name = text_page(corpus)

    def pillow(repeats):
        for _ in range(repeats):
            np.asarray(Image.open(io.BytesIO(tiff)))

    def ours(repeats):
        for _ in range(repeats):
            qfax.decode(coded, "g4", width, height)

    def ours_to_the_end(repeats):
        for _ in range(repeats):
            qfax.decode(coded, "g4", width)

    pil_rows, our_rows = np.asarray(Image.open(io.BytesIO(tiff))), qfax.decode(coded, "g4", width)
    if not np.array_equal(pil_rows, ~our_rows):
        sys.exit("decode_speed: Pillow and qfax decode the page differently")
    pil_time, our_time, end_time = alternate([pillow, ours, ours_to_the_end], 20)
    print(f"decoding {name} (Group 4, {width} x {height}) into a numpy array, one thread:")
    print(f"  Pillow, TIFF from memory + numpy.asarray  {pil_time * 1e3:8.3f} ms a page")
    print(f"  qfax.decode, height given                 {our_time * 1e3:8.3f} ms a page"
          f"   {pil_time / our_time:5.1f} x Pillow (goal 3 x)")
    print(f"  qfax.decode, height=None                  {end_time * 1e3:8.3f} ms a page"
          f"   {pil_time / end_time:5.1f} x Pillow")

    pages = 200
    rates = {}
    for threads in (1, 4, 1, 4):
        with ThreadPoolExecutor(threads) as pool:
            seconds = best_seconds(
                lambda: list(pool.map(lambda _: ours(pages // threads), range(threads))), 1)
        rates[threads] = max(rates.get(threads, 0), pages / seconds)
    cores = len(os.sched_getaffinity(0))
    print(f"qfax.decode from threads ({cores} cores here), pages a second:")
    print(f"  1 thread   {rates[1]:8.0f}")
    print(f"  4 threads  {rates[4]:8.0f}   {rates[4] / rates[1]:5.2f} x 1 thread (goal 3 x)")


if __name__ == "__main__":
    main()
