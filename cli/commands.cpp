// Describe documents; turn their pages into pictures or fax containers.
#include "cli/commands.h"

#include <fcntl.h>
#include <qfax/status.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "cli/fax_codec.h"
#include "cli/image.h"
#include "cli/messages.h"
#include "cli/page_geometry.h"
#include "cli/pdf_module.h"
#include "cli/png_pictures.h"
#include "cli/tiff_container.h"

namespace qfax::cli {
namespace {

std::string ResolutionText(int32_t x, int32_t y) {
    if (x <= 0 || y <= 0) return "resolution not given";
    return std::to_string(x) + " x " + std::to_string(y) + " dpi";
}

std::string SizeText(int32_t width, int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string BitOrderText(bool lsbFirst) { return lsbFirst ? "lsb first" : "msb first"; }

std::string CodingText(const TiffPage& page) {
    if (page.compression == COMPRESSION_NONE && page.formatCode == 0) return "uncompressed";
    return CodingNameOf(page.formatCode) + (page.withoutEols ? " without EOLs" : "");
}

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == kStandardStream || b == kStandardStream) return false;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

const char* const kOutputIsInput = "the output would replace the input";

// The buffer of an output file: 1 MiB.
constexpr size_t kOutputBuffer = size_t{1} << 20;

// Writes an output once: standard output for "-", else the named file,
// through `write`. A regular file left half written is removed; nothing
// else is.
std::string WriteOutput(const std::string& name, const std::function<std::string(FILE*)>& write) {
    if (name == kStandardStream) {
        // The buffer can be given before the stream's first use only.
        static std::once_flag buffered;
        std::call_once(buffered, [] { std::setvbuf(stdout, nullptr, _IOFBF, kOutputBuffer); });
        std::string error = write(stdout);
        if (error.empty() && std::fflush(stdout) != 0) error = "file could not be written in full";
        return error.empty() ? error : "standard output: " + error;
    }
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        return std::string("file cannot be opened or created for writing (") +
               std::strerror(errno) + ")";
    }
    // Writers that hand over many pieces (a PDF's objects and streams) go
    // out in large writes.
    std::setvbuf(file, nullptr, _IOFBF, kOutputBuffer);
    std::string error = write(file);
    const bool closed = std::fclose(file) == 0;
    if (error.empty() && !closed) error = "file could not be written in full";
    if (!error.empty()) {
        struct stat info {};
        if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(name.c_str());
    }
    return error;
}

// A piece of an output held in memory.
struct OutputPiece {
    const void* data;
    size_t size;
};

// Writes every piece to the descriptor, as often as it takes; empty on success.
std::string WritePieces(int descriptor, std::initializer_list<OutputPiece> pieces) {
    for (const OutputPiece& piece : pieces) {
        const uint8_t* at = static_cast<const uint8_t*>(piece.data);
        size_t left = piece.size;
        while (left > 0) {
            const ssize_t done = ::write(descriptor, at, std::min<size_t>(left, size_t{1} << 30));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                return std::string("file could not be written in full (") + std::strerror(errno) +
                       ")";
            }
            at += done;
            left -= size_t(done);
        }
    }
    return {};
}

// Writes an output held in memory once, straight from where it lies (a
// buffer in between would only copy it): standard output for "-", else the
// named file. A regular file left half written is removed; nothing else is.
std::string WriteOutput(const std::string& name, std::initializer_list<OutputPiece> pieces) {
    if (name == kStandardStream) {
        std::string error = std::fflush(stdout) == 0 ? WritePieces(STDOUT_FILENO, pieces)
                                                     : "file could not be written in full";
        return error.empty() ? error : "standard output: " + error;
    }
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return std::string("file cannot be opened or created for writing (") +
               std::strerror(errno) + ")";
    }
    std::string error = WritePieces(descriptor, pieces);
    if (::close(descriptor) != 0 && error.empty()) error = "file could not be written in full";
    if (!error.empty()) {
        struct stat info {};
        if (stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(name.c_str());
    }
    return error;
}

std::string WriteOutput(const std::string& name, const std::vector<uint8_t>& bytes) {
    return WriteOutput(name, {{bytes.data(), bytes.size()}});
}

// A picture as a P4 file.
std::string WritePbmOutput(const std::string& name, const Image& image) {
    const std::string header = PbmHeader(image);
    return WriteOutput(name,
                       {{header.data(), header.size()}, {image.rows.data(), image.rows.size()}});
}

void AddDamageWarning(JobReport& report, const std::string& where, const LoadOutcome& outcome) {
    if (!outcome.doubt.empty()) report.warnings.push_back(where + ": " + outcome.doubt);
    if (outcome.Damaged()) report.warnings.push_back(where + ": " + DamageMessage(outcome));
    if (outcome.rowLimitReached) {
        report.warnings.push_back(where + ": " + RowLimitMessage(kRawRowLimit));
    }
}

// Reads an input whole and makes its document; empty on success.
std::string ReadDocument(const std::string& input, const ReadOptions& options, Document& document) {
    auto bytes = std::make_shared<ByteBlock>();
    if (std::string error = ReadInput(input, *bytes); !error.empty()) return error;
    return OpenDocument(input, std::move(bytes), options, document);
}

}  // namespace

JobReport DescribeFile(const std::string& input, const RawOptions& raw,
                       std::vector<std::string>& lines) {
    JobReport report;
    Document document;
    ReadOptions options;
    options.raw = raw;
    if (std::string error = ReadDocument(input, options, document); !error.empty()) {
        report.Fail(input + ": " + error);
        return report;
    }
    for (const std::string& note : document.notes) report.warnings.push_back(input + ": " + note);
    const size_t count = document.pages.size();
    for (DocumentPage& page : document.pages) {
        const std::string where = count > 1 ? input + " " + PageLabel(page) : input;
        if (!page.problem.empty()) {
            report.Fail(where + ": " + page.problem);
            continue;
        }
        for (const std::string& note : page.notes) report.warnings.push_back(where + ": " + note);
        const TiffPage& layout = page.layout;
        std::string line = input + ": ";
        switch (document.kind) {
            case DocumentKind::Tiff:
                line += "TIFF page " + std::to_string(page.number) + " of " +
                        std::to_string(count) + ", ";
                break;
            case DocumentKind::Pdf:
                line += "PDF page " + std::to_string(page.sourcePage) + " of " +
                        std::to_string(document.pages.back().sourcePage) + ", ";
                if (page.imagesOnPage > 1) {
                    line += "image " + std::to_string(page.imageOnPage) + " of " +
                            std::to_string(page.imagesOnPage) + ", ";
                }
                break;
            case DocumentKind::Headered:
                line += "headered fax file, ";
                break;
            default:
                // Headerless data was decoded to find its pages and their heights.
                line += std::string("raw fax data (") +
                        (document.rawGiven ? "as given" : "recognised") + ")";
                if (count > 1) {
                    line +=
                        ", page " + std::to_string(page.number) + " of " + std::to_string(count);
                }
                line += ", ";
                AddDamageWarning(report, where, page.outcome);
                break;
        }
        line += CodingText(layout) + ", " + BitOrderText(layout.lsbFirst) + ", " +
                SizeText(layout.width, layout.height) + ", " +
                ResolutionText(layout.xResolution, layout.yResolution) + ", " +
                std::to_string(layout.codedBytes) + " coded bytes";
        if (document.kind == DocumentKind::Tiff) line += " in " + DescribeLayout(layout);
        if (layout.minIsBlack)
            line += document.kind == DocumentKind::Pdf ? ", inverted" : ", min-is-black";
        if (layout.orientation != 1) {
            line += ", orientation " + std::to_string(layout.orientation);
        }
        lines.push_back(line);
        ++report.pages;
        for (const std::string& failure : page.failures) report.Fail(where + ": " + failure);
    }
    for (const std::string& failure : document.failures) report.Fail(input + ": " + failure);
    return report;
}

namespace {

// A page bound for a fax container: its description and the block of its
// pieces, or (for the one-page containers) the file's bytes whole.
struct CodedOutput {
    std::string where;
    TiffPage layout;
    std::shared_ptr<const ByteBlock> bytes;
    std::vector<uint8_t> file;
};

// What one job has made so far.
struct JobState {
    const JobOptions& options;
    OutputKind kind;
    const OutputNames& output;
    JobReport& report;
    std::vector<std::string> inputs;
    std::vector<CodedOutput> coded;  // TIFF and PDF pages, written at the end
    std::vector<uint8_t> pictures;   // several PBM pictures bound for standard output
    int written = 0;                 // outputs written (pages)
    std::string writtenNames;
};

// The coding a page gets in a container of `kind` when it is coded anew or
// when its own cannot go there: the one asked for, else the page's own when
// the container holds it, else Group 4 (Group 3 for .g3 files).
int32_t TargetCoding(const JobState& job, int32_t own) {
    const std::string extension =
        !job.output.extension.empty() ? job.output.extension : ExtensionOf(job.output.single);
    const bool g3Name = extension == ".g3";
    const bool g4Name = extension == ".g4";
    if (job.options.formatCode >= 0) return job.options.formatCode;
    switch (job.kind) {
        case OutputKind::Tiff:
            return TiffCompressionOf(own) != 0 ? own : QFAX_FORMAT_G4;
        case OutputKind::Pdf:
            return PdfHoldsCoding(own) ? own : QFAX_FORMAT_G4;
        case OutputKind::Headered:
            return own == QFAX_FORMAT_G3_1D ? own : QFAX_FORMAT_G4;
        default:
            if (g3Name) {
                return own == QFAX_FORMAT_G3_1D || own == QFAX_FORMAT_G3_2D ? own
                                                                            : QFAX_FORMAT_G3_1D;
            }
            if (g4Name) return QFAX_FORMAT_G4;
            return own > 0 ? own : QFAX_FORMAT_G4;
    }
}

// Whether the page's coded bytes can go into the container as they are.
bool CanCopy(const JobState& job, const DocumentPage& page, int32_t coding) {
    const TiffPage& layout = page.layout;
    if (!page.coded || job.options.recode || coding != layout.formatCode) return false;
    if (job.options.formatCode >= 0 && job.options.lsbFirst != layout.lsbFirst) return false;
    // Lines without EOLs go into a PDF image only: a g3 file or strip has EOLs.
    if (layout.withoutEols && job.kind != OutputKind::Pdf) return false;
    switch (job.kind) {
        case OutputKind::Tiff:
            return !job.options.layoutGiven && layout.compression != COMPRESSION_NONE;
        case OutputKind::Pdf:
            // One piece, shown as stored; the bit order is turned as it is copied.
            return SinglePiece(page).data != nullptr && layout.orientation == 1;
        case OutputKind::Headered:
            return SinglePiece(page).data != nullptr && layout.orientation == 1 &&
                   !layout.minIsBlack && layout.width <= 65535 && layout.height <= 65535;
        default:
            return SinglePiece(page).data != nullptr && layout.orientation == 1 &&
                   !layout.minIsBlack;
    }
}

// TIFF pieces, and a PDF image stored most significant bit first, are
// copied by reference: written from where they lie.
bool CopiedWhereItLies(const JobState& job, const DocumentPage& page) {
    return job.kind == OutputKind::Tiff || (job.kind == OutputKind::Pdf && !page.layout.lsbFirst);
}

// Whether the page costs next to nothing to make: not read at all, or
// copied by reference.
bool TakenAsItLies(const JobState& job, const DocumentPage& page) {
    if (!page.problem.empty()) return true;
    return CopiedWhereItLies(job, page) &&
           CanCopy(job, page, TargetCoding(job, page.coded ? page.layout.formatCode : -1));
}

// A copied page: its layout as it is, its pieces where they are (TIFF), or
// its one piece turned to the container's bit order.
std::string CopyPage(const JobState& job, DocumentPage& page, CodedOutput& out) {
    out.layout = page.layout;
    if (CopiedWhereItLies(job, page)) {
        out.bytes = page.bytes;
        return {};
    }
    const CodedBytes piece = SinglePiece(page);
    std::vector<uint8_t> bytes(piece.data, piece.data + piece.size);
    if (job.kind == OutputKind::Pdf && page.layout.lsbFirst) {
        ReverseBitOrder(bytes);
        out.layout.lsbFirst = false;
    }
    if (job.kind == OutputKind::Headered) {
        FaxHeader header;
        header.formatCode = page.layout.formatCode;
        header.lsbFirst = page.layout.lsbFirst;
        header.width = page.layout.width;
        header.height = page.layout.height;
        header.xResolution = page.layout.xResolution;
        header.yResolution = page.layout.yResolution;
        out.file = MakeFaxHeader(header);
        out.file.insert(out.file.end(), bytes.begin(), bytes.end());
        return {};
    }
    if (job.kind == OutputKind::Raw) {
        out.file = std::move(bytes);
        return {};
    }
    out.layout.offsets = {0};
    out.layout.byteCounts = {uint32_t(bytes.size())};
    out.bytes = std::make_shared<const ByteBlock>(std::move(bytes));
    return {};
}

// What one page made: its file or its place in the document, or its
// failure; and what it has to say. Pages are made on several threads and
// taken in order.
struct PageResult {
    std::vector<std::string> warnings;
    std::string error;
    bool toDocument = false;     // a TIFF or PDF page, in `coded`
    bool toStandardPbm = false;  // one of several PBM pictures bound for standard output
    std::string name;            // else the file of the page, `bytes`
    std::vector<uint8_t> bytes;
    std::shared_ptr<const Image> pbm;  // or a PBM picture, written from its rows
    CodedOutput coded;
};

// The picture of a page: decoded (with a word about damage), or as read.
std::string PictureOf(DocumentPage& page, const std::string& where,
                      std::shared_ptr<const Image>& picture, PageResult& result) {
    LoadOutcome outcome;
    if (std::string error = TakePicture(page, picture, outcome); !error.empty()) return error;
    if (page.damageTold) return {};
    JobReport damage;
    AddDamageWarning(damage, where, outcome);
    result.warnings.insert(result.warnings.end(), damage.warnings.begin(), damage.warnings.end());
    return {};
}

// A picture made ready for a fax container: its resolution, and its width
// fitted or warned about.
std::string PreparePicture(const JobState& job, const std::string& where, Image& image,
                           PageResult& result) {
    const JobOptions& options = job.options;
    if (options.xResolution > 0) {
        image.xResolution = options.xResolution;
        image.yResolution = options.yResolution;
    } else if (image.xResolution <= 0 || image.yResolution <= 0) {
        image.xResolution = 204;
        image.yResolution = 196;
    }
    if (options.fit) return FitToFaxWidth(image);
    if (!IsFaxWidth(image.width)) {
        result.warnings.push_back(where + ": picture is " + std::to_string(image.width) +
                                  " pixels wide, not a fax width (" + FaxWidthsText() +
                                  "); --fit pads a narrower one to 1728");
    }
    return {};
}

// A page coded anew for the container.
std::string EncodePage(const JobState& job, const Image& image, int32_t coding, CodedOutput& out) {
    SaveChoice choice;
    choice.formatCode = coding;
    choice.lsbFirst = job.options.lsbFirst && job.kind != OutputKind::Pdf;
    switch (job.kind) {
        case OutputKind::Headered:
        case OutputKind::Raw:
            return EncodeRawData(image, choice, job.kind == OutputKind::Headered, out.file);
        default: {
            const bool tiff = job.kind == OutputKind::Tiff;
            std::vector<uint8_t> coded;
            if (std::string error =
                    EncodePieces(image, choice, tiff ? job.options.stripRows : 0,
                                 tiff ? job.options.tileWidth : 0,
                                 tiff ? job.options.tileHeight : 0, out.layout, coded);
                !error.empty()) {
                return error;
            }
            out.bytes = std::make_shared<const ByteBlock>(std::move(coded));
            return {};
        }
    }
}

// The name a page's file gets; empty with `error` set when it has none.
std::string PageOutputName(const JobState& job, int32_t number, bool severalPages,
                           std::string& error) {
    if (!severalPages) return job.output.single;
    if (job.output.single == kStandardStream) {
        if (job.kind == OutputKind::Pbm) return job.output.single;
        error = "several pages cannot go to standard output as one " +
                std::string(job.kind == OutputKind::Png ? "PNG picture" : "fax file") +
                ": give --pages, --format pbm, or a multi-page container (tif, pdf)";
        return {};
    }
    if (!HasPagePlaceholder(job.output.multi)) {
        error =
            "several pages: give an output name with a page number placeholder such as "
            "page-%d" +
            ExtensionOf(job.output.single) + ", or a multi-page container (.tif, .pdf)";
        return {};
    }
    return PageFileName(job.output.multi, number);
}

// Writes one file of a one-page container, never over an input nor over a
// file of another input of the batch.
std::string WriteOnePage(JobState& job, const PageResult& page) {
    const std::string& name = page.name;
    for (const std::string& input : job.inputs) {
        if (SameFile(input, name)) return kOutputIsInput;
    }
    if (job.output.claims && !job.output.claims->Claim(name, job.output.owner)) {
        return name + ": the name is taken by the picture of another input";
    }
    if (std::string error =
            page.pbm ? WritePbmOutput(name, *page.pbm) : WriteOutput(name, page.bytes);
        !error.empty()) {
        return name + ": " + error;
    }
    ++job.written;
    job.writtenNames += (job.writtenNames.empty() ? "" : ", ") + name;
    return {};
}

// Makes one page for the output; touches nothing but the page and the result.
PageResult MakePage(const JobState& job, DocumentPage& page, const std::string& where,
                    int32_t number, bool severalPages) {
    PageResult result;
    const JobOptions& options = job.options;
    for (const std::string& note : page.notes) result.warnings.push_back(where + ": " + note);
    std::string& error = result.error;
    if (IsPictureOutput(job.kind)) {
        result.name = PageOutputName(job, number, severalPages, error);
        if (!error.empty()) return result;
        std::shared_ptr<const Image> picture;
        if (error = PictureOf(page, where, picture, result); !error.empty()) return result;
        if (options.stretch && IsLowResolution(*picture)) {
            picture = std::make_shared<const Image>(StretchRows(*picture));
        }
        if (job.kind == OutputKind::Pbm) {
            result.pbm = std::move(picture);
        } else if (error = EncodePng(*picture, options.pngLevel, result.bytes); !error.empty()) {
            return result;
        }
        result.toStandardPbm = result.name == kStandardStream && severalPages;
        return result;
    }
    CodedOutput& out = result.coded;
    out.where = where;
    const int32_t coding = TargetCoding(job, page.coded ? page.layout.formatCode : -1);
    if (CanCopy(job, page, coding)) {
        error = CopyPage(job, page, out);
    } else if (!page.coded) {
        // The page's own picture, made ready where it lies.
        error = PreparePicture(job, where, page.picture, result);
        if (error.empty()) error = EncodePage(job, page.picture, coding, out);
    } else {
        std::shared_ptr<const Image> picture;
        error = PictureOf(page, where, picture, result);
        if (error.empty()) error = EncodePage(job, *picture, coding, out);
    }
    if (!error.empty()) return result;
    if (HoldsSeveralPages(job.kind)) {
        result.toDocument = true;
        return result;
    }
    result.name = PageOutputName(job, number, severalPages, error);
    result.bytes = std::move(out.file);
    return result;
}

// Takes a made page into the job, in page order; what the page lost is
// reported after it.
void TakePage(JobState& job, const DocumentPage& page, PageResult& result,
              const std::string& where) {
    JobReport& report = job.report;
    report.warnings.insert(report.warnings.end(), result.warnings.begin(), result.warnings.end());
    if (!result.error.empty()) return report.Fail(where + ": " + result.error);
    for (const std::string& failure : page.failures) report.Fail(where + ": " + failure);
    if (result.toDocument) {
        job.coded.push_back(std::move(result.coded));
    } else if (result.toStandardPbm) {
        // PBM pictures follow one another on standard output.
        AppendPbm(*result.pbm, job.pictures);
        ++job.written;
    } else if (std::string error = WriteOnePage(job, result); !error.empty()) {
        report.Fail(where + ": " + error);
    }
}

// Writes the TIFF or PDF of every page taken.
void WriteDocument(JobState& job) {
    if (job.coded.empty()) return;
    const std::string& name = job.output.single;
    std::string error;
    if (job.kind == OutputKind::Tiff) {
        std::vector<TiffOutputPage> pages;
        for (const CodedOutput& page : job.coded) {
            pages.push_back({&page.layout, page.bytes->data()});
        }
        std::vector<uint8_t> bytes;
        error = WriteTiffDocument(pages, bytes);
        if (error.empty()) error = WriteOutput(name, bytes);
    } else {
        std::vector<PdfOutputPage> pages;
        for (const CodedOutput& page : job.coded) {
            const TiffPage& layout = page.layout;
            PdfOutputPage pdf;
            pdf.coded = page.bytes->data() + layout.offsets[0];
            pdf.size = layout.byteCounts[0];
            pdf.formatCode = layout.formatCode;
            pdf.byteAligned = layout.byteAligned;
            pdf.withoutEols = layout.withoutEols;
            pdf.inverted = layout.minIsBlack;
            pdf.width = layout.width;
            pdf.height = layout.height;
            pdf.xResolution = layout.xResolution;
            pdf.yResolution = layout.yResolution;
            pages.push_back(pdf);
        }
        error = WriteOutput(name, [&](FILE* file) { return WritePdf(pages, file); });
    }
    if (!error.empty()) return job.report.Fail(name + ": " + error);
    job.written = int(job.coded.size());
    job.writtenNames = name;
}

}  // namespace

JobReport RunDocumentJob(const std::vector<std::string>& inputs, OutputKind kind,
                         const OutputNames& output, const JobOptions& options) {
    JobReport report;
    JobState job{options, kind, output, report, inputs, {}, {}, 0, {}};
    for (const std::string& input : inputs) {
        if (SameFile(input, output.single)) {
            report.Fail(output.single + ": " + kOutputIsInput);
            return report;
        }
    }
    // One input: its pages keep their numbers in page names; several: the
    // pages are numbered through.
    int32_t through = 0;
    std::vector<Document> documents(inputs.size());
    size_t pagesTaken = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        Document& document = documents[i];
        if (std::string error = ReadDocument(input, options.read, document); !error.empty()) {
            report.Fail(input + ": " + error);
            continue;
        }
        for (const std::string& note : document.notes)
            report.warnings.push_back(input + ": " + note);
        const int32_t count = int32_t(document.pages.size());
        if (const int32_t missing = MissingPage(options.pages, count); missing > 0) {
            report.Fail(input + ": has " + std::to_string(count) +
                        (count == 1 ? " page" : " pages") + "; page " + std::to_string(missing) +
                        " is not there");
        }
        for (const DocumentPage& page : document.pages) {
            if (PageInList(options.pages, page.number)) ++pagesTaken;
        }
    }
    // Whether the pages go to one file each by a page name pattern.
    const bool severalPages =
        pagesTaken > 1 ||
        (inputs.size() == 1 && !documents.empty() && documents[0].pages.size() > 1 &&
         !output.multi.empty() && output.multi != output.single);
    const bool oneFileEach = !HoldsSeveralPages(kind);
    if (severalPages && oneFileEach && !HasPagePlaceholder(output.multi) &&
        !(output.single == kStandardStream && kind == OutputKind::Pbm)) {
        const std::string what = inputs.size() == 1 ? inputs[0] + ": has " : "the inputs have ";
        const std::string example = output.single == kStandardStream
                                        ? std::string()
                                        : " such as page-%d" + ExtensionOf(output.single);
        report.Fail(what + std::to_string(pagesTaken) + " pages: give " +
                    (output.single == kStandardStream
                         ? "--pages to take one, or a multi-page container (--format tif or pdf)"
                         : "an output name with a page number placeholder" + example));
        return report;
    }
    // The pages are made on the job's threads, then taken in order.
    struct PageTask {
        DocumentPage* page;
        std::string where;
        int32_t number;
    };
    std::vector<PageTask> tasks;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Document& document = documents[i];
        const bool manyPages = document.pages.size() > 1;
        for (DocumentPage& page : document.pages) {
            if (!PageInList(options.pages, page.number)) continue;
            ++through;
            const std::string where = manyPages ? inputs[i] + " " + PageLabel(page) : inputs[i];
            tasks.push_back({&page, where, inputs.size() == 1 ? page.number : through});
        }
    }
    // Starting a thread costs more than taking a page as it lies: a job of
    // such pages runs on the calling thread alone.
    const bool copiesOnly = std::all_of(tasks.begin(), tasks.end(), [&](const PageTask& task) {
        return TakenAsItLies(job, *task.page);
    });
    std::vector<PageResult> results(tasks.size());
    ForEachIndex(tasks.size(), copiesOnly ? 1 : options.threads, [&](size_t i) {
        const PageTask& task = tasks[i];
        if (!task.page->problem.empty()) {
            results[i].error = task.page->problem;
            return;
        }
        try {
            results[i] = MakePage(job, *task.page, task.where, task.number, severalPages);
        } catch (const std::exception& failure) {
            results[i].error = std::string("internal failure: ") + failure.what();
        }
    });
    for (size_t i = 0; i < tasks.size(); ++i) {
        TakePage(job, *tasks[i].page, results[i], tasks[i].where);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (const std::string& failure : documents[i].failures) {
            report.Fail(inputs[i] + ": " + failure);
        }
    }
    if (HoldsSeveralPages(kind)) WriteDocument(job);
    if (!job.pictures.empty()) {
        if (std::string error = WriteOutput(kStandardStream, job.pictures); !error.empty()) {
            report.Fail(error);
        }
    }
    if (job.written == 0 && report.ok) report.Fail("no pages to write");
    report.pages = job.written;
    std::string from;
    for (const std::string& input : inputs) from += (from.empty() ? "" : ", ") + input;
    report.done = from + " -> " + (job.writtenNames.empty() ? output.single : job.writtenNames);
    return report;
}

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

OutputKind OutputKindOfName(const std::string& name) {
    const std::string extension = ExtensionOf(name);
    if (extension == ".tif" || extension == ".tiff") return OutputKind::Tiff;
    if (extension == ".pdf") return OutputKind::Pdf;
    if (extension == ".fax") return OutputKind::Headered;
    if (extension == ".g3" || extension == ".g4" || extension == ".raw") return OutputKind::Raw;
    if (extension == ".png") return OutputKind::Png;
    if (extension == ".pbm") return OutputKind::Pbm;
    return OutputKind::None;
}

OutputKind OutputKindOfFormat(const std::string& format) {
    return format == "tiff" ? OutputKind::Tiff : OutputKindOfName("." + format);
}

bool IsPictureOutput(OutputKind kind) { return kind == OutputKind::Png || kind == OutputKind::Pbm; }

bool HoldsSeveralPages(OutputKind kind) {
    return kind == OutputKind::Tiff || kind == OutputKind::Pdf;
}

std::string OutputExtension(OutputKind kind, int32_t formatCode) {
    switch (kind) {
        case OutputKind::Headered:
            return ".fax";
        case OutputKind::Raw:
            if (formatCode == QFAX_FORMAT_G4) return ".g4";
            if (formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D) return ".g3";
            return ".raw";
        case OutputKind::Pdf:
            return ".pdf";
        case OutputKind::Png:
            return ".png";
        case OutputKind::Pbm:
            return ".pbm";
        default:
            return ".tif";
    }
}

}  // namespace qfax::cli
