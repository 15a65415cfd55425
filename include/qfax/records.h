/* The kernel's records that the codec reads and fills, and the functions
   that the requests carry. Fields stand in the order the kernel gives them;
   fields the codec never touches are the kernel's own (they follow the ones
   the codec uses, so the codec-visible part keeps its order). */
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel's bitmap record. */
typedef struct KernelBitmap {
    int32_t width;  /* pixels per row */
    int32_t height; /* rows */
    int32_t bitsPerPixel;
    int32_t bytesPerRow;   /* bytes of one stored row */
    uint32_t bitmapFlags;  /* bit 0: pixel memory allocated */
    int32_t colourCount;   /* palette entries handed to KernelAssignPalette */
    int32_t paletteObject; /* kernel handle, 0 when there is none */
    int32_t orientation;   /* 1 to 8; 4 means rows stored from the bottom */
    int32_t xResolution;
    int32_t yResolution;
    /* The kernel's own fields. */
    uint8_t* pixels;          /* packed rows, bytesPerRow apart, 1 = black */
    int32_t rowAccess;        /* nesting depth of KernelBeginRowAccess */
    int32_t paletteCount;     /* entries stored in palette */
    uint8_t palette[256 * 4]; /* blue, green, red, reserved */
} KernelBitmap;

/* The file-information record that fltInfo fills. */
typedef struct FileDetails {
    int32_t formatCode;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t imageSize;
    char16_t formatName[20]; /* UTF-16, with its terminating zero unit */
    int32_t orientation;
    int32_t zeroedWord;
    int32_t xResolution;
    int32_t yResolution;
    uint32_t infoFlags;
} FileDetails;

/* The description of a raw fax stream: nine 32-bit words. */
typedef struct FaxStreamDesc {
    int32_t reserved; /* not read or written by the codec */
    int32_t formatCode;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t xResolution;
    int32_t yResolution;
    int32_t dataOffset;
    uint32_t faxFlags;
} FaxStreamDesc;

/* faxFlags bits. */
enum {
    QFAX_FAXFLAG_POLARITY = 0x4, /* pixel value 0 is black */
    QFAX_FAXFLAG_LSB_FIRST = 0x8,
    QFAX_FAXFLAG_CONVERT = 0x40, /* pass batches through KernelConvertRunLines */
    /* Format 66 only: the one-dimensional lines follow one another with no
       EOL between them and no byte alignment (what a PDF CCITTFaxDecode
       filter with K = 0 and EndOfLine false means). EOLs before the first
       line, between lines and at the end (RTC) are still taken; what is lost
       is the resynchronisation at them, so damage may move the later rows.
       Without it, 66 data is EOL-framed: every line after the first begins
       at an EOL. Read by Q_LoadRawFax, Q_LoadTiledFax and fltLoadBuffer (in
       its flags word); not by the probe, which finds 66 with EOLs only. */
    QFAX_FAXFLAG_NO_EOLS = 0x800,

    /* The probe of headerless data (Q_LoadRawFax with no request, file
       details, bitmap or callback) sets each of these when its doubt holds,
       and clears it otherwise; the loaders never read them. */
    /* No reading decodes the page to its end without damage: the coded data
       is damaged or cut, or the reading is wrong. Group 3: height counts
       every line between EOLs, the damaged ones too; Group 4: height counts
       the lines before the damage, and what follows cannot be told. */
    QFAX_FAXFLAG_PROBE_DAMAGED = 0x10000,
    /* The data does not fix the width: the page (its first 64 KiB when it
       is longer) decodes alike one pixel wider (Group 4 whose lines all end
       on the end of the line above, as on a page with a white right margin).
       width is the first standard fax width at which the page decodes, else
       one past its rightmost change. */
    QFAX_FAXFLAG_PROBE_WIDTH_GUESSED = 0x20000,
    /* Another coding or bit order decodes the page as cleanly (a page of a
       line or two, or of lines that all code alike); formatCode and bit 0x8
       are the likelier reading. */
    QFAX_FAXFLAG_PROBE_CODING_GUESSED = 0x40000,
    QFAX_FAXFLAG_PROBE_DOUBTS = 0x70000
};

/* The kernel's load callback: receives rowCount RunLines from firstRow on.
   Returns 1 to go on; any other value stops the load and becomes its result. */
typedef int32_t(QFAX_CALL* LoadCallback)(FileDetails* fileDetails, KernelBitmap* bitmap,
                                         void* lines, uint32_t batchFlags, int32_t firstRow,
                                         int32_t rowCount, intptr_t userData);

/* Batch flags of a LoadCallback call. */
enum { QFAX_BATCH_ALWAYS = 0x13, QFAX_BATCH_FIRST = 0x4, QFAX_BATCH_LAST = 0x8 };

/* Load request flag: work in small steps. */
#define QFAX_LOAD_SMALL_STEPS 0x20000000u

typedef struct LoadRequest {
    const char* fileName;
    KernelBitmap* bitmap;
    uint32_t flags;
    LoadCallback callback;
    intptr_t userData;
    FileDetails* fileDetails;
    int32_t probeMark;
    FaxStreamDesc* streamDesc;
    int32_t status; /* 1 while nothing has gone wrong; -62 or -7 stored by the codec */
} LoadRequest;

/* The record fltInfo comes with. */
typedef struct InfoRequest {
    const char* fileName;
    FileDetails* fileDetails;
    LoadRequest* loadOptions; /* may be null */
} InfoRequest;

/* What PrepareSaveRows hands back about the rows' colours. */
typedef struct RowColourInfo {
    uint8_t blackIsOne; /* 0: fetched rows carry white as 1 */
} RowColourInfo;

typedef struct SaveOptions {
    uint32_t saveFlags; /* 0x1 least significant bit first; 0x10000000 noInvert */
} SaveOptions;

enum { QFAX_SAVEFLAG_LSB_FIRST = 0x1 };
#define QFAX_SAVEFLAG_NO_INVERT 0x10000000u

typedef int32_t(QFAX_CALL* PrepareSaveRowsFn)(KernelBitmap* bitmap, KernelBitmap** workBitmap,
                                              int32_t one, uint32_t* rowValue1, uint8_t** rowBuffer,
                                              int32_t one2, uint32_t rowValue2, uint32_t rowValue3,
                                              RowColourInfo** colourInfo);
typedef int32_t(QFAX_CALL* ReleaseSaveRowsFn)(KernelBitmap* bitmap, KernelBitmap** workBitmap,
                                              uint32_t* rowValue1, uint8_t** rowBuffer,
                                              RowColourInfo** colourInfo);
typedef int32_t(QFAX_CALL* FetchSaveRowsFn)(KernelBitmap* bitmap, KernelBitmap* workBitmap,
                                            uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                                            uint32_t rowValue1, uint32_t rowValue2,
                                            uint32_t rowValue3, RowColourInfo* colourInfo);

typedef struct SaveRequest {
    const char* fileName;
    KernelBitmap* bitmap;
    int32_t bitsPerPixel;
    int32_t formatCode;
    uint32_t rowValue1;
    uint32_t rowValue2;
    uint32_t rowValue3;
    PrepareSaveRowsFn PrepareSaveRows;
    ReleaseSaveRowsFn ReleaseSaveRows;
    FetchSaveRowsFn FetchSaveRows;
    SaveOptions* options;
} SaveRequest;

/* The optional per-row callback of Q_SaveRawFax: called with the row after
   inversion; may change its bytes. 1 goes on. */
typedef int32_t(QFAX_CALL* RowCallback)(KernelBitmap* workBitmap, uint8_t* row,
                                        intptr_t callbackData);

/* Geometry, offsets and coded sizes of the tiles of one image. */
typedef struct TileLayout {
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint32_t* offsets;    /* from the FaxStreamDesc dataOffset */
    uint32_t* byteCounts; /* 0 means no limit */
    uint32_t tileCount;
} TileLayout;

#ifdef __cplusplus
}
#endif
