// PDF pages to CCITT images: libqpdf parses the file, repairs what it can
// and undoes the filters before CCITTFaxDecode; the page's content stream
// tells which images it paints, in which order and at which size.
#include "cli/pdf_reader.h"

#include <qfax/status.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>

#include "cli/ccitt_parameters.h"
#include "cli/image.h"

namespace qfax::cli {
namespace {

// The widest line the codec decodes.
constexpr int64_t kMaxColumns = 199999;
// Graphics states a content stream may save before the older ones are
// forgotten (a hostile stream may push without end).
constexpr size_t kMaxSavedStates = 1024;

// Collects stream data, and stops the stream when it outgrows its bound.
class BoundedSink : public Pipeline {
  public:
    BoundedSink(std::vector<uint8_t>& out, uint64_t limit)
        : Pipeline("bounded sink", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        // A piece that would cross the limit is refused whole, so `out_` never outgrows it;
        // reaching it exactly is allowed. The flag is set before the throw because CodedData
        // catches every exception alike and asks Overflow() which one it was.
        if (overflow_ || out_.size() + length > limit_) {
            overflow_ = true;
            throw std::length_error("stream data exceeds its bound");
        }
        out_.insert(out_.end(), data, data + length);
    }
    void finish() override {}
    bool Overflow() const { return overflow_; }

  private:
    std::vector<uint8_t>& out_;
    uint64_t limit_;
    bool overflow_ = false;
};

// A PDF transformation matrix [a b c d e f].
struct Matrix {
    // The defaults are the identity, which callers rely on when no matrix is given.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// `first` applied, then `then`.
Matrix Concatenate(const Matrix& first, const Matrix& then) {
    // Points are row vectors, so the order matters. With e = 10 in `first`, and a = 2 and e = 5 in
    // `then`, the new e is 10 * 2 + 5 = 25.
    return {
        first.a * then.a + first.b * then.c,          first.a * then.b + first.b * then.d,
        first.c * then.a + first.d * then.c,          first.c * then.b + first.d * then.d,
        first.e * then.a + first.f * then.c + then.e, first.e * then.b + first.f * then.d + then.f};
}

bool ReadMatrix(QPDFObjectHandle array, Matrix& matrix) {
    // `matrix` is written only after all six numbers have passed, so a false return leaves the
    // caller's value as it was. Paint uses this to keep the identity for a form without a usable
    // /Matrix.
    if (!array.isArray() || array.getArrayNItems() != 6) return false;
    double values[6];
    for (int i = 0; i < 6; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.isNumber()) return false;
        values[i] = item.getNumericValue();
        if (!std::isfinite(values[i])) return false;
    }
    matrix = {values[0], values[1], values[2], values[3], values[4], values[5]};
    return true;
}

// An image the page paints, with the matrix it is painted with.
struct Placement {
    QPDFObjectHandle image;
    Matrix matrix;
    bool placed = true;  // false: found in the resources, not in the content
};

bool IsSubtype(QPDFObjectHandle stream, const char* subtype) {
    if (!stream.isStream()) return false;
    QPDFObjectHandle value = stream.getDict().getKey("/Subtype");
    return value.isName() && value.getName() == subtype;
}

// Follows a content stream's graphics state and the XObjects it paints;
// form XObjects are followed into their own content, as deep as allowed.
class PaintWalker : public QPDFObjectHandle::ParserCallbacks {
  public:
    PaintWalker(QPDFObjectHandle resources, const Matrix& matrix, int depth,
                const PdfReadLimits& limits, std::set<QPDFObjGen>& walkedForms,
                std::vector<Placement>& placements, std::set<QPDFObjGen>& seenImages)
        : resources_(resources),
          matrix_(matrix),
          depth_(depth),
          limits_(limits),
          walkedForms_(walkedForms),
          placements_(placements),
          seenImages_(seenImages) {}

    void handleObject(QPDFObjectHandle object) override {
        // In a content stream operands come before their operator. They are gathered here and
        // dropped after each operator, followed or not, so none reaches the next one.
        if (!object.isOperator()) {
            // Only the last few operands matter to the operators followed here.
            if (operands_.size() == 6) operands_.erase(operands_.begin());
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            if (saved_.size() < kMaxSavedStates) {
                saved_.push_back(matrix_);
            } else {
                // Past the cap a q is only counted and its matrix is not saved.
                ++forgotten_;
            }
        } else if (op == "Q") {
            if (forgotten_ > 0) {
                // The counted saves are the innermost ones, so they are used up first and leave
                // the matrix alone. After 1030 q, the first 6 Q only count down, and the seventh
                // restores the last matrix saved.
                --forgotten_;
            } else if (!saved_.empty()) {
                // A Q with nothing saved is ignored, and the current matrix stays.
                matrix_ = saved_.back();
                saved_.pop_back();
            }
        } else if (op == "cm") {
            Matrix change;
            // Too few operands, or one that is not a number, make ReadMatrix fail, and the
            // operator has no effect.
            if (ReadMatrix(QPDFObjectHandle::newArray(operands_), change)) {
                // The new matrix comes first, since it works inside the coordinates already set. A
                // scale of 2 followed by "100 0 0 50 0 0 cm" gives a = 200 and d = 100.
                matrix_ = Concatenate(change, matrix_);
            }
        } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
            Paint(operands_.back().getName());
        }
        operands_.clear();
    }

    void handleEOF() override {}

  private:
    void Paint(const std::string& name) {
        // Names the resources do not hold are passed over, and the walk goes on.
        if (!resources_.isDictionary()) return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary() || !xobjects.hasKey(name)) return;
        QPDFObjectHandle xobject = xobjects.getKey(name);
        if (IsSubtype(xobject, "/Image")) {
            // An image painted again is the same page image: it is taken once,
            // where it is first painted.
            if (seenImages_.insert(xobject.getObjGen()).second) {
                placements_.push_back({xobject, matrix_, true});
            }
            return;
        }
        // The page's own walker has depth 0, so with the default limit of 8, eight nested forms
        // are followed and a ninth is not. The depth is tested before the form is marked as
        // walked: one skipped for its depth can still be followed when painted from a shallower
        // place.
        if (!IsSubtype(xobject, "/Form") || depth_ >= limits_.maxFormDepth) return;
        // Each form is followed once a page: its images are found the first
        // time it is painted. A form that paints itself, or forms that paint
        // each other many times over, cost no more than their content.
        const QPDFObjGen id = xobject.getObjGen();
        if (!walkedForms_.insert(id).second) return;
        QPDFObjectHandle dictionary = xobject.getDict();
        Matrix formMatrix;
        // The result can be ignored: on failure `formMatrix` is still the identity.
        ReadMatrix(dictionary.getKey("/Matrix"), formMatrix);
        QPDFObjectHandle formResources = dictionary.getKey("/Resources");
        // A form without resources of its own looks names up in those of the content that paints
        // it. The inner walker starts from the current matrix but has its own stack, so unbalanced
        // q and Q inside the form cannot disturb this walker's state.
        PaintWalker inner(formResources.isDictionary() ? formResources : resources_,
                          Concatenate(formMatrix, matrix_), depth_ + 1, limits_, walkedForms_,
                          placements_, seenImages_);
        xobject.parseAsContents(&inner);
    }

    QPDFObjectHandle resources_;
    // Maps the current coordinates to those of the page. An image fills the unit square, so this
    // matrix also holds its painted size.
    Matrix matrix_;
    int depth_;
    const PdfReadLimits& limits_;
    // This set, the placements and the seen images are references shared by the walkers of one
    // page, nested ones included. That makes "once a page" hold across forms and keeps the
    // painting order in a single list.
    std::set<QPDFObjGen>& walkedForms_;
    std::vector<Placement>& placements_;
    std::set<QPDFObjGen>& seenImages_;
    std::vector<QPDFObjectHandle> operands_;
    std::vector<Matrix> saved_;
    // Saves counted but not stored; it grows only while `saved_` is full.
    size_t forgotten_ = 0;
};

// The images a page paints, in painting order, each once. When its content
// cannot be followed, the images of its resources stand in, unplaced.
std::vector<Placement> PaintedImages(QPDFPageObjectHelper& page, const PdfReadLimits& limits) {
    std::vector<Placement> placements;
    try {
        // New sets for each call, so an image used on two pages is found on both.
        std::set<QPDFObjGen> walkedForms, seenImages;
        PaintWalker walker(page.getAttribute("/Resources", false), Matrix{}, 0, limits, walkedForms,
                           placements, seenImages);
        page.parseContents(&walker);
    } catch (const std::exception&) {
        // The walk may have stopped halfway. What it found is dropped, so placed and unplaced
        // images never mix in one result.
        placements.clear();
        // These come in the order of their resource names, which need not be the order of
        // painting.
        for (auto& [name, image] : page.getImages()) placements.push_back({image, Matrix{}, false});
    }
    // The resources may name one image twice.
    std::vector<Placement> unique;
    std::set<QPDFObjGen> seen;
    for (const Placement& placement : placements) {
        QPDFObjectHandle image = placement.image;
        // The first entry of an image wins. The walker has already taken each image once, so this
        // matters for the list made from the resources.
        if (seen.insert(image.getObjGen()).second) unique.push_back(placement);
    }
    return unique;
}

// The filters of a stream as names, and the decode parameters of each
// (null where none are given).
void FiltersOf(QPDFObjectHandle dictionary, std::vector<std::string>& filters,
               std::vector<QPDFObjectHandle>& parameters) {
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    if (filter.isName()) {
        filters.push_back(filter.getName());
        // A single filter may still have its parameters wrapped in an array; the first entry is
        // then the one that belongs to it.
        parameters.push_back(parms.isArray() && parms.getArrayNItems() > 0 ? parms.getArrayItem(0)
                                                                           : parms);
        return;
    }
    if (!filter.isArray()) return;
    const int count = filter.getArrayNItems();
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle item = filter.getArrayItem(i);
        // An entry that is not a name becomes an empty string instead of being left out, so
        // filters and parameters keep the same length and share their indices.
        filters.push_back(item.isName() ? item.getName() : std::string());
        parameters.push_back(parms.isArray() && i < parms.getArrayNItems()
                                 ? parms.getArrayItem(i)
                                 : QPDFObjectHandle::newNull());
    }
}

bool IsCcittFilter(const std::string& name) { return name == "/CCITTFaxDecode" || name == "/CCF"; }

int64_t IntegerOf(QPDFObjectHandle dictionary, const char* key, int64_t fallback) {
    if (!dictionary.isDictionary()) return fallback;
    QPDFObjectHandle value = dictionary.getKey(key);
    // A whole number written as a real, such as 1728.0, is accepted below and rounded. The bound
    // of 1e15 keeps llround within int64_t, and a missing key or another type gives the fallback.
    if (value.isInteger()) return value.getIntValue();
    if (value.isNumber()) {
        const double number = value.getNumericValue();
        if (std::isfinite(number) && std::fabs(number) < 1e15) return int64_t(std::llround(number));
    }
    return fallback;
}

bool FlagOf(QPDFObjectHandle dictionary, const char* key, bool fallback) {
    if (!dictionary.isDictionary()) return fallback;
    QPDFObjectHandle value = dictionary.getKey(key);
    return value.isBool() ? value.getBoolValue() : fallback;
}

// Dots per inch of `pixels` shown over `points` (1/72 inch); 0 when unknown.
int32_t DotsPerInch(int64_t pixels, double points) {
    // Written as a negated test so that NaN counts as unknown too. For example, 1728 pixels over
    // 610 points are 1728 * 72 / 610 = 203.96, which gives 204.
    if (!(points > 0.01) || !std::isfinite(points)) return 0;
    const double dpi = double(pixels) * 72.0 / points;
    return dpi >= 1 && dpi <= 65535 ? int32_t(std::lround(dpi)) : 0;
}

// The coded data of a CCITT image: its raw data when CCITTFaxDecode is its
// only filter, else the data with the filters before it undone.
std::string CodedData(QPDF& pdf, QPDFObjectHandle image, const std::vector<std::string>& filters,
                      const std::vector<QPDFObjectHandle>& parameters, uint64_t limit,
                      std::vector<uint8_t>& coded) {
    BoundedSink sink(coded, limit);
    bool done = false;
    try {
        if (filters.size() == 1) {
            // No decoding is asked for: the bytes wanted are the CCITT data itself, which the
            // codec decodes later.
            done = image.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true);
        } else {
            // All filters but the last. For ASCII85Decode, FlateDecode, CCITTFaxDecode these are
            // the first two, each with its own parameters.
            std::vector<QPDFObjectHandle> before, beforeParameters;
            for (size_t i = 0; i + 1 < filters.size(); ++i) {
                before.push_back(QPDFObjectHandle::newName(filters[i]));
                beforeParameters.push_back(parameters[i]);
            }
            // A temporary stream holds the same raw data under the shortened filter list, so
            // libqpdf undoes just those filters. The image object itself is not changed.
            QPDFObjectHandle scratch = pdf.newStream();
            scratch.replaceStreamData(image.getRawStreamData(), QPDFObjectHandle::newArray(before),
                                      QPDFObjectHandle::newArray(beforeParameters));
            bool attempted = false;
            // The call can succeed by passing data through with its filters still on, and
            // `attempted` tells that apart from decoded data. This level covers lossless filters
            // such as RunLengthDecode, but not the lossy DCTDecode.
            done = scratch.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true) &&
                   attempted;
        }
    } catch (const std::exception&) {
        done = false;
    }
    // Tested before `done`, because an overrun also ends as a failed read and would otherwise get
    // the vaguer message.
    if (sink.Overflow()) {
        return "its coded data exceeds " + std::to_string(limit >> 20) + " MiB";
    }
    if (!done) {
        std::string names;
        for (size_t i = 0; i + 1 < filters.size(); ++i) names += " " + filters[i];
        // With one filter `names` is empty, and substr(1) on it would throw; this choice keeps
        // that call to the case with filters before. There it cuts the leading space.
        return filters.size() == 1
                   ? "its data cannot be read"
                   : "the filters before CCITTFaxDecode (" + names.substr(1) + ") cannot be undone";
    }
    return {};
}

// Fills `out` from one CCITT image; `out.problem` says why it cannot be used.
void ReadCcittImage(QPDF& pdf, const Placement& placement, const std::vector<std::string>& filters,
                    const std::vector<QPDFObjectHandle>& parameters, const PdfReadLimits& limits,
                    uint64_t& totalBytes, PdfFaxImage& out) {
    QPDFObjectHandle image = placement.image;
    QPDFObjectHandle dictionary = image.getDict();
    // The last entry belongs to CCITTFaxDecode. ReadPage has checked that the last filter is that
    // one, and FiltersOf fills both lists in step, so the list is not empty here.
    QPDFObjectHandle parms = parameters.back();
    // The fallbacks 0, 1728 and 0 are the defaults PDF gives these parameters. Width in turn falls
    // back to Columns, and Height to Rows.
    const int64_t k = IntegerOf(parms, "/K", 0);
    const int64_t columns = IntegerOf(parms, "/Columns", 1728);
    const int64_t rows = IntegerOf(parms, "/Rows", 0);
    const int64_t width = IntegerOf(dictionary, "/Width", columns);
    const int64_t height = IntegerOf(dictionary, "/Height", rows);
    const bool endOfLine = FlagOf(parms, "/EndOfLine", false);
    const bool byteAlign = FlagOf(parms, "/EncodedByteAlign", false);
    const bool blackIs1 = FlagOf(parms, "/BlackIs1", false);

    // This has to come before the narrowing to int32_t below, which would change a value out of
    // range.
    if (columns < 1 || columns > kMaxColumns) {
        out.problem = "its Columns " + std::to_string(columns) +
                      " is not a width the codec decodes (1 to " + std::to_string(kMaxColumns) +
                      ")";
        return;
    }
    if (height < 1) {
        out.problem = "it gives no height (Height " + std::to_string(height) + ", Rows " +
                      std::to_string(rows) + ")";
        return;
    }
    // The size is checked before any stream data is read, so a refused picture costs no decoding
    // and none of the document's byte budget.
    if (std::string error = CheckPictureSize(columns, height); !error.empty()) {
        out.problem = error;
        return;
    }
    const int64_t bits = IntegerOf(dictionary, "/BitsPerComponent", 1);
    // An image mask has one bit per sample by definition, so its BitsPerComponent is not held
    // against it. A missing value counts as 1.
    if (bits != 1 && !FlagOf(dictionary, "/ImageMask", false)) {
        out.problem = "it has " + std::to_string(bits) + " bits per component, not 1";
        return;
    }
    out.width = int32_t(columns);
    out.height = int32_t(height);
    // Columns wins over Width because the lines were coded at that length; decoded at another,
    // they would not end where the coder ended them.
    if (width != columns) {
        out.notes.push_back("its Width " + std::to_string(width) + " differs from its Columns " +
                            std::to_string(columns) + "; decoded " + std::to_string(columns) +
                            " pixels wide");
    }
    // Rows of 0 means it was not given, which is no disagreement. Otherwise Height wins, and the
    // note says so.
    if (rows > 0 && rows != height) {
        out.notes.push_back("its Rows " + std::to_string(rows) + " differs from its Height " +
                            std::to_string(height) + "; decoded " + std::to_string(height) +
                            " rows");
    }

    // Decode [1 0] swaps what the samples show, as BlackIs1 does.
    bool decodeSwapped = false;
    QPDFObjectHandle decode = dictionary.getKey("/Decode");
    if (decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
        decode.getArrayItem(1).isNumber()) {
        decodeSwapped =
            decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
    }
    // Two swaps cancel out: BlackIs1 true together with Decode [1 0] gives false, and either one
    // alone gives true.
    out.inverted = blackIs1 != decodeSwapped;

    // The smaller of the image's own bound and what is left for the document. With the defaults,
    // after 900 of 1024 MiB, an image may take 124 MiB rather than 256. The comparison keeps the
    // unsigned subtraction from wrapping.
    const uint64_t left = std::min(limits.maxCodedBytes, limits.maxTotalBytes > totalBytes
                                                             ? limits.maxTotalBytes - totalBytes
                                                             : uint64_t{0});
    if (std::string error = CodedData(pdf, image, filters, parameters, left, out.coded);
        !error.empty()) {
        out.problem = error;
        // Part of the data may have arrived before the failure. It is dropped, and as the return
        // comes before the sum below, it does not count toward the total.
        out.coded.clear();
        return;
    }
    totalBytes += out.coded.size();

    // The coded bytes are passed along with the parameters, so this has to follow CodedData.
    CcittReading reading =
        ReadCcittParameters(k, endOfLine, byteAlign, out.coded.data(), out.coded.size());
    out.formatCode = reading.formatCode;
    out.withoutEols = reading.withoutEols;
    out.byteAligned = reading.byteAligned;
    if (!reading.note.empty()) out.notes.push_back(std::move(reading.note));

    if (placement.placed) {
        // The unit square's sides become (a, b) and (c, d), and their lengths are the painted
        // width and height even when the image is turned. With a = 0 and b = 610 the width is
        // still 610 points, so 1728 columns give 204 dpi. Unplaced images keep 0, unknown.
        out.xResolution = DotsPerInch(columns, std::hypot(placement.matrix.a, placement.matrix.b));
        out.yResolution = DotsPerInch(height, std::hypot(placement.matrix.c, placement.matrix.d));
    }
}

double UserUnit(QPDFPageObjectHelper& page) {
    // The size of one page unit in 1/72 inch. A missing, zero, negative or non-finite value counts
    // as 1.
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    const double value = unit.isNumber() ? unit.getNumericValue() : 1.0;
    return std::isfinite(value) && value > 0 ? value : 1.0;
}

void ReadPage(QPDF& pdf, QPDFPageObjectHelper& page, int32_t number, int32_t count,
              const PdfReadLimits& limits, uint64_t& totalBytes, std::vector<PdfFaxImage>& out) {
    std::vector<Placement> painted = PaintedImages(page, limits);
    const double unit = UserUnit(page);
    std::vector<PdfFaxImage> found;
    size_t others = 0;
    for (Placement& placement : painted) {
        std::vector<std::string> filters;
        std::vector<QPDFObjectHandle> parameters;
        FiltersOf(placement.image.getDict(), filters, parameters);
        // Only the last filter decides. An image without filters, or with another coding last, is
        // just counted, for the message below.
        if (filters.empty() || !IsCcittFilter(filters.back())) {
            ++others;
            continue;
        }
        // Brings the sides to points, as DotsPerInch expects: with a UserUnit of 2, 305 units are
        // 610 points. The offsets e and f stay as they are, since no size depends on them.
        placement.matrix.a *= unit;
        placement.matrix.b *= unit;
        placement.matrix.c *= unit;
        placement.matrix.d *= unit;
        PdfFaxImage image;
        image.pageNumber = number;
        image.pageCount = count;
        ReadCcittImage(pdf, placement, filters, parameters, limits, totalBytes, image);
        // An image with a problem is kept as well. It counts in imagesOnPage, and `found` is empty
        // only when the page has no CCITT image at all.
        found.push_back(std::move(image));
    }
    // One image and no placement known: it is taken to fill the page.
    if (found.size() == 1 && painted.size() == 1 && !painted[0].placed &&
        found[0].problem.empty()) {
        QPDFObjectHandle box = page.getMediaBox();
        if (box.isRectangle()) {
            const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
            // The corners may be given in either order, hence fabs. On a box 612 points wide, 1728
            // columns give 203 dpi.
            found[0].xResolution = DotsPerInch(found[0].width, std::fabs(r.urx - r.llx) * unit);
            found[0].yResolution = DotsPerInch(found[0].height, std::fabs(r.ury - r.lly) * unit);
        }
    }
    if (found.empty()) {
        // A page without a CCITT image still gets one entry, with the reason in `problem`, so its
        // number is not lost from the result.
        PdfFaxImage missing;
        missing.pageNumber = number;
        missing.pageCount = count;
        missing.problem = others == 0   ? "holds no image"
                          : others == 1 ? "holds no CCITT-coded image (1 image of another coding)"
                                        : "holds no CCITT-coded image (" + std::to_string(others) +
                                              " images of other codings)";
        out.push_back(std::move(missing));
        return;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        // Numbered in a second pass, because each image also carries the final count. Moving an
        // element out does not change the size of `found`.
        found[i].imageOnPage = int32_t(i + 1);
        found[i].imagesOnPage = int32_t(found.size());
        out.push_back(std::move(found[i]));
    }
}

}  // namespace

std::string ReadPdfDocument(const uint8_t* bytes, size_t count, PdfDocument& document,
                            const PdfReadLimits& limits) {
    // Whatever the caller's document held is gone, even when reading fails.
    document = PdfDocument{};
    QPDF pdf;
    // Warnings are kept from being printed but are still collected, and are read at the end to
    // fill `repaired`.
    pdf.setSuppressWarnings(true);
    try {
        // The bytes are not copied: the caller's buffer must stay valid until this function
        // returns, as objects are read from it while the pages are followed.
        pdf.processMemoryFile("PDF", reinterpret_cast<const char*>(bytes), count);
    } catch (const QPDFExc& error) {
        // QPDFExc is caught ahead of std::exception, its base, to get at this code. It means the
        // file does not open without a password.
        if (error.getErrorCode() == qpdf_e_password) {
            return "encrypted PDF: qfax does not read encrypted documents";
        }
        return std::string("not a readable PDF file (") + error.getMessageDetail() + ")";
    } catch (const std::exception& error) {
        return std::string("not a readable PDF file (") + error.what() + ")";
    }
    // Some encrypted files open without a password and raise no error above; they are refused
    // here.
    if (pdf.isEncrypted()) return "encrypted PDF: qfax does not read encrypted documents";
    try {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.empty()) return "the PDF holds no pages";
        // One sum for the whole document, carried from page to page, so many images that each fit
        // their own bound still cannot pass the total.
        uint64_t totalBytes = 0;
        for (size_t i = 0; i < pages.size(); ++i) {
            ReadPage(pdf, pages[i], int32_t(i + 1), int32_t(pages.size()), limits, totalBytes,
                     document.images);
        }
    } catch (const std::exception& error) {
        // Failures of single images are recorded in their `problem` and do not end up here. An
        // exception that does gives up the whole document, including the pages already read.
        document.images.clear();
        return std::string("the PDF's pages cannot be read (") + error.what() + ")";
    }
    // Asked only after the pages, because libqpdf reads objects when they are needed and may meet
    // damage that late. Warnings do not make the call fail; the images found are still returned.
    if (pdf.anyWarnings()) {
        std::vector<QPDFExc> warnings = pdf.getWarnings();
        document.repaired = warnings.empty() ? "damaged" : warnings.front().getMessageDetail();
    }
    return {};
}

}  // namespace qfax::cli
