// The tool's jobs: describe documents, and turn the pages of documents into
// pictures or fax containers (decode, encode and convert are all this one
// job with different inputs and outputs allowed).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/documents.h"
#include "cli/page_ranges.h"
#include "cli/png_pictures.h"

namespace qfax::cli {

// The containers a job writes.
enum class OutputKind { None, Tiff, Pdf, Headered, Raw, Png, Pbm };

// By the name's extension: .tif or .tiff, .pdf, .fax, .g3, .g4 or .raw, .png, .pbm.
OutputKind OutputKindOfName(const std::string& name);
// By a --format word: tif, tiff, pdf, fax, g3, g4, raw, png, pbm.
OutputKind OutputKindOfFormat(const std::string& format);
bool IsPictureOutput(OutputKind kind);
// TIFF and PDF hold several pages; the other containers one page a file.
bool HoldsSeveralPages(OutputKind kind);

// The picture names a batch writes, each with the input that owns it, so
// that two inputs never write one file (a page of "a.tif" and the picture of
// "a-1.tif" would both be a-1.png). Shared by the worker threads.
struct NameClaims {
    std::mutex mutex;
    std::map<std::string, size_t> owners;

    // True when `name` is free or already owned by `owner`; it is then owned.
    bool Claim(const std::string& name, size_t owner);
};

// Where the pages of a job go: `single` for one page (or, for TIFF and PDF,
// the whole document; "-" is standard output); `multi`, a page name pattern
// (see PagePatternError), for several pages of a one-page container, or
// empty when several pages have nowhere to go.
struct OutputNames {
    std::string single;
    std::string multi;
    NameClaims* claims = nullptr;  // a batch's names; null for one job
    size_t owner = 0;              // the input's index in the batch
    std::string extension{};       // the container's, when the names do not give it ("-")
};

// What a job does with the pages it reads.
struct JobOptions {
    ReadOptions read;
    std::vector<PageRange> pages;  // empty: every page of each input
    int32_t formatCode = -1;       // the coding of coded output; -1: the page's own, or default
    bool recode = false;           // decode and code again even where the coded bytes could go
    bool lsbFirst = false;         // coded output written least significant bit first
    int32_t xResolution = 0;       // resolution given to pictures; 0: their own, else 204 x 196
    int32_t yResolution = 0;
    uint32_t stripRows = 0;  // TIFF strips of this many rows (0: one strip)
    uint32_t tileWidth = 0;  // TIFF tiles (0: strips)
    uint32_t tileHeight = 0;
    bool layoutGiven = false;         // --strip-rows or --tile asked for
    bool stretch = false;             // low-resolution pages shown with every row twice
    bool fit = false;                 // pictures padded to a fax width
    int pngLevel = kDefaultPngLevel;  // PNG output's compression level
    int threads = 1;                  // pages made at once
};

// One line per page on standard output (in `lines`), or an error.
JobReport DescribeFile(const std::string& input, const RawOptions& raw,
                       std::vector<std::string>& lines);

// Reads every input, takes the pages asked for, and writes them to one
// output of `kind`: a document of all of them (TIFF, PDF), or one file per
// page (pictures, headered and headerless fax files). A page that cannot be
// read is reported and skipped; the others are written.
JobReport RunDocumentJob(const std::vector<std::string>& inputs, OutputKind kind,
                         const OutputNames& output, const JobOptions& options);

// Page file names. A pattern holds exactly one page number placeholder, %d
// or %0Nd (N from 1 to 9, zero-padded), and %% for each percent sign; no
// other use of % is taken. The pattern is never handed to printf.
// PagePatternError is empty for a good pattern, else a message.
std::string PagePatternError(const std::string& pattern);
bool HasPagePlaceholder(const std::string& pattern);
// The file name of page `page` (from 1); empty for a bad pattern.
std::string PageFileName(const std::string& pattern, int page);
// Text with every % doubled, to stand in a pattern as itself.
std::string EscapePercent(const std::string& text);

// The extension a file of `kind` gets in a batch: .tif, .pdf, .fax, .g3,
// .g4, .raw, .png, .pbm.
std::string OutputExtension(OutputKind kind, int32_t formatCode);

}  // namespace qfax::cli
