"""qfax: CCITT fax coding (ITU-T T.4 Group 3, T.6 Group 4) for numpy.

    decode(data, coding, width, height=None, lsb=False, *, packed=False) -> numpy array
    encode(array, coding="g4", lsb=False, *, width=None) -> bytes
    probe(data) -> Probe(coding, lsb, width, height) or None
    ccitt_decode(data, K=0, Columns=1728, Rows=0, ...) -> bytes   (the PDF filter)
    open(path or bytes) -> [Page]; page.array(), page.to_pil()   (TIFF, PDF, fax files)

Codings (qfax.CODINGS): "g3" one-dimensional lines with EOLs, "g3-2d" an EOL
and a tag bit before each line, "g4", "g3-2d-noeol" a Group 3 start and then
two-dimensional lines without EOLs, "mh" one-dimensional lines, each from a
byte boundary, no EOLs.

Pixels are True (or 1) for black. Data is read as the qfax tool reads it, and
what the tool would warn of comes as a warning: qfax.DamagedDataWarning for
damaged data, which decodes as the codec decodes it (first_row: the first
damaged row), qfax.FaxWarning (its base) for the rest. The codec's failures
raise qfax.Error, bad arguments ValueError or TypeError.
The interpreter's lock is released while data is coded, so threads run side
by side.
"""

from ._qfax import (  # noqa: F401
    CODINGS,
    DamagedDataWarning,
    Error,
    FaxWarning,
    Page,
    Probe,
    __version__,
    ccitt_decode,
    decode,
    encode,
    open,
    probe,
)


def _to_pil(self):
    """The page as a Pillow image of mode "1", with its resolution as "dpi"."""
    from PIL import Image

    rows = self.array(packed=True)
    picture = Image.frombytes("1", (self.width, self.height), rows.tobytes(), "raw", "1;I")
    if all(self.resolution):
        picture.info["dpi"] = self.resolution
    return picture


Page.to_pil = _to_pil

__all__ = [
    "CODINGS",
    "DamagedDataWarning",
    "Error",
    "FaxWarning",
    "Page",
    "Probe",
    "ccitt_decode",
    "decode",
    "encode",
    "open",
    "probe",
]
