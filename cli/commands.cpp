// Describe, decode and encode one file.
#include "cli/commands.h"

#include <qfax/status.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "cli/image.h"
#include "cli/messages.h"
#include "cli/raw_pages.h"
#include "cli/tiff_container.h"

namespace qfax::cli {
namespace {

enum class InputKind { Unreadable, Tiff, Png, Netpbm, Other };

InputKind ClassifyInput(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return InputKind::Unreadable;
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (HasTiffSignature(head, got)) return InputKind::Tiff;
    if (got == 8 && std::memcmp(head, kPngSignature, 8) == 0) return InputKind::Png;
    if (got >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
        (head[2] == '\n' || head[2] == ' ' || head[2] == '\r' || head[2] == '\t')) {
        return InputKind::Netpbm;
    }
    return InputKind::Other;
}

std::string ResolutionText(int32_t x, int32_t y) {
    if (x <= 0 || y <= 0) return "resolution not given";
    return std::to_string(x) + " x " + std::to_string(y) + " dpi";
}

std::string SizeText(int32_t width, int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string BitOrderText(bool lsbFirst) { return lsbFirst ? "lsb first" : "msb first"; }

std::string TiffCodingText(const TiffPage& page) {
    return page.compression == 1 ? "uncompressed" : CodingNameOf(page.formatCode);
}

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

const char* const kUnknownRaw =
    "unknown raw data: give --coding (g3, g3-2d, g4, g3-2d-noeol, mh) and --width to decode "
    "headerless fax data";

std::string NotFaxText(InputKind kind) {
    return std::string(kind == InputKind::Png ? "a PNG picture" : "a netpbm picture") +
           ", not a fax file (qfax encode makes fax files from pictures)";
}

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

// A file that describes itself (a TIFF, a headered fax file) takes none of
// the options that describe headerless data; only the bit order may be
// replaced. Empty when none of them is given, else the refusal.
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

// One decoded page of headerless data.
struct RawPage {
    Image image;
    LoadOutcome outcome;
    RawDescription description;
    uint64_t codedBytes = 0;
};

// Headerless data, page by page: every RTC or EOFB that leaves coded data
// behind it begins a further page, each decoded to its end and handed to
// `take` with its index (from 0) before the next is decoded, so that only
// one picture is held at a time. The first page must yield a clean line
// (else the data is not what it is read as); coded data after an end code
// that does not is reported and left. Warnings go into `report`; the result
// is empty, or why decoding stopped (`take` returns a message to stop it).
std::string DecodeRawPages(const std::string& input, const RawOptions& raw, const FileProbe& probe,
                           JobReport& report,
                           const std::function<std::string(size_t, RawPage&)>& take) {
    size_t pages = 0;
    const RawDescription first = DescribeRaw(raw, probe);
    if (first.formatCode < 0) return kUnknownRaw;
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(input, sizeError);
    if (sizeError) return StatusMessage(QFAX_ERR_OPEN_READ);
    if (size > kMaxRawBytes) {
        return "headerless data of more than " + std::to_string(kMaxRawBytes >> 20) +
               " MiB is not read";
    }
    std::vector<uint8_t> data;
    if (!ReadWholeFile(input, data)) return StatusMessage(QFAX_ERR_OPEN_READ);
    std::vector<RawPageSpan> spans =
        SplitRawPages(data.data(), data.size(), first.formatCode, first.lsbFirst);
    if (spans.empty()) return "no coded lines found (the data holds no coded bits)";
    for (const RawPageSpan& span : spans) {
        const std::vector<uint8_t> own = CopySpan(data.data(), data.size(), span, first.lsbFirst);
        const uint8_t* bytes = own.data();
        const size_t count = own.size();
        RawPage page;
        page.description = first;
        page.codedBytes = spans.size() == 1 ? data.size() : count;
        // Each page may be of its own width, unless one is given. The
        // probe of the file, which reads from its start, answered for the
        // first page, unless it was given the height and counted nothing.
        const bool probedFirst = &span == &spans.front() && raw.height < 0;
        std::string notPage;
        if (std::string error =
                LoadRawPage(bytes, count, page.description, raw.width > 0,
                            probedFirst ? &probe : nullptr, page.image, page.outcome, notPage);
            !error.empty()) {
            return pages == 0 ? error : "page " + std::to_string(pages + 1) + ": " + error;
        }
        if (!notPage.empty()) {
            if (pages == 0) return notPage;
            report.warnings.push_back(input + ": " + LeftOverMessage(int(pages), count));
            continue;
        }
        if (std::string stop = take(pages, page); !stop.empty()) return stop;
        ++pages;
    }
    return {};
}

// Where a page's messages say they come from: the file, or a page of it.
std::string PagePlace(const std::string& input, size_t index, size_t pages) {
    return pages > 1 ? input + " page " + std::to_string(index + 1) : input;
}

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

const char* const kOutputIsInput = "the output would replace the input";

// Writes a decoded picture, never over the input it came from nor over a
// picture of another input of the batch.
std::string WriteDecoded(const std::string& input, const OutputNames& output,
                         const std::string& name, const Image& image) {
    if (SameFile(input, name)) return kOutputIsInput;
    if (output.claims && !output.claims->Claim(name, output.owner)) {
        return name + ": the name is taken by the picture of another input";
    }
    return WritePicture(name, image);
}

void AddDamageWarning(JobReport& report, const std::string& where, const LoadOutcome& outcome) {
    if (!outcome.doubt.empty()) report.warnings.push_back(where + ": " + outcome.doubt);
    if (outcome.Damaged()) report.warnings.push_back(where + ": " + DamageMessage(outcome));
    if (outcome.rowLimitReached) {
        report.warnings.push_back(where + ": " + RowLimitMessage(kRawRowLimit));
    }
}

}  // namespace

bool NameClaims::Claim(const std::string& name, size_t owner) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto [at, added] = owners.emplace(name, owner);
    return added || at->second == owner;
}

std::string PagePatternError(const std::string& pattern) {
    int placeholders = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j + 1 < pattern.size() && pattern[j] == '0' && pattern[j + 1] >= '1' &&
            pattern[j + 1] <= '9') {
            j += 2;
        }
        if (j >= pattern.size() || pattern[j] != 'd') {
            return "output name " + pattern +
                   ": a page number placeholder is %d or %0Nd (N from 1 to 9); write %% for a "
                   "percent sign";
        }
        ++placeholders;
        i = j;
    }
    if (placeholders > 1) {
        return "output name " + pattern + " holds " + std::to_string(placeholders) +
               " page number placeholders; give one, such as page-%d.png";
    }
    if (placeholders == 0) {
        return "output name " + pattern +
               " holds no page number placeholder; give one, such as page-%d.png";
    }
    return {};
}

bool HasPagePlaceholder(const std::string& pattern) { return PagePatternError(pattern).empty(); }

std::string PageFileName(const std::string& pattern, int page) {
    if (!HasPagePlaceholder(pattern)) return {};
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
        } else if (pattern[i + 1] == '%') {
            name += '%';
            ++i;
        } else {
            // %d or %0Nd: the checks above leave no other form.
            size_t digits = 0;
            if (pattern[i + 1] == '0') {
                digits = size_t(pattern[i + 2] - '0');
                i += 2;
            }
            ++i;
            const std::string number = std::to_string(page);
            if (number.size() < digits) name.append(digits - number.size(), '0');
            name += number;
        }
    }
    return name;
}

std::string EscapePercent(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

std::string EncodedExtension(Container container, int32_t formatCode) {
    switch (container) {
        case Container::Headered:
            return ".fax";
        case Container::Raw:
            if (formatCode == QFAX_FORMAT_G4) return ".g4";
            if (formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D) return ".g3";
            return ".raw";
        default:
            return ".tif";
    }
}

JobReport DescribeFile(const std::string& input, const RawOptions& raw,
                       std::vector<std::string>& lines) {
    JobReport report;
    auto fail = [&](const std::string& message) {
        report.Fail(input + ": " + message);
        return report;
    };
    const InputKind kind = ClassifyInput(input);
    if (kind == InputKind::Unreadable) return fail(StatusMessage(QFAX_ERR_OPEN_READ));
    if (kind == InputKind::Tiff) {
        if (std::string refusal = RefuseRawOptions(raw, "a TIFF"); !refusal.empty()) {
            return fail(refusal);
        }
        std::vector<TiffPage> pages;
        std::string lostPages;
        if (std::string error = ReadTiffPages(input, pages, lostPages); !error.empty()) {
            return fail(error);
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            TiffPage& page = pages[i];
            const std::string where = PagePlace(input, i, pages.size());
            if (!page.refusal.empty()) {
                report.Fail(where + ": " + page.refusal);
                continue;
            }
            if (raw.lsbFirst) page.lsbFirst = *raw.lsbFirst;
            std::string line =
                input + ": TIFF page " + std::to_string(i + 1) + " of " +
                std::to_string(pages.size()) + ", " + TiffCodingText(page) + ", " +
                BitOrderText(page.lsbFirst) + ", " + SizeText(page.width, page.height) + ", " +
                ResolutionText(page.xResolution, page.yResolution) + ", " +
                std::to_string(page.codedBytes) + " coded bytes in " + DescribeLayout(page);
            if (page.minIsBlack) line += ", min-is-black";
            if (page.orientation != 1) line += ", orientation " + std::to_string(page.orientation);
            lines.push_back(line);
            ++report.pages;
            if (page.missingBytes > 0) {
                report.Fail(
                    where + ": " +
                    MissingBytesMessage(page.missingBytes, page.codedBytes + page.missingBytes));
            }
        }
        if (!lostPages.empty())
            report.Fail(input + ": " + LostPagesMessage(pages.size(), lostPages));
        return report;
    }
    if ((kind == InputKind::Png || kind == InputKind::Netpbm) && raw.formatCode < 0) {
        return fail(NotFaxText(kind));
    }
    FileProbe probe;
    if (std::string error = ProbeFile(input, ProbeInput(raw), probe); !error.empty()) {
        return fail(error);
    }
    if (probe.status == QFAX_OK && probe.formatCode == QFAX_FORMAT_HEADERED) {
        if (std::string refusal = RefuseRawOptions(raw, "a headered fax file"); !refusal.empty()) {
            return fail(refusal);
        }
        lines.push_back(input + ": headered fax file, " + CodingNameOf(probe.codingInHeader) +
                        ", " + BitOrderText(raw.lsbFirst.value_or(probe.lsbFirst)) + ", " +
                        SizeText(probe.width, probe.height) + ", " +
                        ResolutionText(probe.xResolution, probe.yResolution) + ", " +
                        std::to_string(probe.codedBytes) + " coded bytes");
        if (probe.codedBytes == 0) {
            report.warnings.push_back(input + ": " + NoCodedDataMessage(probe.height));
        }
        report.pages = 1;
        return report;
    }
    // Headerless data is decoded to find its pages and their heights.
    // The pages are told once their number is known: each line ends after
    // the "page N of M" that goes before it.
    std::vector<std::string> descriptions;
    std::vector<LoadOutcome> outcomes;
    auto take = [&](size_t, RawPage& page) {
        const RawDescription& description = page.description;
        descriptions.push_back(CodingNameOf(description.formatCode) + ", " +
                               BitOrderText(description.lsbFirst) + ", " +
                               SizeText(page.image.width, page.image.height) + ", " +
                               ResolutionText(description.xResolution, description.yResolution) +
                               ", " + std::to_string(page.codedBytes) + " coded bytes");
        outcomes.push_back(std::move(page.outcome));
        return std::string();
    };
    if (std::string error = DecodeRawPages(input, raw, probe, report, take); !error.empty()) {
        return fail(error);
    }
    const std::string origin = raw.formatCode >= 0 ? "as given" : "recognised";
    const size_t count = descriptions.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string which =
            count > 1 ? ", page " + std::to_string(i + 1) + " of " + std::to_string(count)
                      : std::string();
        lines.push_back(input + ": raw fax data (" + origin + ")" + which + ", " + descriptions[i]);
        AddDamageWarning(report, PagePlace(input, i, count), outcomes[i]);
    }
    report.pages = int(count);
    return report;
}

JobReport DecodeFile(const std::string& input, const OutputNames& output, const RawOptions& raw) {
    JobReport report;
    auto fail = [&](const std::string& message) {
        report.Fail(input + ": " + message);
        return report;
    };
    auto needsPlaceholder = [&](size_t pages) {
        return pages > 1 && !HasPagePlaceholder(output.multi);
    };
    const std::string placeholderText =
        " pages: give an output name with a page number placeholder such as page-%d.png";
    std::string written;
    auto wrote = [&](const std::string& name) {
        ++report.pages;
        written += (written.empty() ? "" : ", ") + name;
    };
    const InputKind kind = ClassifyInput(input);
    if (kind == InputKind::Unreadable) return fail(StatusMessage(QFAX_ERR_OPEN_READ));
    if (kind == InputKind::Tiff) {
        if (std::string refusal = RefuseRawOptions(raw, "a TIFF"); !refusal.empty()) {
            return fail(refusal);
        }
        std::vector<TiffPage> pages;
        std::string lostPages;
        if (std::string error = ReadTiffPages(input, pages, lostPages); !error.empty()) {
            return fail(error);
        }
        if (needsPlaceholder(pages.size())) {
            return fail("has " + std::to_string(pages.size()) + placeholderText);
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            TiffPage& page = pages[i];
            const std::string name =
                pages.size() > 1 ? PageFileName(output.multi, int(i + 1)) : output.single;
            const std::string where = PagePlace(input, i, pages.size());
            if (!page.refusal.empty()) {
                report.Fail(where + ": " + page.refusal);
                continue;
            }
            if (raw.lsbFirst) page.lsbFirst = *raw.lsbFirst;
            Image image;
            LoadOutcome outcome;
            std::string error = LoadTiffPage(input, page, image, outcome);
            if (error.empty()) error = WriteDecoded(input, output, name, image);
            if (!error.empty()) {
                report.Fail(where + ": " + error);
                continue;
            }
            AddDamageWarning(report, where, outcome);
            if (page.missingBytes > 0) {
                report.Fail(
                    where + ": " +
                    MissingBytesMessage(page.missingBytes, page.codedBytes + page.missingBytes));
            }
            wrote(name);
        }
        if (!lostPages.empty())
            report.Fail(input + ": " + LostPagesMessage(pages.size(), lostPages));
        report.done = input + " -> " + written;
        return report;
    }
    if ((kind == InputKind::Png || kind == InputKind::Netpbm) && raw.formatCode < 0) {
        return fail(NotFaxText(kind));
    }
    FileProbe probe;
    if (std::string error = ProbeFile(input, ProbeInput(raw), probe); !error.empty()) {
        return fail(error);
    }
    if (probe.status == QFAX_OK && probe.formatCode == QFAX_FORMAT_HEADERED) {
        if (std::string refusal = RefuseRawOptions(raw, "a headered fax file"); !refusal.empty()) {
            return fail(refusal);
        }
        Image image;
        LoadOutcome outcome;
        if (std::string error = LoadHeaderedFax(input, raw.lsbFirst, image, outcome);
            !error.empty()) {
            return fail(error);
        }
        if (std::string error = WriteDecoded(input, output, output.single, image); !error.empty()) {
            return fail(output.single + ": " + error);
        }
        if (probe.codedBytes == 0) {
            report.warnings.push_back(input + ": " + NoCodedDataMessage(image.height));
        } else {
            AddDamageWarning(report, input, outcome);
        }
        wrote(output.single);
        report.done = input + " -> " + written;
        return report;
    }
    // The first page waits until it is known whether another follows: its
    // name depends on it, and several pages need a page name pattern.
    std::optional<RawPage> first;
    auto write = [&](size_t index, RawPage& page, bool several) {
        const std::string name =
            several ? PageFileName(output.multi, int(index + 1)) : output.single;
        if (std::string error = WriteDecoded(input, output, name, page.image); !error.empty()) {
            report.Fail(input + ": " + name + ": " + error);
            return;
        }
        AddDamageWarning(report, several ? PagePlace(input, index, 2) : input, page.outcome);
        wrote(name);
    };
    auto take = [&](size_t index, RawPage& page) -> std::string {
        if (index == 0) {
            first = std::move(page);
            return {};
        }
        if (index == 1) {
            if (needsPlaceholder(2)) {
                return "holds more than one page: give an output name with a page number "
                       "placeholder such as page-%d.png";
            }
            write(0, *first, true);
            first.reset();
        }
        write(index, page, true);
        return {};
    };
    if (std::string error = DecodeRawPages(input, raw, probe, report, take); !error.empty()) {
        return fail(error);
    }
    if (first) write(0, *first, false);
    report.done = input + " -> " + written;
    return report;
}

JobReport EncodeFile(const std::string& input, const std::string& output,
                     const EncodeOptions& options) {
    JobReport report;
    auto fail = [&](const std::string& message) {
        report.ok = false;
        report.error = message;
        return report;
    };
    Container container = options.container;
    const std::string extension = ExtensionOf(output);
    if (container == Container::FromName) {
        if (extension == ".tif" || extension == ".tiff") {
            container = Container::Tiff;
        } else if (extension == ".fax") {
            container = Container::Headered;
        } else if (extension == ".g3" || extension == ".g4" || extension == ".raw") {
            container = Container::Raw;
        } else {
            return fail(output +
                        ": output name must end in .tif, .fax, .g3, .g4 or .raw (or give "
                        "--container)");
        }
    }
    if (container != Container::Tiff && (options.stripRows != 0 || options.tileWidth != 0)) {
        return fail(output + ": --strip-rows and --tile apply to TIFF output only");
    }
    SaveChoice choice;
    choice.formatCode = options.formatCode >= 0 ? options.formatCode
                        : extension == ".g3"    ? QFAX_FORMAT_G3_1D
                                                : QFAX_FORMAT_G4;
    choice.lsbFirst = options.lsbFirst;

    if (SameFile(input, output)) return fail(output + ": " + kOutputIsInput);
    Image image;
    if (std::string error = ReadPicture(input, image); !error.empty()) {
        return fail(input + ": " + error);
    }
    if (options.xResolution > 0) {
        image.xResolution = options.xResolution;
        image.yResolution = options.yResolution;
    } else if (image.xResolution <= 0 || image.yResolution <= 0) {
        image.xResolution = 204;
        image.yResolution = 196;
    }
    std::string error;
    switch (container) {
        case Container::Raw:
            error = SaveRawFax(output, image, choice, false);
            break;
        case Container::Headered:
            error = SaveRawFax(output, image, choice, true);
            break;
        default:
            error = SaveTiff(output, image, choice, options.stripRows, options.tileWidth,
                             options.tileHeight);
            break;
    }
    if (!error.empty()) return fail(output + ": " + error);
    report.pages = 1;
    report.done = input + " -> " + output;
    return report;
}

}  // namespace qfax::cli
