/* Format codes and status codes of the codec. */
#pragma once

/* Format codes: they select the coding. Every code not listed is Group 4. */
enum {
    QFAX_FORMAT_G3_1D = 66,        /* Group 3 one-dimensional lines with EOLs */
    QFAX_FORMAT_G3_2D = 67,        /* Group 3 with a tag bit after each EOL */
    QFAX_FORMAT_G4 = 68,           /* Group 4 */
    QFAX_FORMAT_G3_2D_NOEOL = 117, /* EOL, tag bit, one 1D line, then 2D lines without EOLs */
    QFAX_FORMAT_HEADERED = 121,    /* the headered fax file */
    QFAX_FORMAT_MH_ALIGNED = 162   /* 1D lines, each byte-aligned, no EOLs */
};

/* Status codes: signed 32-bit results; 1 is success. */
enum {
    QFAX_OK = 1,
    QFAX_ERR_NO_MEMORY = -1,
    QFAX_ERR_TILE_WRITE = -5,
    QFAX_ERR_SHORT_FILE = -7,
    QFAX_ERR_OPEN_READ = -10,
    QFAX_ERR_DECODER_WIDTH = -11,
    QFAX_ERR_WIDTH = -12,
    QFAX_ERR_ARGUMENT = -13,
    QFAX_ERR_OPEN_WRITE = -14,
    QFAX_ERR_BITS_PER_PIXEL = -27,
    QFAX_STATUS_DAMAGED = -62, /* stored in a load request's status word */
    QFAX_ERR_EXCEPTION = -149,
    QFAX_ERR_BLOCK_SIZE = -290
};
