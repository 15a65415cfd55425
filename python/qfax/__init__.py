"""qfax: CCITT fax coding (ITU-T T.4 Group 3, T.6 Group 4) for numpy.

    decode(data, coding, width, height=None, lsb=False, *, packed=False) -> numpy array
    encode(array, coding="g4", lsb=False, *, width=None) -> bytes
    probe(data) -> Probe(coding, lsb, width, height) or None
    ccitt_decode(data, K=0, Columns=1728, Rows=0, ...) -> bytes   (the PDF filter)

Codings (qfax.CODINGS): "g3" one-dimensional lines with EOLs, "g3-2d" an EOL
and a tag bit before each line, "g4", "g3-2d-noeol" a Group 3 start and then
two-dimensional lines without EOLs, "mh" one-dimensional lines, each from a
byte boundary, no EOLs.

Pixels are True (or 1) for black. Damaged data decodes as the codec decodes
it and gives a qfax.DamagedDataWarning naming the first damaged row; the
codec's failures raise qfax.Error, bad arguments ValueError or TypeError.
The interpreter's lock is released while data is coded, so threads run side
by side.
"""

from ._qfax import (  # noqa: F401
    CODINGS,
    DamagedDataWarning,
    Error,
    FaxWarning,
    Probe,
    ccitt_decode,
    decode,
    encode,
    probe,
)

__all__ = [
    "CODINGS",
    "DamagedDataWarning",
    "Error",
    "FaxWarning",
    "Probe",
    "ccitt_decode",
    "decode",
    "encode",
    "probe",
]
