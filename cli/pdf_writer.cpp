// Fax pages to PDF objects: libqpdf makes the objects, streams, cross
// reference and trailer; this file only says what each page holds.
#include "cli/pdf_writer.h"

#include <qfax/status.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "cli/pdf_module.h"

namespace qfax::cli {
namespace {

using Object = QPDFObjectHandle;

// K for data with tag bits: at most K - 1 two-dimensional lines follow a
// one-dimensional one. Decoders follow the tag bits whatever the value; 4
// is what our coder writes.
constexpr int kMixedK = 4;

// Hands libqpdf each image's coded bytes where they lie, as it writes them.
class CodedData : public QPDFObjectHandle::StreamDataProvider {
  public:
    void Add(QPDFObjGen image, const uint8_t* coded, size_t size) {
        pieces_[image] = {coded, size};
    }
    void provideStreamData(QPDFObjGen const& image, Pipeline* pipeline) override {
        const auto& [coded, size] = pieces_.at(image);
        pipeline->write(coded, size);
        pipeline->finish();
    }

  private:
    std::map<QPDFObjGen, std::pair<const uint8_t*, size_t>> pieces_;
};

// Points (1/72 inch) that `pixels` take at `dpi`, to four decimals.
Object Points(int32_t pixels, int32_t dpi) { return Object::newReal(pixels * 72.0 / dpi, 4); }

// The objects every page holds alike, made once for the document (direct
// objects that are never changed may stand in several places).
struct SharedParts {
    Object zero = Object::newInteger(0);
    Object one = Object::newInteger(1);
    Object yes = Object::newBool(true);
    Object no = Object::newBool(false);
    Object xobject = Object::newName("/XObject");
    Object image = Object::newName("/Image");
    Object gray = Object::newName("/DeviceGray");
    Object ccitt = Object::newName("/CCITTFaxDecode");
    Object page = Object::newName("/Page");
    // The content that paints image /Im0 over a page of w x h points is
    // q w 0 0 h 0 0 cm /Im0 Do Q; its tokens are made by libqpdf.
    std::string save = Object::newOperator("q").unparse();
    std::string zeroText = Object::newInteger(0).unparse();
    std::string place = Object::newOperator("cm").unparse();
    std::string name = Object::newName("/Im0").unparse();
    std::string paint = Object::newOperator("Do").unparse();
    std::string restore = Object::newOperator("Q").unparse();

    const Object& Flag(bool value) const { return value ? yes : no; }
};

Object DecodeParameters(const SharedParts& shared, const PdfOutputPage& page) {
    int k = 0;
    bool endOfLine = false;
    bool byteAlign = false;
    switch (page.formatCode) {
        case QFAX_FORMAT_G4:
            k = -1;
            break;
        case QFAX_FORMAT_G3_2D:
            k = kMixedK;
            endOfLine = true;
            byteAlign = page.byteAligned;
            break;
        case QFAX_FORMAT_G3_1D:
            endOfLine = !page.withoutEols;
            byteAlign = page.byteAligned;
            break;
        default:  // byte-aligned one-dimensional lines without EOLs
            byteAlign = true;
            break;
    }
    // Decoders stop at Rows lines; whether the data ends in RTC or EOFB
    // does not matter then (EndOfBlock false).
    return Object::newDictionary({{"/K", k == 0 ? shared.zero : Object::newInteger(k)},
                                  {"/Columns", Object::newInteger(page.width)},
                                  {"/Rows", Object::newInteger(page.height)},
                                  {"/EndOfLine", shared.Flag(endOfLine)},
                                  {"/EncodedByteAlign", shared.Flag(byteAlign)},
                                  {"/EndOfBlock", shared.no},
                                  {"/BlackIs1", shared.Flag(page.inverted)}});
}

std::string PaintContent(const SharedParts& shared, Object width, Object height) {
    const std::string& zero = shared.zeroText;
    return shared.save + " " + width.unparse() + " " + zero + " " + zero + " " + height.unparse() +
           " " + zero + " " + zero + " " + shared.place + " " + shared.name + " " + shared.paint +
           " " + shared.restore + "\n";
}

// What a page's size, resolution and coding decide, made once for all the
// pages alike (a fax is mostly pages of one kind): direct objects that
// stand in every such page, and the text of its content.
struct PageKind {
    Object decodeParms;
    Object mediaBox;
    std::string paint;
};

class PageKinds {
  public:
    explicit PageKinds(const SharedParts& shared) : shared_(shared) {}

    const PageKind& Of(const PdfOutputPage& page, int32_t xDpi, int32_t yDpi) {
        const Key key{page.width,       page.height,      xDpi,         yDpi, page.formatCode,
                      page.byteAligned, page.withoutEols, page.inverted};
        auto found = kinds_.find(key);
        if (found != kinds_.end()) return found->second;
        const Object width = Points(page.width, xDpi);
        const Object height = Points(page.height, yDpi);
        PageKind kind{DecodeParameters(shared_, page),
                      Object::newArray({shared_.zero, shared_.zero, width, height}),
                      PaintContent(shared_, width, height)};
        return kinds_.emplace(key, std::move(kind)).first->second;
    }

  private:
    using Key = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, bool, bool, bool>;
    const SharedParts& shared_;
    std::map<Key, PageKind> kinds_;
};

// Adds a page to the document's page tree, `kids`; the tree's /Count is set
// once all pages are in.
void AddPage(QPDF& pdf, const SharedParts& shared, PageKinds& kinds,
             const std::shared_ptr<CodedData>& data, Object& tree, Object& kids,
             const PdfOutputPage& page) {
    const int32_t xDpi = page.xResolution > 0 && page.yResolution > 0 ? page.xResolution : 204;
    const int32_t yDpi = page.xResolution > 0 && page.yResolution > 0 ? page.yResolution : 196;
    const PageKind& kind = kinds.Of(page, xDpi, yDpi);

    Object image = pdf.newStream();
    image.replaceDict(Object::newDictionary({{"/Type", shared.xobject},
                                             {"/Subtype", shared.image},
                                             {"/Width", Object::newInteger(page.width)},
                                             {"/Height", Object::newInteger(page.height)},
                                             {"/ColorSpace", shared.gray},
                                             {"/BitsPerComponent", shared.one}}));
    // The page's bytes, where they lie, are the stream's data: with its
    // filter named, it goes into the file as it is.
    data->Add(image.getObjGen(), page.coded, page.size);
    image.replaceStreamData(data, shared.ccitt, kind.decodeParms);

    Object content = pdf.newStream(kind.paint);
    const Object resources =
        Object::newDictionary({{"/XObject", Object::newDictionary({{"/Im0", image}})}});
    const Object pageObject = Object::newDictionary({{"/Type", shared.page},
                                                     {"/MediaBox", kind.mediaBox},
                                                     {"/Resources", resources},
                                                     {"/Contents", content},
                                                     {"/Parent", tree}});
    kids.appendItem(pdf.makeIndirectObject(pageObject));
}

}  // namespace

std::string WritePdfDocument(const std::vector<PdfOutputPage>& pages, FILE* out) {
    if (pages.empty()) return "no pages to write";
    for (const PdfOutputPage& page : pages) {
        if (!PdfHoldsCoding(page.formatCode)) {
            return "a PDF image holds g3, g3-2d, g4 or mh coding only";
        }
    }
    try {
        QPDF pdf;
        pdf.emptyPDF();
        pdf.setSuppressWarnings(true);
        // One flat page tree, its kids in page order.
        Object tree = pdf.getRoot().getKey("/Pages");
        Object kids = Object::newArray();
        auto data = std::make_shared<CodedData>();
        const SharedParts shared;
        PageKinds kinds(shared);
        for (const PdfOutputPage& page : pages) AddPage(pdf, shared, kinds, data, tree, kids, page);
        tree.replaceKey("/Kids", kids);
        tree.replaceKey("/Count", Object::newInteger(int64_t(pages.size())));
        pdf.updateAllPagesCache();
        QPDFWriter writer(pdf);
        writer.setOutputFile("PDF", out, false);
        // The images are written as coded, and the content streams of a few
        // dozen bytes as they are (compressing each would cost more than it
        // saves). Objects stay out of object streams, which every reader reads.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
    } catch (const std::exception& error) {
        return std::string("PDF could not be made (") + error.what() + ")";
    }
    if (std::fflush(out) != 0 || std::ferror(out)) return "PDF could not be written in full";
    return {};
}

}  // namespace qfax::cli

// The module's table of what it holds.
extern "C" __attribute__((visibility("default"))) const qfax::cli::PdfFunctions* QfaxPdfFunctions(
    void) {
    static const qfax::cli::PdfFunctions functions = {&qfax::cli::ReadPdfDocument,
                                                      &qfax::cli::WritePdfDocument};
    return &functions;
}
