// Fax documents: every input the tool reads (TIFF, headered fax file,
// headerless coded data, PDF, PBM, PNG) as a list of pages, each either
// coded (its coding, bit order, geometry, resolution and coded pieces) or a
// picture; and coded pages decoded to pictures. Nothing here prints or
// knows the command line.
#pragma once

#include <cstdint>
#include <memory>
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
    std::vector<std::string> notes;  // what a reader should know about the page

    // A coded page: `layout` describes it (coding, bit order, geometry,
    // resolution, polarity, orientation) and places its pieces in `bytes`.
    // A height of -1 means "until the coded data ends" (headerless data).
    bool coded = false;
    TiffPage layout;
    std::shared_ptr<const ByteBlock> bytes;
    // Headerless data (a headered fax file's from offset 512) is decoded
    // by the raw loader from `dataOffset`; pieces by the tiled loader.
    bool headerless = false;
    int32_t dataOffset = 0;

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
    std::vector<std::string> notes;  // about the whole document (a repaired PDF, trailing bytes)
};

// What the caller says about headerless coded data (values -1: not given).
using RawOptions = RawDescription;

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
// picture page is copied). The height of headerless data of unknown height
// is where its coded data ends.
std::string DecodePage(const DocumentPage& page, Image& image, LoadOutcome& outcome);

// For headerless data of unknown height: decodes it once to learn its
// height, which `page.layout` then holds.
std::string MeasurePage(DocumentPage& page);

// The page's words for messages: "page 2", "page 3 (PDF page 2, image 2 of 2)".
std::string PageLabel(const DocumentPage& page);

// The coded bytes of a page's one piece, or an empty span when it has
// several pieces or none.
CodedBytes SinglePiece(const DocumentPage& page);

}  // namespace qfax::cli
