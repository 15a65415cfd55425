// The parameters of a PDF CCITTFaxDecode filter read as the codec's codings,
// for the tool's PDF reader and the Python filter alike:
//
//   K < 0                                            Group 4 (68)
//   K = 0, EndOfLine or data that begins with an EOL  one-dimensional lines with EOLs (66)
//   K = 0, EncodedByteAlign                          one-dimensional lines, each from a byte
//                                                    boundary (162)
//   K = 0 otherwise                                  one-dimensional lines one after another,
//                                                    without EOLs (66 with QFAX_FAXFLAG_NO_EOLS)
//   K > 0                                            a tag bit after each EOL (67)
//
// Two forms have no coding in the codec: Group 4 lines that each begin on a
// byte boundary, and tag bits without EOLs. They are read as the nearest
// coding above, with a note that the picture may be damaged.
//
// C++17 as well: the PDF reader's fuzz target is built so.
#pragma once

#include <qfax/status.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qfax::cli {

// How the coded data of a CCITT image is decoded.
struct CcittReading {
    int32_t formatCode = QFAX_FORMAT_G4;  // 66, 67, 68 or 162
    bool withoutEols = false;             // 66: no EOLs between the lines (QFAX_FAXFLAG_NO_EOLS)
    bool byteAligned = false;             // EncodedByteAlign: lines begin on byte boundaries
    std::string note;  // for a form the codec does not read: what the picture may lack
};

// True when the data begins with an EOL: eleven zero bits or more (fill
// before the EOL adds to them), then a 1.
inline bool BeginsWithEol(const uint8_t* bytes, size_t size) {
    size_t zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            for (unsigned bit = 0x80; (bytes[i] & bit) == 0; bit >>= 1) ++zeros;
            return zeros >= 11;
        }
        zeros += 8;
    }
    return false;
}

// The reading of data coded with these parameters (`coded`, most
// significant bit first, decides where the parameters leave EOLs open).
inline CcittReading ReadCcittParameters(int64_t k, bool endOfLine, bool encodedByteAlign,
                                        const uint8_t* coded, size_t size) {
    CcittReading reading;
    reading.byteAligned = encodedByteAlign;
    if (k < 0) {
        reading.formatCode = QFAX_FORMAT_G4;
        if (encodedByteAlign) {
            reading.note =
                "its Group 4 lines are aligned to bytes (K < 0 with EncodedByteAlign), which the "
                "codec does not read; decoded as plain Group 4, the picture may be damaged";
        }
    } else if (k > 0) {
        reading.formatCode = QFAX_FORMAT_G3_2D;
        if (!endOfLine && !BeginsWithEol(coded, size)) {
            reading.note =
                "its lines with tag bits have no EOLs (K > 0 without EndOfLine), which the codec "
                "does not read; decoded as g3-2d, the picture may be damaged";
        }
    } else if (endOfLine || BeginsWithEol(coded, size)) {
        // EOLs, promised or not: every line begins at one, and damage moves
        // no later row.
        reading.formatCode = QFAX_FORMAT_G3_1D;
    } else if (encodedByteAlign) {
        reading.formatCode = QFAX_FORMAT_MH_ALIGNED;
    } else {
        reading.formatCode = QFAX_FORMAT_G3_1D;
        reading.withoutEols = true;
    }
    return reading;
}

}  // namespace qfax::cli
