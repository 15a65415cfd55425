// Fixture PDFs through libqpdf, and the peers' pictures read back.
#include "tests/documents/pdf_fixtures.h"

#include <tiffio.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <memory>

namespace qfax::test {
namespace {

using Object = QPDFObjectHandle;

// Runs the bytes through a two-stage qpdf pipeline: the deflater passes its output on to the
// memory sink, from which the result is read back.
std::string Deflated(const std::vector<uint8_t>& bytes) {
    Pl_Buffer sink("deflated");
    Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
    deflate.write(bytes.data(), bytes.size());
    // Flushes what zlib still holds and marks the sink as finished; the sink gives out its buffer
    // only after that.
    deflate.finish();
    std::unique_ptr<Buffer> buffer(sink.getBuffer());
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Makes the image as a stream object owned by `pdf`, so the handle returned must be used in that
// same document.
Object ImageObject(QPDF& pdf, const FixtureImage& image) {
    Object dictionary = Object::newDictionary();
    dictionary.replaceKey("/Type", Object::newName("/XObject"));
    dictionary.replaceKey("/Subtype", Object::newName("/Image"));
    dictionary.replaceKey("/Width", Object::newInteger(image.width));
    dictionary.replaceKey("/Height", Object::newInteger(image.height));
    // PDF bars a colour space on an image mask, and its samples are one bit deep anyway.
    if (image.imageMask) {
        dictionary.replaceKey("/ImageMask", Object::newBool(true));
    } else {
        dictionary.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
        dictionary.replaceKey("/BitsPerComponent", Object::newInteger(1));
    }
    // Turns the meaning of the samples round after decoding, apart from BlackIs1, so setting both
    // flags cancels out.
    if (image.decodeSwapped) {
        dictionary.replaceKey("/Decode",
                              Object::newArray({Object::newInteger(1), Object::newInteger(0)}));
    }
    Object stream = pdf.newStream();
    // The dictionary has to go in before the data: replaceStreamData writes Filter and DecodeParms
    // into the dictionary the stream holds then, and a later replaceDict would drop them.
    stream.replaceDict(dictionary);
    const std::string coded(image.coded.begin(), image.coded.end());
    // With a null filter the bytes count as plain samples, and k and the other coding flags are
    // ignored.
    if (!image.ccitt) {
        stream.replaceStreamData(coded, Object::newNull(), Object::newNull());
        return stream;
    }
    Object parms = Object::newDictionary();
    parms.replaceKey("/K", Object::newInteger(image.k));
    // The image's own Width is written in either case, so without Columns a reader can meet a
    // Width that differs from the default row length.
    if (image.writeColumns) parms.replaceKey("/Columns", Object::newInteger(image.width));
    parms.replaceKey("/Rows", Object::newInteger(image.height));
    if (image.endOfLine) parms.replaceKey("/EndOfLine", Object::newBool(true));
    if (image.byteAlign) parms.replaceKey("/EncodedByteAlign", Object::newBool(true));
    if (image.blackIs1) parms.replaceKey("/BlackIs1", Object::newBool(true));
    // Filters are listed in the order a reader undoes them: inflate first, then CCITT. The
    // parameter array runs parallel to it, with null for the inflate step.
    if (image.flateFirst) {
        stream.replaceStreamData(
            Deflated(image.coded),
            Object::newArray({Object::newName("/FlateDecode"), Object::newName("/CCITTFaxDecode")}),
            Object::newArray({Object::newNull(), parms}));
    } else {
        stream.replaceStreamData(coded, Object::newName("/CCITTFaxDecode"), parms);
    }
    return stream;
}

}  // namespace

// Builds each page in turn as a content string and its XObject resources, then writes the whole
// document to memory.
std::vector<uint8_t> MakeFixturePdf(const std::vector<FixturePage>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    for (const FixturePage& page : pages) {
        Object xobjects = Object::newDictionary();
        std::string content;
        // In points. A page without images keeps the 72 x 72 box; the first image replaces the
        // width, while the height never falls below 72.
        double x = 0, pageWidth = 72, pageHeight = 72;
        for (size_t i = 0; i < page.images.size(); ++i) {
            const FixtureImage& image = page.images[i];
            const std::string name = "/Im" + std::to_string(i);
            xobjects.replaceKey(name, ImageObject(pdf, image));
            // Pixels to points: 1728 columns become 1728 * 72 / 204, about 609.9 points, and 196
            // rows become 72.
            const double w = image.width * 72.0 / 204, h = image.height * 72.0 / 196;
            // An image fills the unit square, so the matrix scales it to w x h and moves it to x.
            // q and Q keep the matrices of successive images from multiplying.
            content += "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " +
                       std::to_string(x) + " 0 cm " + name + " Do Q\n";
            x += w;
            pageWidth = x;
            pageHeight = std::max(pageHeight, h);
        }
        Object resources = Object::newDictionary();
        if (page.inForm) {
            Object form = pdf.newStream();
            Object formResources = Object::newDictionary();
            formResources.replaceKey("/XObject", xobjects);
            form.replaceDict(Object::newDictionary(
                {{"/Type", Object::newName("/XObject")},
                 {"/Subtype", Object::newName("/Form")},
                 {"/BBox", Object::newArray({Object::newInteger(0), Object::newInteger(0),
                                             Object::newReal(pageWidth, 4),
                                             Object::newReal(pageHeight, 4)})},
                 {"/Resources", formResources}}));
            // The images come first and the call to itself last, so a reader meets every image
            // before it reaches the loop.
            form.replaceStreamData(content + "/Fm0 Do\n", Object::newNull(), Object::newNull());
            // The form's resources hold the form itself.
            xobjects.replaceKey("/Fm0", form);
            // From here the page names the form alone, so its images are found only by going into
            // the form's resources.
            content = "/Fm0 Do\n";
            resources.replaceKey("/XObject", Object::newDictionary({{"/Fm0", form}}));
        } else {
            resources.replaceKey("/XObject", xobjects);
        }
        Object pageObject = Object::newDictionary();
        pageObject.replaceKey("/Type", Object::newName("/Page"));
        pageObject.replaceKey(
            "/MediaBox",
            Object::newArray({Object::newInteger(0), Object::newInteger(0),
                              Object::newReal(pageWidth, 4), Object::newReal(pageHeight, 4)}));
        pageObject.replaceKey("/Resources", resources);
        pageObject.replaceKey("/Contents", pdf.newStream(content));
        // False appends the page, keeping the order of `pages`.
        document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageObject)), false);
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_disable);
    // Together with the decode level below, this leaves streams as they were built: content stays
    // readable text and the filter chains under test survive.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    // A fixed file identifier, so that it does not vary from run to run.
    writer.setStaticID(true);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return std::vector<uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

// Builds from the inside out, `inner` being the object the next form paints. Depth 2 and fan 3
// give /Fm0 painting /Im0 three times and /Fm1 painting /Fm0 three times, so 9 paintings from two
// forms and one image. With depth 0 the page paints the image directly.
std::vector<uint8_t> MakeFormFanPdf(const FixtureImage& image, int depth, int fan) {
    QPDF pdf;
    pdf.emptyPDF();
    Object inner = ImageObject(pdf, image);
    std::string name = "/Im0";
    for (int level = 0; level < depth; ++level) {
        std::string content;
        for (int i = 0; i < fan; ++i) content += name + " Do\n";
        Object form = pdf.newStream();
        form.replaceDict(Object::newDictionary(
            {{"/Type", Object::newName("/XObject")},
             {"/Subtype", Object::newName("/Form")},
             {"/BBox", Object::newArray({Object::newInteger(0), Object::newInteger(0),
                                         Object::newInteger(1), Object::newInteger(1)})},
             {"/Resources",
              Object::newDictionary({{"/XObject", Object::newDictionary({{name, inner}})}})}}));
        form.replaceStreamData(content, Object::newNull(), Object::newNull());
        // Object and name move on together, since the next level's content and resources must
        // agree on the name.
        inner = form;
        name = "/Fm" + std::to_string(level);
    }
    Object page = Object::newDictionary(
        {{"/Type", Object::newName("/Page")},
         {"/MediaBox", Object::newArray({Object::newInteger(0), Object::newInteger(0),
                                         Object::newInteger(612), Object::newInteger(792)})},
         {"/Resources",
          Object::newDictionary({{"/XObject", Object::newDictionary({{name, inner}})}})},
         {"/Contents", pdf.newStream(name + " Do\n")}});
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return std::vector<uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

// The file name depends on the coding alone, so a second call with the same coding in one folder
// reuses the file.
std::vector<uint8_t> CodedBytes(const std::string& folder, const std::string& picture,
                                const std::string& coding) {
    const std::string name = "coded-" + coding + ".raw";
    const ToolRun run = RunQfax({"encode", "--coding", coding, picture, name}, folder);
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    return ReadFileBytes(folder + "/" + name);
}

// Without -threshold pgmtopbm would dither grey into scattered dots. The name stands in single
// quotes for the shell, so it must not contain one.
Bitmap ThresholdedPng(const std::string& folder, const std::string& png) {
    const ToolRun run = RunProgram(
        "sh", {"-c", "pngtopnm '" + png + "' | pgmtopbm -threshold > thresholded.pbm"}, folder);
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    Bitmap picture;
    ReadPbm(folder + "/thresholded.pbm", picture);
    return picture;
}

// Pages count from 0. The strip is returned as stored, without decoding; a file that does not
// open, a missing page or a page of several strips gives an empty vector.
std::vector<uint8_t> TiffStripBytes(const std::string& path, int page) {
    std::vector<uint8_t> bytes;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return bytes;
    if (TIFFSetDirectory(tiff, tdir_t(page)) && TIFFNumberOfStrips(tiff) == 1) {
        const tmsize_t size = TIFFRawStripSize(tiff, 0);
        if (size > 0) {
            bytes.resize(size_t(size));
            // A short or failed read returns nothing rather than a partly filled buffer.
            if (TIFFReadRawStrip(tiff, 0, bytes.data(), size) != size) bytes.clear();
        }
    }
    TIFFClose(tiff);
    return bytes;
}

// The texts may differ in length, but then all later bytes move, and with them the offsets a PDF's
// cross-reference table records.
bool ReplaceBytes(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at == bytes.end()) return false;
    // Kept as an index because erase invalidates the iterator.
    const size_t offset = size_t(at - bytes.begin());
    bytes.erase(at, at + std::ptrdiff_t(from.size()));
    bytes.insert(bytes.begin() + std::ptrdiff_t(offset), to.begin(), to.end());
    return true;
}

}  // namespace qfax::test
