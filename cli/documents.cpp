// Inputs to pages, and coded pages to pictures.
#include "cli/documents.h"

#include <qfax/status.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/messages.h"
#include "cli/pdf_module.h"
#include "cli/raw_pages.h"

namespace qfax::cli {
namespace {

// The largest input the tool takes: the codec reads through 32-bit offsets.
constexpr uint64_t kMaxInputBytes = 0x7FFFFFFF;

std::string ReadStream(FILE* stream, std::vector<uint8_t>& bytes) {
    bytes.clear();
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        if (bytes.size() + got > kMaxInputBytes) return "input is larger than 2 GiB";
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(stream)) {
        // A folder opens but does not read.
        if (bytes.empty()) return StatusMessage(QFAX_ERR_OPEN_READ);
        return std::string("input cannot be read in full (") + std::strerror(errno) + ")";
    }
    return {};
}

const char* const kUnknownRaw =
    "unknown raw data: give --coding (g3, g3-2d, g4, g3-2d-noeol, mh) and --width to decode "
    "headerless fax data";

// Headerless data: what the user gave, completed by what the probe found.
// Empty `formatCode` (-1) when neither knows the coding. The height is the
// one given, else each page's own, found by decoding it to its end: a
// probe's count stops where the data is damaged.
RawDescription DescribeRaw(const RawOptions& raw, const FileProbe& probe) {
    RawDescription description;
    description.xResolution = raw.xResolution > 0 ? raw.xResolution : kRawXResolution;
    description.yResolution = raw.yResolution > 0 ? raw.yResolution : kRawYResolution;
    description.height = raw.height >= 0 ? raw.height : -1;
    const bool probed = probe.status == QFAX_OK && probe.formatCode >= QFAX_FORMAT_G3_1D &&
                        probe.formatCode <= QFAX_FORMAT_G4;
    if (raw.formatCode >= 0) {
        description.formatCode = raw.formatCode;
        description.lsbFirst = raw.lsbFirst.value_or(probed && probe.lsbFirst);
        description.width = raw.width > 0 ? raw.width : probed ? probe.width : kRawWidth;
    } else if (probed) {
        description.formatCode = probe.formatCode;
        description.lsbFirst = raw.lsbFirst.value_or(probe.lsbFirst);
        description.width = raw.width > 0 ? raw.width : probe.width;
    }
    return description;
}

// What the probe is told of headerless data: the options given.
RawDescription ProbeInput(const RawOptions& raw) {
    RawDescription given;
    given.formatCode = raw.formatCode;
    given.width = raw.width;
    given.height = raw.height;
    given.lsbFirst = raw.lsbFirst.value_or(false);
    given.xResolution = raw.xResolution > 0 ? raw.xResolution : kRawXResolution;
    given.yResolution = raw.yResolution > 0 ? raw.yResolution : kRawYResolution;
    return given;
}

// What the probe doubts of a page of headerless data it was not told the
// coding of: that no reading decodes it cleanly, and that the coding (both
// judged on the first page, which decides the coding of all) or the width
// (each page's own, unless one is given) is a guess.
std::vector<std::string> ProbeDoubts(const RawOptions& raw, bool firstPage, const FileProbe& answer,
                                     const RawDescription& description) {
    std::vector<std::string> doubts;
    const bool recognised =
        answer.status == QFAX_OK && answer.formatCode == description.formatCode &&
        answer.lsbFirst == description.lsbFirst && answer.width == description.width;
    if (raw.formatCode >= 0 || !recognised) return doubts;
    const std::string reading =
        ReadingText(CodingNameOf(description.formatCode), description.lsbFirst, description.width);
    if (firstPage && answer.damaged) doubts.push_back(DamagedReadingMessage(reading));
    if (firstPage && answer.codingGuessed) {
        doubts.push_back(GuessedCodingMessage(
            ReadingText(CodingNameOf(description.formatCode), description.lsbFirst, -1)));
    }
    if (raw.width <= 0 && answer.widthGuessed) {
        doubts.push_back(GuessedWidthMessage(description.width));
    }
    return doubts;
}

// A file that describes itself (a TIFF, a PDF, a headered fax file) takes
// none of the options that describe headerless data; only the bit order
// may be replaced. Empty when none of them is given, else the refusal.
std::string RefuseRawOptions(const RawOptions& raw, const std::string& kind) {
    std::vector<std::string> names;
    if (raw.formatCode >= 0) names.push_back("--coding");
    if (raw.width > 0) names.push_back("--width");
    if (raw.height >= 0) names.push_back("--height");
    if (raw.xResolution > 0) names.push_back("--resolution");
    if (names.empty()) return {};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return list + (names.size() == 1 ? " describes" : " describe") + " headerless data, and " +
           kind + " describes itself (--lsb or --msb replaces its bit order)";
}

// A coded page of one piece: `size` bytes of `bytes` from `offset`.
DocumentPage OnePiecePage(std::shared_ptr<const ByteBlock> bytes, size_t offset, int32_t formatCode,
                          bool lsbFirst, int32_t width, int32_t height, int32_t xResolution,
                          int32_t yResolution) {
    DocumentPage page;
    page.number = 1;
    page.coded = true;
    TiffPage& layout = page.layout;
    layout.formatCode = formatCode;
    layout.compression = TiffCompressionOf(formatCode);
    layout.byteAligned = formatCode != QFAX_FORMAT_G3_2D_NOEOL;
    layout.lsbFirst = lsbFirst;
    layout.width = width;
    layout.height = height;
    layout.xResolution = xResolution;
    layout.yResolution = yResolution;
    layout.pieceWidth = uint32_t(width);
    layout.pieceHeight = uint32_t(height < 0 ? 0 : height);
    const size_t size = bytes->size() > offset ? bytes->size() - offset : 0;
    layout.offsets = {uint32_t(offset)};
    layout.byteCounts = {uint32_t(size)};
    layout.codedBytes = size;
    page.bytes = std::move(bytes);
    return page;
}

std::string OpenTiff(std::shared_ptr<const ByteBlock> bytes, const RawOptions& raw,
                     Document& document) {
    if (std::string refusal = RefuseRawOptions(raw, "a TIFF"); !refusal.empty()) return refusal;
    std::vector<TiffPage> pages;
    std::string lostPages;
    if (std::string error = ReadTiffPages(bytes->data(), bytes->size(), pages, lostPages);
        !error.empty()) {
        return error;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        DocumentPage page;
        page.number = int32_t(i + 1);
        page.coded = true;
        page.layout = std::move(pages[i]);
        page.bytes = bytes;
        page.problem = page.layout.refusal;
        if (raw.lsbFirst) page.layout.lsbFirst = *raw.lsbFirst;
        if (page.layout.missingBytes > 0) {
            page.failures.push_back(MissingBytesMessage(
                page.layout.missingBytes, page.layout.codedBytes + page.layout.missingBytes));
        }
        document.pages.push_back(std::move(page));
    }
    if (!lostPages.empty()) {
        document.failures.push_back(LostPagesMessage(pages.size(), lostPages));
    }
    return {};
}

std::string OpenHeadered(std::shared_ptr<const ByteBlock> bytes, const FaxHeader& header,
                         const RawOptions& raw, Document& document) {
    if (std::string refusal = RefuseRawOptions(raw, "a headered fax file"); !refusal.empty()) {
        return refusal;
    }
    if (std::string error = CheckPictureSize(header.width, header.height); !error.empty()) {
        return "header says: " + error;
    }
    DocumentPage page = OnePiecePage(bytes, kHeaderedDataOffset, header.formatCode,
                                     raw.lsbFirst.value_or(header.lsbFirst), header.width,
                                     header.height, header.xResolution, header.yResolution);
    page.headerless = true;
    page.dataOffset = kHeaderedDataOffset;
    page.lsbGiven = raw.lsbFirst;
    if (page.layout.codedBytes == 0) {
        // The white page it decodes to is said once, not as damage too.
        page.notes.push_back(NoCodedDataMessage(header.height));
        page.damageTold = true;
    }
    document.pages.push_back(std::move(page));
    return {};
}

// Headerless data, page by page: every RTC or EOFB that leaves coded data
// behind it begins a further page, each decoded to its end at once (its
// height is where its data ends). The first page must yield a clean line
// (else the data is not what it is read as); coded data after an end code
// that does not is reported and left.
std::string OpenRaw(std::shared_ptr<const ByteBlock> bytes, const RawOptions& raw,
                    Document& document) {
    const uint8_t* data = bytes->data();
    const size_t size = bytes->size();
    FileProbe probe;
    if (std::string error = ProbeCodedBytes(data, size, ProbeInput(raw), probe); !error.empty()) {
        return error;
    }
    const RawDescription first = DescribeRaw(raw, probe);
    if (first.formatCode < 0) return kUnknownRaw;
    if (size > kMaxRawBytes) {
        return "headerless data of more than " + std::to_string(kMaxRawBytes >> 20) +
               " MiB is not read";
    }
    document.rawGiven = raw.formatCode >= 0;
    const std::vector<RawPageSpan> spans =
        SplitRawPages(data, size, first.formatCode, first.lsbFirst);
    if (spans.empty()) return "no coded lines found (the data holds no coded bits)";
    for (const RawPageSpan& span : spans) {
        // The page's bits as data of their own, unless they are the whole data.
        const bool whole = span.firstBit == 0 && span.endBit == uint64_t(size) * 8;
        std::vector<uint8_t> own =
            whole ? std::vector<uint8_t>() : CopySpan(data, size, span, first.lsbFirst);
        const uint8_t* pageData = whole ? data : own.data();
        const size_t count = whole ? size : own.size();
        RawDescription description = first;
        // Each page may be of its own width, unless one is given. The probe
        // of the data, which reads from its start, answered for the first
        // page (given the height, for its first rows).
        const bool probedFirst = &span == &spans.front();
        auto picture = std::make_shared<Image>();
        LoadOutcome outcome;
        std::string notPage;
        FileProbe answer;
        const size_t taken = document.pages.size();
        if (std::string error =
                LoadRawPage(pageData, count, description, raw.width > 0,
                            probedFirst ? &probe : nullptr, *picture, outcome, notPage, &answer);
            !error.empty()) {
            if (taken == 0) return error;
            document.failures.push_back("page " + std::to_string(taken + 1) + ": " + error);
            break;
        }
        if (!notPage.empty()) {
            if (taken == 0) return notPage;
            document.notes.push_back(LeftOverMessage(int(taken), count));
            continue;
        }
        description.height = picture->height;
        // A page alone keeps the data as it is, end codes and all; a page of
        // several, its own bits.
        DocumentPage page = OnePiecePage(
            spans.size() == 1 ? bytes : std::make_shared<const ByteBlock>(std::move(own)), 0,
            description.formatCode, description.lsbFirst, description.width, description.height,
            description.xResolution, description.yResolution);
        page.number = int32_t(taken + 1);
        page.headerless = true;
        page.layout.codedBytes = spans.size() == 1 ? size : count;
        page.decoded = std::move(picture);
        page.outcome = outcome;
        page.notes = ProbeDoubts(raw, probedFirst, answer, description);
        document.pages.push_back(std::move(page));
    }
    return {};
}

std::string OpenPdf(const ByteBlock& bytes, const RawOptions& raw, Document& document) {
    if (std::string refusal = RefuseRawOptions(raw, "a PDF"); !refusal.empty()) return refusal;
    PdfDocument pdf;
    if (std::string error = ReadPdf(bytes.data(), bytes.size(), pdf); !error.empty()) {
        return error;
    }
    if (!pdf.repaired.empty()) {
        document.notes.push_back("the PDF file is damaged and was read as far as it could be (" +
                                 pdf.repaired + "): pages may be missing");
    }
    for (PdfFaxImage& image : pdf.images) {
        DocumentPage page;
        page.imageOnPage = image.imageOnPage;
        page.imagesOnPage = image.imagesOnPage;
        page.notes = std::move(image.notes);
        if (!image.problem.empty()) {
            page.problem = image.problem.rfind("holds", 0) == 0
                               ? image.problem
                               : "its CCITT image cannot be decoded: " + image.problem;
        } else {
            auto coded = std::make_shared<const ByteBlock>(std::move(image.coded));
            DocumentPage made = OnePiecePage(coded, 0, image.formatCode, false, image.width,
                                             image.height, image.xResolution, image.yResolution);
            made.layout.byteAligned = image.byteAligned;
            made.layout.withoutEols = image.withoutEols;
            made.layout.minIsBlack = image.inverted;
            made.imageOnPage = page.imageOnPage;
            made.imagesOnPage = page.imagesOnPage;
            made.notes = std::move(page.notes);
            page = std::move(made);
        }
        page.number = int32_t(document.pages.size() + 1);
        page.sourcePage = image.pageNumber;
        document.pages.push_back(std::move(page));
    }
    return {};
}

std::string OpenPictures(const ByteBlock& bytes, Document& document) {
    std::vector<Image> images;
    std::string leftOver;
    if (std::string error = ReadPictures(bytes.owned, images, leftOver); !error.empty()) {
        return error;
    }
    if (!leftOver.empty()) document.notes.push_back(leftOver);
    for (Image& image : images) {
        DocumentPage page;
        page.number = int32_t(document.pages.size() + 1);
        page.picture = std::move(image);
        document.pages.push_back(std::move(page));
    }
    return {};
}

// Makes the pages of a block of fresh memory ready in one call, so that a
// large input read into it takes no page fault for each of its pages
// (those faults were a quarter of the time the reading took). Memory
// already in use costs next to nothing; a system that cannot do it faults
// the pages in as they are written, as before.
void PrepareMemory(uint8_t* at, size_t count) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(at) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(at) + count) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)count;
#endif
}

}  // namespace

std::string ReadInput(const std::string& name, ByteBlock& bytes) {
    if (name == kStandardStream) return ReadStream(stdin, bytes.owned);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
    if (!file) return StatusMessage(QFAX_ERR_OPEN_READ);
    // A regular file is read in one go into a block of its size; pipes and
    // devices, whose size is not known, in pieces. (A mapped file would
    // fault if another process cut it short while it is read: a fax spool
    // does.)
    struct stat info {};
    const int descriptor = fileno(file.get());
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        if (uint64_t(info.st_size) > kMaxInputBytes) return "input is larger than 2 GiB";
        try {
            bytes.owned.reserve(size_t(info.st_size));
            PrepareMemory(bytes.owned.data(), size_t(info.st_size));
            bytes.owned.resize(size_t(info.st_size));
        } catch (const std::bad_alloc&) {
            return StatusMessage(QFAX_ERR_NO_MEMORY);
        }
        const size_t got = std::fread(bytes.owned.data(), 1, bytes.owned.size(), file.get());
        if (std::ferror(file.get())) return StatusMessage(QFAX_ERR_OPEN_READ);
        bytes.owned.resize(got);
        // A file that grew while it was read: the rest too.
        if (got < size_t(info.st_size) || std::feof(file.get())) return {};
        std::vector<uint8_t> rest;
        if (std::string error = ReadStream(file.get(), rest); !error.empty()) return error;
        if (bytes.owned.size() + rest.size() > kMaxInputBytes) return "input is larger than 2 GiB";
        bytes.owned.insert(bytes.owned.end(), rest.begin(), rest.end());
        return {};
    }
    return ReadStream(file.get(), bytes.owned);
}

std::string OpenDocument(const std::string& name, std::shared_ptr<const ByteBlock> bytes,
                         const ReadOptions& options, Document& document) {
    document = Document{};
    document.name = name;
    const uint8_t* head = bytes->data();
    const size_t size = bytes->size();
    FaxHeader header;
    const PictureKind picture = PictureKindOf(head, size);
    if (!options.codedDocuments) {
        const char* kind = HasTiffSignature(head, size)          ? "a TIFF fax file"
                           : HasPdfSignature(head, size)         ? "a PDF document"
                           : ReadFaxHeader({head, size}, header) ? "a headered fax file"
                                                                 : nullptr;
        if (kind) return std::string(kind) + ", not a picture (qfax convert re-codes fax files)";
        document.kind = DocumentKind::Picture;
        return OpenPictures(*bytes, document);
    }
    if (HasTiffSignature(head, size)) {
        document.kind = DocumentKind::Tiff;
        return OpenTiff(bytes, options.raw, document);
    }
    if (HasPdfSignature(head, size)) {
        document.kind = DocumentKind::Pdf;
        return OpenPdf(*bytes, options.raw, document);
    }
    if (ReadFaxHeader({head, size}, header)) {
        document.kind = DocumentKind::Headered;
        return OpenHeadered(bytes, header, options.raw, document);
    }
    // Data described by the caller is headerless data, whatever it looks like.
    if (picture != PictureKind::None && options.raw.formatCode < 0) {
        document.kind = DocumentKind::Picture;
        if (!options.picturesAreDocuments) {
            return std::string(picture == PictureKind::Png ? "a PNG picture" : "a netpbm picture") +
                   ", not a fax file (qfax encode makes fax files from pictures)";
        }
        return OpenPictures(*bytes, document);
    }
    document.kind = DocumentKind::Raw;
    return OpenRaw(bytes, options.raw, document);
}

std::string DecodePage(const DocumentPage& page, Image& image, LoadOutcome& outcome) {
    outcome = LoadOutcome{};
    if (!page.problem.empty()) return page.problem;
    if (!page.coded) {
        image = page.picture;
        return {};
    }
    if (page.decoded) {
        image = *page.decoded;
        outcome = page.outcome;
        return {};
    }
    const CodedBytes bytes(page.bytes->data(), page.bytes->size());
    if (page.headerless) return LoadHeaderedData(bytes, page.lsbGiven, image, outcome);
    return LoadTiffPageData(bytes, page.layout, image, outcome);
}

std::string TakePicture(DocumentPage& page, std::shared_ptr<const Image>& picture,
                        LoadOutcome& outcome) {
    picture.reset();
    outcome = LoadOutcome{};
    if (page.problem.empty() && !page.coded) {
        picture = std::make_shared<const Image>(std::move(page.picture));
        page.picture = Image{};
        return {};
    }
    if (page.problem.empty() && page.decoded) {
        picture = page.decoded;
        outcome = page.outcome;
        return {};
    }
    auto decoded = std::make_shared<Image>();
    if (std::string error = DecodePage(page, *decoded, outcome); !error.empty()) return error;
    picture = std::move(decoded);
    return {};
}

std::string PageLabel(const DocumentPage& page) {
    std::string label = "page " + std::to_string(page.number);
    if (page.imagesOnPage > 1) {
        label += " (PDF page " + std::to_string(page.sourcePage) + ", image " +
                 std::to_string(page.imageOnPage) + " of " + std::to_string(page.imagesOnPage) +
                 ")";
    }
    return label;
}

CodedBytes SinglePiece(const DocumentPage& page) {
    if (!page.coded || page.layout.offsets.size() != 1 || page.layout.tiled) return {};
    const uint64_t offset = page.layout.offsets[0];
    const uint64_t count = page.layout.byteCounts[0];
    if (offset + count > page.bytes->size()) return {};
    return {page.bytes->data() + offset, size_t(count)};
}

}  // namespace qfax::cli
