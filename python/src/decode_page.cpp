// Decoding through Q_LoadRawFax: a kernel memory file that the driver reads
// the coded data from, the load callback that turns its lines into rows and
// watches the request's status word, and the search for the first damaged
// row.
//
// What the driver shows of damage: the status word, which the decoder sets
// to -62 while it decodes a damaged line (the word is cleared after every
// batch, so a status seen in a batch was written while its lines were
// decoded), and the shape of a batch once the decoder has stopped (the coded
// data ran out, or a code ended it): a stopped Group 3 decoder writes the
// status and fills the request with white lines; the two-dimensional
// decoder returns short, with room for more lines in its budget, and fills
// later requests with white lines without a word.
//
// A batch says which lines were decoded while the status was written, not
// which line met the damage. The line is found by decoding again only the
// first h rows, for the h a binary search picks: the decoder meets damage in
// the first h rows exactly when it meets it while decoding them.
#include "python/src/decode_page.h"

#include <qfax/kernel.h>
#include <qfax/qfax.h>
#include <qfax/records.h>
#include <qfax/status.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "cli/messages.h"
#include "python/src/memory_file.h"

namespace qfax::python {
namespace {

// Results of the load callback that end a load early. Any value but 1 stops
// the driver and comes back as its result; these are no status of the codec.
constexpr int32_t kStopPageEnded = 0x51FA;
constexpr int32_t kStopTooLarge = 0x51FB;
constexpr int32_t kStopDamageSeen = 0x51FC;

// A decoder call writes at most this many 16-bit units and starts a line
// only while one of the current width still fits; a two-dimensional batch
// that ends short of the rows wanted with far more room left means the
// decoder has stopped.
constexpr int64_t kDecoderBudgetUnits = 199998;
constexpr int64_t kBudgetSlackUnits = 16;
// Lines per decoder call in small steps.
constexpr int32_t kSmallStepRows = 100;

bool IsGroup3Family(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D ||
           formatCode == QFAX_FORMAT_G3_2D_NOEOL || formatCode == QFAX_FORMAT_MH_ALIGNED;
}

// 16-bit units a white line of `width` pixels takes in a decoder's output:
// the 32-bit count and its runs, pieces of at most 65534 joined by zero runs.
int64_t WhiteLineUnits(int32_t width) {
    return width <= 65534 ? 3 : 3 + 2 * int64_t((width - 1) / 65534);
}

// Whether row `row` of the page is all white.
bool RowIsWhite(const DecodedPage& page, RowForm form, int32_t row) {
    const size_t bytes = RowBytes(form, page.width);
    const uint8_t* at = page.rows.bytes + size_t(row) * bytes;
    return std::all_of(at, at + bytes, [](uint8_t value) { return value == 0; });
}

bool HasTagBits(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_2D || formatCode == QFAX_FORMAT_G3_2D_NOEOL;
}

// Where the coded data ends when zero bytes (padding) follow its end codes:
// just after the last byte of its last EOL (or of the tag bit after it).
// Otherwise its size. The decoders read past the end codes as the start of
// more lines, and zero bytes there as damaged white lines.
size_t EndCodesEnd(CodedData coded, bool lsbFirst) {
    size_t last = coded.size;
    while (last > 0 && coded.bytes[last - 1] == 0) --last;
    if (last == coded.size || last == 0) return coded.size;
    auto byteAt = [&](size_t at) {
        uint8_t value = coded.bytes[at];
        if (lsbFirst) {
            uint8_t reversed = 0;
            for (int bit = 0; bit < 8; ++bit)
                reversed |= uint8_t(((value >> bit) & 1) << (7 - bit));
            value = reversed;
        }
        return uint32_t(value);
    };
    uint32_t word = 0;
    for (size_t at = last - std::min<size_t>(last, 4); at < last; ++at)
        word = word << 8 | byteAt(at);
    const int after = std::countr_zero(byteAt(last - 1));  // bits after the last 1
    const uint32_t end = word >> after;
    const size_t bits = 8 * std::min<size_t>(last, 4) - size_t(after);
    const bool eol = bits >= 12 && (end & 0xFFF) == 0x001;
    const bool eolAndTag = bits >= 13 && (end & 0x1FFF) == 0x003;
    return eol || eolAndTag ? last : coded.size;
}

uint32_t CountAt(const uint8_t* at) {
    uint32_t count;
    std::memcpy(&count, at, sizeof count);
    return count;
}

struct BatchShape {
    bool anyBlack = false;
    int64_t units = 0;
};

BatchShape ShapeOf(const uint8_t* at, int32_t rowCount, int32_t width) {
    BatchShape shape;
    for (int32_t i = 0; i < rowCount; ++i) {
        const uint32_t count = CountAt(at);
        at += sizeof count;
        int64_t x = 0;
        for (uint32_t run = 0; run < count && x < width && !shape.anyBlack; ++run) {
            uint16_t length;
            std::memcpy(&length, at + 2 * size_t(run), sizeof length);
            shape.anyBlack = (run & 1) && length > 0;
            x += length;
        }
        at += 2 * size_t(count);
        shape.units += int64_t(count) + 2;
    }
    return shape;
}

// One run of Q_LoadRawFax over the coded data.
struct LoadPass {
    int32_t formatCode = 0;
    int32_t width = 0;
    int32_t askedRows = 0;
    bool untilEnd = false;      // the page ends where the decoder stops
    bool smallSteps = false;    // batches of at most kSmallStepRows lines
    bool stopAtDamage = false;  // a search pass: end at the first sign of damage
    RowBuffer* rows = nullptr;  // where rows go; null for a search pass
    RowForm form = RowForm::Pixels;
    size_t rowBytes = 0;
    uint64_t maxRowBytes = kMaxRowBytes;
    LoadRequest* request = nullptr;

    int32_t rowsSeen = 0;            // rows the driver handed over, from 0
    int32_t rowsWritten = 0;         // rows written into `rows`, from 0
    int32_t firstPadded = -1;        // where the decoder stopped: white padding from here on
    int32_t damagedBatchFirst = -1;  // the first batch with a status, before any padding
    int32_t damagedBatchRows = 0;
    int32_t statusWord = QFAX_OK;  // the first status other than 1
    // The last batch ended short of its budget and of the rows (or there was
    // none: data that holds nothing stops the decoder before its first call).
    bool previousShort = true;
    int64_t tooLargeRows = 0;  // the rows that would have outgrown maxRowBytes
};

// Reads what one batch says about where the decoder stopped and where damage lies.
void WatchBatch(LoadPass& pass, const BatchShape& shape, bool fresh, int32_t firstRow,
                int32_t rowCount) {
    if (pass.firstPadded >= 0) return;
    int64_t wanted = int64_t(pass.askedRows) - firstRow;
    if (pass.smallSteps) wanted = std::min<int64_t>(wanted, kSmallStepRows);
    const int64_t left = kDecoderBudgetUnits - shape.units;
    if (IsGroup3Family(pass.formatCode)) {
        // A stopped call follows a call that ended short for a reason other
        // than its budget.
        const int64_t fits = kDecoderBudgetUnits / WhiteLineUnits(pass.width);
        if (fresh && pass.previousShort && rowCount > 0 && !shape.anyBlack &&
            (rowCount == wanted || rowCount == fits)) {
            pass.firstPadded = firstRow;
            return;
        }
        pass.previousShort = rowCount < wanted && left > pass.width + 1 + kBudgetSlackUnits;
    } else if (rowCount < wanted && left >= pass.width + 3 + kBudgetSlackUnits) {
        pass.firstPadded = firstRow + rowCount;
    }
    if (fresh && pass.damagedBatchFirst < 0) {
        pass.damagedBatchFirst = firstRow;
        pass.damagedBatchRows = rowCount;
    }
}

// Writes `count` lines from `at` as rows from `firstRow` on; rows the driver
// skipped (there are none in a load that goes well) become white.
bool WriteRows(LoadPass& pass, const uint8_t* at, int32_t firstRow, int32_t count) {
    const int64_t end = int64_t(firstRow) + count;
    if (count <= 0 || end <= pass.rowsWritten) return true;
    if (!CheckRowBytes(pass.form, pass.width, end, pass.maxRowBytes).empty()) {
        pass.tooLargeRows = end;
        return false;
    }
    if (!pass.rows->Reserve(size_t(end) * pass.rowBytes)) return false;
    if (firstRow > pass.rowsWritten) {
        std::memset(pass.rows->bytes + size_t(pass.rowsWritten) * pass.rowBytes, 0,
                    size_t(firstRow - pass.rowsWritten) * pass.rowBytes);
    }
    uint8_t* row = pass.rows->bytes + size_t(firstRow) * pass.rowBytes;
    for (int32_t i = 0; i < count; ++i, row += pass.rowBytes) {
        const uint32_t runs = CountAt(at);
        at += sizeof runs;
        if (pass.form == RowForm::Pixels) {
            WritePixelRow(at, runs, row, pass.width);
        } else {
            WritePackedRow(at, runs, row, pass.width);
        }
        at += 2 * size_t(runs);
    }
    pass.rowsWritten = int32_t(end);
    return true;
}

int32_t QFAX_CALL ReceiveLines(FileDetails*, KernelBitmap*, void* lines, uint32_t, int32_t firstRow,
                               int32_t rowCount, intptr_t userData) {
    LoadPass& pass = *reinterpret_cast<LoadPass*>(userData);
    if (rowCount < 0 || firstRow < 0 || int64_t(firstRow) + rowCount > pass.askedRows) {
        return QFAX_ERR_ARGUMENT;
    }
    const uint8_t* at = static_cast<const uint8_t*>(lines);
    const int32_t status = pass.request->status;
    const bool fresh = status != QFAX_OK;
    if (fresh) {
        pass.request->status = QFAX_OK;
        if (pass.statusWord == QFAX_OK) pass.statusWord = status;
    }
    WatchBatch(pass, ShapeOf(at, rowCount, pass.width), fresh, firstRow, rowCount);
    pass.rowsSeen = std::max(pass.rowsSeen, firstRow + rowCount);
    if (pass.stopAtDamage) {
        return pass.firstPadded >= 0 || pass.damagedBatchFirst >= 0 ? kStopDamageSeen : QFAX_OK;
    }
    // Padding of a page whose height is not known is not kept.
    int32_t keep = rowCount;
    if (pass.untilEnd && pass.firstPadded >= 0) keep = std::max(0, pass.firstPadded - firstRow);
    if (!WriteRows(pass, at, firstRow, keep)) {
        return pass.tooLargeRows > 0 ? kStopTooLarge : QFAX_ERR_NO_MEMORY;
    }
    return pass.untilEnd && pass.firstPadded >= 0 ? kStopPageEnded : QFAX_OK;
}

// Runs the driver once; empty or the message for a status of the codec.
std::string RunLoad(const DecodeRequest& request, LoadPass& pass) {
    MemoryReadFile file(request.coded.bytes, request.coded.size);
    if (file.handle == -1) return qfax::cli::StatusMessage(QFAX_ERR_NO_MEMORY);
    KernelBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    KernelSetupBitmapRecord(&bitmap, 164, request.width, pass.askedRows, 1);
    FaxStreamDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.formatCode = request.formatCode;
    desc.width = request.width;
    desc.height = pass.askedRows;
    desc.bitsPerPixel = 1;
    desc.faxFlags =
        0x1 | (request.lsbFirst ? uint32_t(QFAX_FAXFLAG_LSB_FIRST) : 0u);  // rows from the top
    LoadRequest load;
    std::memset(&load, 0, sizeof load);
    load.bitmap = &bitmap;
    load.flags = pass.smallSteps ? QFAX_LOAD_SMALL_STEPS : 0u;
    load.callback = &ReceiveLines;
    load.userData = reinterpret_cast<intptr_t>(&pass);
    load.streamDesc = &desc;
    load.status = QFAX_OK;
    pass.request = &load;

    const int32_t result = Q_LoadRawFax(&load, file.handle, &desc, nullptr, &bitmap, &ReceiveLines,
                                        1, reinterpret_cast<intptr_t>(&pass));
    pass.request = nullptr;
    if (result == kStopTooLarge) {
        return CheckRowBytes(pass.form, pass.width, pass.tooLargeRows, pass.maxRowBytes);
    }
    if (result != QFAX_OK && result != kStopPageEnded && result != kStopDamageSeen) {
        return qfax::cli::StatusMessage(result);
    }
    // The driver ends a load whose decoder gives no more lines by storing
    // the status after the last batch.
    if (load.status != QFAX_OK && pass.statusWord == QFAX_OK) pass.statusWord = load.status;
    if (result == QFAX_OK && pass.firstPadded < 0 && pass.rowsSeen < pass.askedRows) {
        pass.firstPadded = pass.rowsSeen;
    }
    return {};
}

// True when decoding the first `rows` rows meets damage.
bool DamagedWithin(const DecodeRequest& request, int32_t rows, std::string& error) {
    LoadPass pass;
    pass.formatCode = request.formatCode;
    pass.width = request.width;
    pass.askedRows = rows;
    pass.stopAtDamage = true;
    error = RunLoad(request, pass);
    return pass.firstPadded >= 0 || pass.damagedBatchFirst >= 0 || pass.statusWord != QFAX_OK;
}

// The first damaged row, given the first batch that reported damage: rows
// before `first` decode clean, and the damage lies in the batch's rows or in
// the line right after them (a code that ends a decoder call is met at the
// start of the next line).
int32_t FirstDamagedRow(const DecodeRequest& request, int32_t first, int32_t count,
                        std::string& error) {
    int64_t clean = first;                         // decoding this many rows meets no damage
    int64_t damaged = int64_t(first) + count + 1;  // decoding this many does
    if (count > 2 * kSmallStepRows) {
        // Small steps narrow a large batch down to one of at most 100 rows.
        LoadPass pass;
        pass.formatCode = request.formatCode;
        pass.width = request.width;
        pass.askedRows = int32_t(std::min<int64_t>(
            damaged, request.height < 0 ? kUnknownHeightRowLimit : request.height));
        pass.smallSteps = true;
        pass.stopAtDamage = true;
        error = RunLoad(request, pass);
        if (!error.empty()) return -1;
        if (pass.damagedBatchFirst >= 0) {
            clean = pass.damagedBatchFirst;
            damaged = std::min<int64_t>(damaged, int64_t(clean) + pass.damagedBatchRows + 1);
        } else if (pass.firstPadded >= 0) {
            return pass.firstPadded;
        }
    }
    while (damaged - clean > 1) {
        const int64_t middle = clean + (damaged - clean) / 2;
        const bool hit = DamagedWithin(request, int32_t(middle), error);
        if (!error.empty()) return -1;
        (hit ? damaged : clean) = middle;
    }
    return int32_t(damaged - 1);
}

}  // namespace

std::string DecodePage(const DecodeRequest& request, DecodedPage& page) {
    page = DecodedPage{};
    if (request.width < 1) return "width must be at least 1";
    if (request.coded.size > 0x7FFFFFFF) return "coded data larger than 2 GiB";
    const bool untilEnd = request.height < 0;
    DecodeRequest work = request;
    if (untilEnd) work.coded.size = EndCodesEnd(request.coded, request.lsbFirst);
    const int32_t asked = untilEnd ? kUnknownHeightRowLimit : request.height;
    const size_t rowBytes = RowBytes(request.form, request.width);
    if (!untilEnd) {
        if (std::string error =
                CheckRowBytes(request.form, request.width, asked, request.maxRowBytes);
            !error.empty()) {
            return error;
        }
        if (!page.rows.Reserve(std::max<size_t>(size_t(asked) * rowBytes, 1))) {
            return qfax::cli::StatusMessage(QFAX_ERR_NO_MEMORY);
        }
    }

    LoadPass pass;
    pass.formatCode = request.formatCode;
    pass.width = request.width;
    pass.askedRows = asked;
    pass.untilEnd = untilEnd;
    pass.rows = &page.rows;
    pass.form = request.form;
    pass.rowBytes = rowBytes;
    pass.maxRowBytes = request.maxRowBytes;
    if (std::string error = RunLoad(work, pass); !error.empty()) return error;

    int32_t height = asked;
    if (untilEnd) {
        if (pass.firstPadded < 0 && pass.rowsSeen >= asked) {
            return "no end of the page within " + std::to_string(asked) +
                   " rows: give the height to decode the first rows";
        }
        height =
            std::min(pass.firstPadded >= 0 ? pass.firstPadded : pass.rowsSeen, pass.rowsWritten);
        if (!page.rows.Reserve(std::max<size_t>(size_t(height) * rowBytes, 1))) {
            return qfax::cli::StatusMessage(QFAX_ERR_NO_MEMORY);
        }
    } else if (pass.rowsWritten < height) {
        std::memset(page.rows.bytes + size_t(pass.rowsWritten) * rowBytes, 0,
                    size_t(height - pass.rowsWritten) * rowBytes);
    }
    page.width = request.width;
    page.height = height;

    DamageReport& damage = page.damage;
    const int32_t padded = pass.firstPadded >= 0 && !untilEnd ? pass.firstPadded : -1;
    bool searchDamage =
        pass.damagedBatchFirst >= 0 && (padded < 0 || pass.damagedBatchFirst < padded);
    if (searchDamage && untilEnd) {
        // The status of the last batch is mostly what the decoder made of
        // the end codes; one decode of the page's rows tells.
        std::string error;
        searchDamage = DamagedWithin(work, page.height, error);
        if (!error.empty()) return error;
    }
    if (searchDamage) {
        std::string error;
        damage.firstRow =
            FirstDamagedRow(work, pass.damagedBatchFirst, pass.damagedBatchRows, error);
        if (!error.empty()) return error;
        if (padded >= 0) damage.firstRow = std::min(damage.firstRow, padded);
    } else if (padded >= 0) {
        damage.firstRow = padded;
    }
    if (untilEnd && damage.Damaged()) {
        // What the decoder makes of the end codes is no damage of the page:
        // the line it begins after the last one and loses where the data
        // ends, or the white line that the tag bit read after the last EOL
        // asks for when the end codes follow.
        if (damage.firstRow >= page.height) {
            damage = DamageReport{};
        } else if (HasTagBits(work.formatCode) && damage.firstRow == page.height - 1 &&
                   RowIsWhite(page, request.form, page.height - 1)) {
            --page.height;
            damage = DamageReport{};
        }
    }
    if (padded >= 0) damage.paddedRows = asked - padded;
    if (damage.Damaged()) {
        damage.statusWord = pass.statusWord != QFAX_OK ? pass.statusWord : QFAX_STATUS_DAMAGED;
    }
    return {};
}

}  // namespace qfax::python
