/*
 * Turns a Bitmap into one continuous string of T.4 run codes. CodeLinesWithoutEols splits each row
 * into runs, PutRun chooses the codes for a run, and Put appends their bits without regard to row
 * or byte boundaries. One BitWriter serves the whole image, so a row starts in the bit after the
 * previous row's last code.
 */
#include "tests/support/lines_without_eols.h"

#include "codes/t4_code_lists.h"

namespace qfax::test {
namespace {

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void Put(const codes::T4Code& code) {
        for (int i = code.length - 1; i >= 0; --i) {
            if ((bits & 7) == 0) bytes.push_back(0);
            if ((code.bits >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits & 7));
            ++bits;
        }
    }
    // A run of one colour: extended make-up codes of 2560, a make-up code,
    // the terminating code.
    void PutRun(bool black, uint32_t run) {
        const codes::T4Code* terminating =
            black ? codes::kBlackTerminating : codes::kWhiteTerminating;
        const codes::T4Code* makeUp = black ? codes::kBlackMakeUp : codes::kWhiteMakeUp;
        // The bound keeps the index into kExtendedMakeUp below at 12 or less. A run of 5200 is cut
        // to 2640 and then 80, which takes makeUp[0] and terminating[16].
        while (run > 2560 + 63) {
            Put(codes::kExtendedMakeUp[12]);
            run -= 2560;
        }
        if (run >= 1792) {
            Put(codes::kExtendedMakeUp[(run - 1792) / 64]);
            run %= 64;
        } else if (run >= 64) {
            Put(makeUp[run / 64 - 1]);
            run %= 64;
        }
        Put(terminating[run]);
    }
};

}  // namespace

std::vector<uint8_t> CodeLinesWithoutEols(const Bitmap& image, bool endCodes) {
    BitWriter writer;
    for (int y = 0; y < image.height; ++y) {
        // Each row starts white, so one that begins with a black pixel first gets a white run of
        // 0.
        bool black = false;
        uint32_t run = 0;
        for (int x = 0; x < image.width; ++x) {
            if (image.get(x, y) != black) {
                writer.PutRun(black, run);
                black = !black;
                run = 0;
            }
            ++run;
        }
        writer.PutRun(black, run);
    }
    if (endCodes) {
        for (int i = 0; i < 6; ++i) writer.Put(codes::kEndOfLine);
    }
    return writer.bytes;
}

}  // namespace qfax::test
