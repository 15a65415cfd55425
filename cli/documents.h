// Fax documents: every input the tool reads (TIFF, headered fax file,
// headerless coded data, PDF, PBM, PNG) as a list of pages, each either
// coded (its coding, bit order, geometry, resolution and coded pieces) or a
// picture; and coded pages decoded to pictures. Nothing here prints or
// knows the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/fax_codec.h"
#include "cli/image.h"
#include "cli/tiff_container.h"

namespace qfax::cli {

enum class DocumentKind { Tiff, Headered, Raw, Pdf, Picture };

// Bytes that pages lie in: an input read whole, or bytes made (a PDF
// image's stream, a page coded anew). Shared by the pages that lie in them.
struct ByteBlock {
    std::vector<uint8_t> owned;

    ByteBlock() = default;
    explicit ByteBlock(std::vector<uint8_t> bytes) : owned(std::move(bytes)) {}
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    const uint8_t* data() const { return owned.data(); }
    size_t size() const { return owned.size(); }
};

// One page of a document.
struct DocumentPage {
    int32_t number = 0;  // from 1: the page's place in its document
    // Set when the page cannot be read: what is wrong, in words. Such a
    // page is reported and skipped; the others are read.
    std::string problem;
    std::vector<std::string> notes;     // what a reader should know about the page
    std::vector<std::string> failures;  // what the page lost (bytes beyond the file): it is
                                        // taken, and the input fails

    // A coded page: `layout` describes it (coding, bit order, geometry,
    // resolution, polarity, orientation) and places its pieces in `bytes`.
    // A height of -1 means "until the coded data ends" (headerless data).
    bool coded = false;
    TiffPage layout;
    std::shared_ptr<const ByteBlock> bytes;
    // A headered fax file's coded data (from `dataOffset`) is decoded by the
    // raw loader, with the bit order given in place of its header's; pieces
    // by the tiled loader. Headerless data is decoded as it is read (its
    // pages and their heights are found so): `decoded` and `outcome`.
    bool headerless = false;
    int32_t dataOffset = 0;
    std::optional<bool> lsbGiven;
    std::shared_ptr<const Image> decoded;
    LoadOutcome outcome;
    bool damageTold = false;  // a note already says what the page lacks

    // A picture page (PBM, PNG).
    Image picture;

    // For PDF pages: the PDF page, and which of its images this is.
    int32_t sourcePage = 0;
    int32_t imageOnPage = 1;
    int32_t imagesOnPage = 1;
};

struct Document {
    std::string name;  // as given; "-" is standard input
    DocumentKind kind = DocumentKind::Raw;
    bool rawGiven = false;  // headerless data described by the caller (else recognised)
    std::vector<DocumentPage> pages;
    std::vector<std::string> notes;     // about the whole document (a repaired PDF, trailing bytes)
    std::vector<std::string> failures;  // pages lost (a chain of TIFF pages broken): the
                                        // pages read are taken, and the input fails
};

// What headerless coded data is taken to be when nothing tells otherwise.
constexpr int32_t kRawWidth = 1728;
constexpr int32_t kRawXResolution = 204;
constexpr int32_t kRawYResolution = 196;

// Options that describe headerless coded data (values -1: not given). The
// bit order also replaces the one a TIFF or a headered fax file gives.
struct RawOptions {
    int32_t formatCode = -1;
    int32_t width = -1;
    int32_t height = -1;
    std::optional<bool> lsbFirst;  // --lsb or --msb
    int32_t xResolution = -1;
    int32_t yResolution = -1;
};

struct ReadOptions {
    RawOptions raw;
    bool picturesAreDocuments = false;  // PBM and PNG inputs are pages (else refused)
    bool codedDocuments = true;         // fax documents are inputs (else only pictures are)
};

// The name of standard input and output.
inline constexpr const char* kStandardStream = "-";

// Reads an input once, whole: a file of any kind (a pipe too), or standard
// input for "-". Empty on success, else a message.
std::string ReadInput(const std::string& name, ByteBlock& bytes);

// Makes the document of an input read whole. Empty on success, else a
// message that fails the whole input; a page that cannot be read has its
// `problem` set instead.
std::string OpenDocument(const std::string& name, std::shared_ptr<const ByteBlock> bytes,
                         const ReadOptions& options, Document& document);

// Decodes a coded page into the picture as it is meant to be seen (a
// picture page, and headerless data decoded as it was read, are copied).
std::string DecodePage(const DocumentPage& page, Image& image, LoadOutcome& outcome);

// The same, without copying what the page holds already: headerless data
// decoded as it was read is shared, a picture page's picture is moved out
// of the page (which then holds none).
std::string TakePicture(DocumentPage& page, std::shared_ptr<const Image>& picture,
                        LoadOutcome& outcome);

// The page's words for messages: "page 2", "page 3 (PDF page 2, image 2 of 2)".
std::string PageLabel(const DocumentPage& page);

// The coded bytes of a page's one piece, or an empty span when it has
// several pieces or none.
CodedBytes SinglePiece(const DocumentPage& page);

}  // namespace qfax::cli
