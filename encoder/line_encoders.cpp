// The two line encoders: Group 3 lines (one-dimensional runs or a
// two-dimensional line, with tag bits, fill bits and EOLs by format code) and
// two-dimensional lines (pass, vertical and horizontal modes against the
// previous line).
#include <utility>

#include "encoder/encoder.h"
#include "encoder/output_writer.h"
#include "qfax/status.h"

namespace qfax {

void EncodeTwoDimLine(EncoderState* state, const uint8_t* row) {
    OutputCursor out = LoadCursor(state);
    FlushIfFull(out);
    ScanRow(state, row);

    // Entries count pixels to the end of the line: a larger entry lies further
    // left, 0 is the end of the line. a0 = width stands for position 0. The
    // parity of the b1 index gives the colour of a0 (even: white).
    const int32_t* reference = state->referenceLine;
    const int32_t* coding = state->codingLine;
    int32_t a0 = state->width;
    uint32_t b1Index = 0;
    uint32_t a1Index = 0;
    for (;;) {
        const int32_t b1 = reference[b1Index];
        const int32_t a1 = coding[a1Index];
        if (a1 >= b1 - 3 && a1 <= b1 + 3) {
            // Vertical mode, tested first: it may be chosen where pass mode also
            // fits; such a line still decodes to the same row.
            AppendCode(out, VerticalCodes[b1 - a1 + 3]);
            a0 = a1;
            if (a0 == 0) break;
            ++a1Index;
            b1Index = b1Index == 0 ? 1 : b1Index - 1;
            while (reference[b1Index] >= a0) b1Index += 2;
        } else if (const int32_t b2 = reference[b1Index + 1]; a1 < b2) {
            AppendCode(out, kPassCode);
            a0 = b2;
            if (a0 == 0) break;
            b1Index += 2;
            while (reference[b1Index] >= a0) b1Index += 2;
        } else {
            const int32_t a2 = coding[a1Index + 1];
            const uint32_t colour = b1Index & 1;
            AppendCode(out, kHorizontalCode);
            CodeRun(out, static_cast<uint32_t>(a0 - a1), colour);
            CodeRun(out, static_cast<uint32_t>(a1 - a2), colour ^ 1);
            a1Index += 2;
            a0 = a2;
            if (a0 == 0) break;
            while (reference[b1Index] >= a0) b1Index += 2;
        }
    }

    std::swap(state->referenceLine, state->codingLine);
    StoreCursor(out);
}

void EncodeGroup3Line(EncoderState* state, const uint8_t* row) {
    const int32_t format = state->formatCode;
    OutputCursor out = LoadCursor(state);

    bool oneDim = true;
    if (format == QFAX_FORMAT_G3_2D || format == QFAX_FORMAT_G3_2D_NOEOL) {
        const uint32_t n = state->lineCount++;
        oneDim = format == QFAX_FORMAT_G3_2D ? n % 4 == 0 : n == 0;
        AppendCode(out, oneDim ? kTagOneDimCode : kTagTwoDimCode);
        if (!oneDim) {
            StoreCursor(out);
            EncodeTwoDimLine(state, row);
            if (format == QFAX_FORMAT_G3_2D_NOEOL) return;  // no fill bits, no EOL
            out = LoadCursor(state);
        }
    }

    if (oneDim) {
        FlushIfFull(out);
        ScanRow(state, row);
        // Alternating runs, white first (of length 0 when the row starts black),
        // the last one reaching the end of the row.
        // A white and a black run a turn, so each call knows its colour.
        const int32_t* entry = state->codingLine;
        uint32_t previous = static_cast<uint32_t>(state->width);
        for (;;) {
            const uint32_t white = static_cast<uint32_t>(*entry++);
            const uint32_t whiteRun = previous - white;
            if (white == 0) {
                CodeRun(out, whiteRun, 0);
                break;
            }
            const uint32_t black = static_cast<uint32_t>(*entry++);
            const uint32_t blackRun = white - black;
            if (black != 0) {
                // Two white-black pairs of runs below 64 go out as one field. The
                // list ends in three zeros, so the two entries read here exist.
                const uint32_t white2 = static_cast<uint32_t>(entry[0]);
                const uint32_t black2 = static_cast<uint32_t>(entry[1]);
                const uint32_t whiteRun2 = black - white2;
                const uint32_t blackRun2 = white2 - black2;
                if (white2 != 0 && (whiteRun | blackRun | whiteRun2 | blackRun2) < 64) {
                    const JoinedPairs both =
                        JoinPairCodes(TerminatingPairCodes[whiteRun * 64 + blackRun],
                                      TerminatingPairCodes[whiteRun2 * 64 + blackRun2]);
                    AppendField48(out, both.field, both.length);
                    entry += 2;
                    if (black2 == 0) break;
                    previous = black2;
                    continue;
                }
            }
            if ((whiteRun | blackRun) < 64) {
                // Both terminating codes as one field.
                const uint32_t pair = TerminatingPairCodes[whiteRun * 64 + blackRun];
                AppendField24(out, pair & 0xFFFFFFu, pair >> 24);
            } else {
                CodeRun(out, whiteRun, 0);
                CodeRun(out, blackRun, 1);
            }
            if (black == 0) break;
            previous = black;
        }
        std::swap(state->referenceLine, state->codingLine);
    }

    if (format == QFAX_FORMAT_MH_ALIGNED) {
        AppendZeroBits(out, FreeBits(out) % 8);
    } else {
        // Fill bits so that the EOL ends on a byte boundary.
        AppendZeroBits(out, (FreeBits(out) + 4) % 8);
        AppendCode(out, kEolCode);
    }
    StoreCursor(out);
}

}  // namespace qfax
