// Fax pages to PDF objects: libqpdf makes the objects, streams, cross
// reference and trailer; this file only says what each page holds.
#include "cli/pdf_writer.h"

#include <qfax/status.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <exception>
#include <memory>

namespace qfax::cli {
namespace {

using Object = QPDFObjectHandle;

// K for data with tag bits: at most K - 1 two-dimensional lines follow a
// one-dimensional one. Decoders follow the tag bits whatever the value; 4
// is what our coder writes.
constexpr int kMixedK = 4;

// Points (1/72 inch) that `pixels` take at `dpi`, to four decimals.
Object Points(int32_t pixels, int32_t dpi) { return Object::newReal(pixels * 72.0 / dpi, 4); }

Object DecodeParameters(const PdfOutputPage& page) {
    Object parms = Object::newDictionary();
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
            endOfLine = true;
            byteAlign = page.byteAligned;
            break;
        default:  // byte-aligned one-dimensional lines without EOLs
            byteAlign = true;
            break;
    }
    parms.replaceKey("/K", Object::newInteger(k));
    parms.replaceKey("/Columns", Object::newInteger(page.width));
    parms.replaceKey("/Rows", Object::newInteger(page.height));
    parms.replaceKey("/EndOfLine", Object::newBool(endOfLine));
    parms.replaceKey("/EncodedByteAlign", Object::newBool(byteAlign));
    // Decoders stop at Rows lines; whether the data ends in RTC or EOFB
    // does not matter then.
    parms.replaceKey("/EndOfBlock", Object::newBool(false));
    parms.replaceKey("/BlackIs1", Object::newBool(page.inverted));
    return parms;
}

// The content that paints image /Im0 over the whole page: q w 0 0 h 0 0 cm
// /Im0 Do Q, each token made by libqpdf.
std::string PaintContent(const Object& width, const Object& height) {
    const std::vector<Object> tokens = {Object::newOperator("q"),
                                        width,
                                        Object::newInteger(0),
                                        Object::newInteger(0),
                                        height,
                                        Object::newInteger(0),
                                        Object::newInteger(0),
                                        Object::newOperator("cm"),
                                        Object::newName("/Im0"),
                                        Object::newOperator("Do"),
                                        Object::newOperator("Q")};
    std::string content;
    for (const Object& token : tokens) {
        Object copy = token;
        if (!content.empty()) content += ' ';
        content += copy.unparse();
    }
    return content + "\n";
}

void AddPage(QPDF& pdf, QPDFPageDocumentHelper& document, const PdfOutputPage& page) {
    const int32_t xDpi = page.xResolution > 0 && page.yResolution > 0 ? page.xResolution : 204;
    const int32_t yDpi = page.xResolution > 0 && page.yResolution > 0 ? page.yResolution : 196;

    Object image = pdf.newStream();
    Object dictionary = Object::newDictionary();
    dictionary.replaceKey("/Type", Object::newName("/XObject"));
    dictionary.replaceKey("/Subtype", Object::newName("/Image"));
    dictionary.replaceKey("/Width", Object::newInteger(page.width));
    dictionary.replaceKey("/Height", Object::newInteger(page.height));
    dictionary.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
    dictionary.replaceKey("/BitsPerComponent", Object::newInteger(1));
    image.replaceDict(dictionary);
    auto data = std::make_shared<Buffer>(page.size);
    if (page.size > 0) std::memcpy(data->getBuffer(), page.coded, page.size);
    // With its filter named, the data goes into the file as it is.
    image.replaceStreamData(data, Object::newName("/CCITTFaxDecode"), DecodeParameters(page));

    const Object width = Points(page.width, xDpi);
    const Object height = Points(page.height, yDpi);
    Object content = pdf.newStream(PaintContent(width, height));

    Object xobjects = Object::newDictionary();
    xobjects.replaceKey("/Im0", image);
    Object resources = Object::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    Object pageObject = Object::newDictionary();
    pageObject.replaceKey("/Type", Object::newName("/Page"));
    pageObject.replaceKey("/MediaBox", Object::newArray({Object::newInteger(0),
                                                         Object::newInteger(0), width, height}));
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", content);
    document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageObject)), false);
}

}  // namespace

bool PdfHoldsCoding(int32_t formatCode) {
    return formatCode == QFAX_FORMAT_G3_1D || formatCode == QFAX_FORMAT_G3_2D ||
           formatCode == QFAX_FORMAT_G4 || formatCode == QFAX_FORMAT_MH_ALIGNED;
}

std::string WritePdfDocument(const std::vector<PdfOutputPage>& pages, std::vector<uint8_t>& out) {
    out.clear();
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
        QPDFPageDocumentHelper document(pdf);
        for (const PdfOutputPage& page : pages) AddPage(pdf, document, page);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // The images are written as coded; only the small content streams
        // are compressed.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setStaticID(true);
        writer.write();
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
    } catch (const std::exception& error) {
        out.clear();
        return std::string("PDF could not be made (") + error.what() + ")";
    }
    return {};
}

}  // namespace qfax::cli
