// Inputs to pages, and coded pages to pictures.
#include "cli/documents.h"

#include <qfax/status.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "cli/messages.h"
#include "cli/pdf_module.h"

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
// A formatCode of -1 when neither knows the coding.
RawDescription DescribeRaw(const RawOptions& raw, const FileProbe& probe) {
    RawDescription description;
    description.xResolution = raw.xResolution;
    description.yResolution = raw.yResolution;
    const bool probed = probe.status == QFAX_OK && probe.formatCode >= QFAX_FORMAT_G3_1D &&
                        probe.formatCode <= QFAX_FORMAT_G4;
    if (raw.formatCode >= 0) {
        // The coding given: the height is where the data ends unless given.
        description.formatCode = raw.formatCode;
        description.lsbFirst = raw.lsbFirst;
        description.width = raw.width > 0 ? raw.width : probed ? probe.width : 1728;
        description.height = raw.height >= 0 ? raw.height : -1;
    } else if (probed) {
        description.formatCode = probe.formatCode;
        description.lsbFirst = probe.lsbFirst;
        description.width = raw.width > 0 ? raw.width : probe.width;
        description.height = raw.height >= 0 ? raw.height : probe.height;
    }
    return description;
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

std::string OpenTiff(std::shared_ptr<const ByteBlock> bytes, Document& document) {
    std::vector<TiffPage> pages;
    if (std::string error = ReadTiffPages(bytes->data(), bytes->size(), pages); !error.empty()) {
        return error;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        DocumentPage page;
        page.number = int32_t(i + 1);
        page.coded = true;
        page.layout = std::move(pages[i]);
        page.bytes = bytes;
        document.pages.push_back(std::move(page));
    }
    return {};
}

std::string OpenHeadered(std::shared_ptr<const ByteBlock> bytes, const FaxHeader& header,
                         Document& document) {
    if (std::string error = CheckPictureSize(header.width, header.height); !error.empty()) {
        return "header says: " + error;
    }
    DocumentPage page =
        OnePiecePage(bytes, kHeaderedDataOffset, header.formatCode, header.lsbFirst, header.width,
                     header.height, header.xResolution, header.yResolution);
    page.headerless = true;
    page.dataOffset = kHeaderedDataOffset;
    document.pages.push_back(std::move(page));
    return {};
}

std::string OpenRaw(std::shared_ptr<const ByteBlock> bytes, const RawOptions& raw,
                    Document& document) {
    FileProbe probe;
    if (std::string error = ProbeRawData({bytes->data(), bytes->size()}, raw, probe);
        !error.empty()) {
        return error;
    }
    const RawDescription description = DescribeRaw(raw, probe);
    if (description.formatCode < 0) return kUnknownRaw;
    document.rawGiven = raw.formatCode >= 0;
    DocumentPage page =
        OnePiecePage(bytes, 0, description.formatCode, description.lsbFirst, description.width,
                     description.height, description.xResolution, description.yResolution);
    page.headerless = true;
    document.pages.push_back(std::move(page));
    return {};
}

std::string OpenPdf(const ByteBlock& bytes, Document& document) {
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
    const std::vector<uint8_t> copy(bytes.data(), bytes.data() + bytes.size());
    if (std::string error = ReadPictures(copy, images, leftOver); !error.empty()) return error;
    if (!leftOver.empty()) document.notes.push_back(leftOver);
    for (Image& image : images) {
        DocumentPage page;
        page.number = int32_t(document.pages.size() + 1);
        page.picture = std::move(image);
        document.pages.push_back(std::move(page));
    }
    return {};
}

RawDescription RawDescriptionOf(const TiffPage& layout) {
    RawDescription description;
    description.formatCode = layout.formatCode;
    description.width = layout.width;
    description.height = layout.height;
    description.lsbFirst = layout.lsbFirst;
    description.xResolution = layout.xResolution;
    description.yResolution = layout.yResolution;
    return description;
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
        return OpenTiff(bytes, document);
    }
    if (HasPdfSignature(head, size)) {
        document.kind = DocumentKind::Pdf;
        return OpenPdf(*bytes, document);
    }
    if (ReadFaxHeader({head, size}, header)) {
        document.kind = DocumentKind::Headered;
        return OpenHeadered(bytes, header, document);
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
    const CodedBytes bytes{page.bytes->data(), page.bytes->size()};
    if (page.headerless) {
        return LoadRawData(bytes, page.dataOffset, RawDescriptionOf(page.layout), image, outcome);
    }
    return LoadTiffPageData(bytes, page.layout, image, outcome);
}

std::string MeasurePage(DocumentPage& page) {
    if (!page.coded || page.layout.height >= 0) return {};
    Image image;
    LoadOutcome outcome;
    if (std::string error = DecodePage(page, image, outcome); !error.empty()) return error;
    page.layout.height = image.height;
    page.layout.pieceHeight = uint32_t(image.height);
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
