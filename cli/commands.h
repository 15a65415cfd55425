// The tool's three jobs on one file each: describe, decode, encode.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/fax_codec.h"

namespace qfax::cli {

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

// Where the pages of one input go: `single` for a one-page input; `multi`,
// a page name pattern (see PagePatternError), for several pages, or empty
// when several pages have nowhere to go.
struct OutputNames;

// The picture names a batch writes, each with the input that owns it, so
// that two inputs never write one file (a page of "a.tif" and the picture of
// "a-1.tif" would both be a-1.png). Shared by the worker threads.
struct NameClaims {
    std::mutex mutex;
    std::map<std::string, size_t> owners;

    // True when `name` is free or already owned by `owner`; it is then owned.
    bool Claim(const std::string& name, size_t owner);
};

struct OutputNames {
    std::string single;
    std::string multi;
    NameClaims* claims = nullptr;  // a batch's names; null for one input
    size_t owner = 0;              // the input's index in the batch
};

// One line per page on standard output (in `lines`), or an error.
JobReport DescribeFile(const std::string& input, const RawOptions& raw,
                       std::vector<std::string>& lines);

JobReport DecodeFile(const std::string& input, const OutputNames& output, const RawOptions& raw);

enum class Container { FromName, Raw, Headered, Tiff };

struct EncodeOptions {
    Container container = Container::FromName;
    int32_t formatCode = -1;  // -1: g3 for .g3 files, g4 otherwise
    bool lsbFirst = false;
    int32_t xResolution = 0;  // 0: the picture's own, else 204 x 196
    int32_t yResolution = 0;
    uint32_t stripRows = 0;  // 0: one strip
    uint32_t tileWidth = 0;  // 0: strips
    uint32_t tileHeight = 0;
};

JobReport EncodeFile(const std::string& input, const std::string& output,
                     const EncodeOptions& options);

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

// The extension an encoded file gets in a batch: .tif, .fax, .g3, .g4, .raw.
std::string EncodedExtension(Container container, int32_t formatCode);

}  // namespace qfax::cli
