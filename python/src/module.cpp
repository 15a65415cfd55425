// qfax._qfax: the Python face of the codec. Arguments are checked and turned
// into requests here; the work runs in the module's C++ core (decode_page,
// encode_page, pdf_filter) and the tool's document reading, with the
// interpreter's lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <qfax/status.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/damage.h"
#include "cli/documents.h"
#include "cli/fax_codec.h"
#include "cli/messages.h"
#include "python/src/decode_page.h"
#include "python/src/encode_page.h"
#include "python/src/pdf_filter.h"

namespace py = pybind11;

namespace qfax::python {
namespace {

// qfax.Error, qfax.FaxWarning and qfax.DamagedDataWarning; set when the
// module is imported.
PyObject* gError = nullptr;
PyObject* gFaxWarning = nullptr;
// Made as a subclass of gFaxWarning, so a Python filter for FaxWarning also catches it. Warn
// compares against this pointer to decide whether the row attributes are set.
PyObject* gDamagedDataWarning = nullptr;

// The Python error must be set before the throw, because error_already_set takes up the pending
// error. Both steps need the interpreter's lock, so callers keep the message in a string and call
// this after their unlocked block has closed.
[[noreturn]] void RaiseError(const std::string& message) {
    PyErr_SetString(gError, message.c_str());
    throw py::error_already_set();
}

// The bytes of any object with the buffer protocol, C-contiguous, held for
// the call (a bytearray cannot be resized meanwhile). Released with the
// interpreter's lock held.
struct BytesView {
    Py_buffer view{};
    explicit BytesView(py::handle object) {
        // When the request fails the constructor throws, so the destructor does not run and a
        // buffer that was never obtained is not released. PyBUF_SIMPLE also accepts read-only
        // objects, such as bytes.
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    ~BytesView() { PyBuffer_Release(&view); }
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;
    // Borrows the pointer without copying, so the result may be used only while this view lives.
    // Callers declare the view outside their unlocked block, which keeps it alive through the
    // work.
    CodedData Coded() const {
        return CodedData{static_cast<const uint8_t*>(view.buf), size_t(view.len)};
    }
};

std::string CodingList() {
    std::string names;
    for (const qfax::cli::CodingName& coding : qfax::cli::CodingNames()) {
        names += (names.empty() ? "" : ", ") + std::string(coding.name);
    }
    return names;
}

// A coding given by the tool's name ("g4") or by its format code (68).
int32_t FormatCodeOf(py::handle coding) {
    if (py::isinstance<py::str>(coding)) {
        const std::string name = coding.cast<std::string>();
        for (const qfax::cli::CodingName& known : qfax::cli::CodingNames()) {
            if (name == known.name) return known.formatCode;
        }
        throw py::value_error("unknown coding '" + name + "' (one of " + CodingList() + ")");
    }
    // bool is a subclass of int in Python. Without the second test True would be looked up as
    // format code 1 and give a ValueError, not the TypeError below.
    if (py::isinstance<py::int_>(coding) && !py::isinstance<py::bool_>(coding)) {
        const int64_t code = coding.cast<int64_t>();
        for (const qfax::cli::CodingName& known : qfax::cli::CodingNames()) {
            if (code == known.formatCode) return known.formatCode;
        }
        throw py::value_error("unknown format code " + std::to_string(code));
    }
    throw py::type_error("coding must be a name (" + CodingList() + ") or a format code");
}

// Takes 64 bits so that the range is tested before narrowing: 4294967297 is refused here, where a
// plain conversion to 32 bits would turn it into 1.
int32_t WidthOf(int64_t width) {
    if (width < 1 || width > kMaxCodedWidth) {
        throw py::value_error("width must be 1 to " + std::to_string(kMaxCodedWidth) +
                              " pixels, not " + std::to_string(width));
    }
    return int32_t(width);
}

// An integer argument (anything with __index__, as numpy's integers).
int64_t IntegerOf(const py::object& value, const char* name) {
    // PyNumber_Index returns a new reference, hence the steal. A null result means that Python has
    // already set its TypeError, as for a float, and that error is passed on.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // On overflow the call returns -1 without setting a Python error, so the flag is tested first.
    // After that, -1 is either a real value or a failure, and only PyErr_Occurred tells them
    // apart.
    if (overflow != 0) throw py::value_error(std::string(name) + " is out of range");
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return int64_t(result);
}

// None becomes -1, the value DecodeRequest uses for decoding until the page ends. A caller's own
// -1 is refused, so None is the one way to ask for that. Zero passes here, and RawOptionsOf
// refuses it for its own use.
int32_t HeightOf(const py::object& height) {
    if (height.is_none()) return -1;
    const int64_t rows = IntegerOf(height, "height");
    if (rows < 0 || rows > 0x7FFFFFFF) {
        throw py::value_error("height must be None or 0 to 2147483647 rows, not " +
                              std::to_string(rows));
    }
    return int32_t(rows);
}

// Builds an instance of the category, because attributes can be put on an object but not passed
// through a plain text warning; warnings.warn then takes the category from the instance's class.
// If the user's filters turn warnings into errors, the call throws and the caller ends there. The
// interpreter's lock must be held.
void Warn(PyObject* category, const std::string& text, int32_t firstRow = -1,
          int32_t paddedRows = 0) {
    py::object warning = py::reinterpret_borrow<py::object>(category)(text);
    if (category == gDamagedDataWarning) {
        warning.attr("first_row") = firstRow;
        warning.attr("padded_rows") = paddedRows;
    }
    py::module_::import("warnings").attr("warn")(warning);
}

// What the tool would warn of about a decoded page, through Python's
// warnings: the reading in doubt, damage, the row limit. `where` names the
// page of a document ("fax.tif page 2: "), empty for qfax.decode's.
void WarnOfOutcome(const qfax::cli::LoadOutcome& outcome, const std::string& where) {
    if (!outcome.doubt.empty()) Warn(gFaxWarning, where + outcome.doubt);
    // Independent of the doubt above and the row limit below: one page can give all three
    // warnings, in this order.
    if (outcome.Damaged()) {
        Warn(gDamagedDataWarning, where + qfax::cli::DamageMessage(outcome),
             outcome.firstDamagedRow, outcome.paddedLines);
    }
    if (outcome.rowLimitReached) {
        Warn(gFaxWarning, where + "the picture was cut at its first " +
                              std::to_string(qfax::cli::kRawRowLimit) +
                              " rows; give the height for a taller one");
    }
}

// Shared by Decode and CcittDecode, after the array or bytes have been made. It reads the outcome,
// the note and the byte count but not the rows, which ArrayOf may already have moved out of the
// picture.
void WarnOfLosses(const DecodedPage& page) {
    if (!page.note.empty()) Warn(gFaxWarning, page.note);
    WarnOfOutcome(page.outcome, {});
    if (page.bytesAfterPage > 0) {
        Warn(gFaxWarning, std::to_string(page.bytesAfterPage) +
                              " bytes of coded data after the end of the page were not decoded "
                              "(qfax.open reads every page)");
    }
}

// The rows of a picture in the form asked for, as a numpy array that owns
// them: packed rows keep the picture's block, pixels get one of their own.
py::array ArrayOf(qfax::cli::Image& image, RowForm form) {
    const py::ssize_t height = image.height;
    if (form == RowForm::Packed) {
        // Moving the vector keeps its block of memory, so nothing is copied, but the picture has
        // no rows afterwards. The unique_ptr frees the vector if making the capsule throws; once
        // the capsule exists, release() hands the vector over to it.
        auto rows = std::make_unique<std::vector<uint8_t>>(std::move(image.rows));
        uint8_t* first = rows->data();
        py::capsule owner(rows.get(),
                          [](void* block) { delete static_cast<std::vector<uint8_t>*>(block); });
        rows.release();
        const py::ssize_t stride = py::ssize_t(image.stride);
        // Passing `owner` as the base makes numpy use this memory in place and keep the capsule
        // alive; without a base pybind11 would copy the rows. The strides are in bytes: one packed
        // row down, one byte across.
        return py::array(py::dtype::of<uint8_t>(), {height, stride}, {stride, py::ssize_t(1)},
                         first, owner);
    }
    const py::ssize_t width = image.width;
    // One byte per pixel, so a page of 1728 x 1000 takes 1728000 bytes here against 216000 packed.
    // The factors are widened before multiplying, so the product is not limited to 32 bits.
    RowBuffer pixels(size_t(width) * size_t(height));
    // pybind11 turns this into Python's MemoryError.
    if (!pixels.bytes) throw std::bad_alloc();
    {
        // Unpacking touches plain memory and no Python object, so other Python threads may run
        // meanwhile. The block ends before the capsule and the array are made, since both need the
        // lock.
        py::gil_scoped_release unlocked;
        UnpackRows(image.rows.data(), image.stride, image.width, image.height, pixels.bytes);
    }
    py::capsule owner(pixels.bytes, [](void* block) { std::free(block); });
    return py::array(py::dtype::of<bool>(), {height, width}, {width, py::ssize_t(1)},
                     pixels.Release(), owner);
}

// The arguments are checked before the buffer is taken, so a bad coding, width or height gives a
// ValueError or TypeError whatever the data is. Failures found in the decoding itself become
// qfax.Error.
py::array Decode(py::handle data, py::handle coding, int64_t width, py::object height, bool lsb,
                 bool packed) {
    DecodeRequest request;
    request.formatCode = FormatCodeOf(coding);
    request.width = WidthOf(width);
    request.height = HeightOf(height);
    request.lsbFirst = lsb;
    request.form = packed ? RowForm::Packed : RowForm::Pixels;
    // Lives to the end of the function, so the pointers in request.coded hold while the lock is
    // released, and the buffer is given back after the lock has been taken again.
    BytesView view(data);
    request.coded = view.Coded();
    DecodedPage page;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        error = DecodePage(request, page);
    }
    if (!error.empty()) RaiseError(error);
    py::array rows = ArrayOf(page.image, request.form);
    // Warnings come last because a filter may turn them into exceptions; the finished array is
    // then dropped and the caller gets the exception instead.
    WarnOfLosses(page);
    return rows;
}

// The rows of an array to code: pixels (bool or uint8, any strides), or
// packed rows of a given width (a 2-D uint8 array, or bytes of whole rows).
// `keep` holds the array, or `bytes` the buffer, for the rest of the call.
RowSource SourceOf(py::handle object, const py::object& width, py::object& keep,
                   std::unique_ptr<BytesView>& bytes) {
    // Whichever way the rows arrive, the result only points at them. One of `keep` and `bytes` is
    // filled before returning, and the caller must hold it until the coding is over.
    RowSource source;
    if (width.is_none()) {
        // ensure() converts what it can, nested lists included, and gives an empty object instead
        // of throwing, hence the test that follows.
        py::array array = py::array::ensure(object);
        if (!array) throw py::type_error("expected a 2-D numpy array of bool or uint8");
        const py::dtype type = array.dtype();
        // One byte per element and kind 'b' or 'u' leaves just bool and uint8. A list of Python
        // ints becomes an array of wider integers and is refused, and so is int8, whose kind is
        // 'i'.
        if (array.ndim() != 2 || type.itemsize() != 1 ||
            (type.kind() != 'b' && type.kind() != 'u')) {
            throw py::value_error(
                "expected a 2-D array of bool or uint8 (True or nonzero = black), or packed "
                "rows with a width");
        }
        if (array.shape(0) > 0x7FFFFFFF) throw py::value_error("too many rows");
        source.width = WidthOf(array.shape(1));
        source.height = int32_t(array.shape(0));
        // Strides are taken as numpy gives them, so slices, transposed arrays and flipped ones
        // need no copy. They may be negative; data() then still points at element (0, 0), which is
        // what `first` means.
        source.rowStride = array.strides(0);
        source.pixelStride = array.strides(1);
        source.first = static_cast<const uint8_t*>(array.data());
        source.form = RowForm::Pixels;
        // ensure() may have made a new array that nothing else refers to. Without this reference
        // it would be freed on return and source.first would be left dangling.
        keep = array;
        return source;
    }
    source.width = WidthOf(IntegerOf(width, "width"));
    source.form = RowForm::Packed;
    // At width 10 a row takes 2 bytes. The width is at least 1 by now, so this is not zero and can
    // serve as the divisor further down.
    const int64_t rowBytes = int64_t(RowBytes(RowForm::Packed, source.width));
    // An array that is not 2-D falls through to the buffer branch, so a contiguous 1-D uint8 array
    // is read like bytes of whole rows.
    if (py::isinstance<py::array>(object)) {
        py::array array = py::reinterpret_borrow<py::array>(object);
        if (array.ndim() == 2) {
            // EncodePage copies a packed row as one block, so the bytes within a row must be
            // adjacent; a[:, ::2] has a column stride of 2 and is refused. The distance between
            // rows is free, because rowStride carries it.
            if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1 ||
                array.strides(1) != 1) {
                throw py::value_error("packed rows must be a 2-D uint8 array with rows in order");
            }
            // Longer rows are allowed: at width 10 an array of 4 columns has its first 2 bytes
            // coded in each row, and rowStride steps over the others.
            if (array.shape(1) < rowBytes) {
                throw py::value_error("packed rows of " + std::to_string(source.width) +
                                      " pixels need " + std::to_string(rowBytes) +
                                      " bytes each, not " + std::to_string(array.shape(1)));
            }
            if (array.shape(0) > 0x7FFFFFFF) throw py::value_error("too many rows");
            source.height = int32_t(array.shape(0));
            source.rowStride = array.strides(0);
            source.first = static_cast<const uint8_t*>(array.data());
            keep = array;
            return source;
        }
    }
    // Made on the heap because the view has to outlive this function and can be neither copied nor
    // moved. It throws Python's own error for an object without the buffer protocol.
    bytes = std::make_unique<BytesView>(object);
    const int64_t size = bytes->view.len;
    // At width 10 (2 bytes a row) 7 bytes leave a remainder of 1 and are refused. Empty input
    // passes and gives a height of 0.
    if (size % rowBytes != 0) {
        throw py::value_error(std::to_string(size) + " bytes are not whole rows of " +
                              std::to_string(rowBytes) + " bytes");
    }
    if (size / rowBytes > 0x7FFFFFFF) throw py::value_error("too many rows");
    source.height = int32_t(size / rowBytes);
    source.rowStride = rowBytes;
    source.first = static_cast<const uint8_t*>(bytes->view.buf);
    return source;
}

py::bytes Encode(py::handle array, py::handle coding, bool lsb, py::object width) {
    EncodeRequest request;
    request.formatCode = FormatCodeOf(coding);
    request.lsbFirst = lsb;
    // Both holders are declared outside the unlocked block. The rows therefore stay valid while
    // EncodePage reads them, and the Python references are dropped only after the lock is back.
    py::object keep;
    std::unique_ptr<BytesView> bytes;
    request.rows = SourceOf(array, width, keep, bytes);
    std::vector<uint8_t> coded;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        error = EncodePage(request, coded);
    }
    if (!error.empty()) RaiseError(error);
    // py::bytes copies the data, so the vector may go at the end of the function.
    return py::bytes(reinterpret_cast<const char*>(coded.data()), coded.size());
}

py::object Probe(py::handle data) {
    BytesView view(data);
    qfax::cli::RawDescription unknown;  // -1: coding, width and height to be found
    qfax::cli::FileProbe answer;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        const CodedData coded = view.Coded();
        error = qfax::cli::ProbeCodedBytes(coded.bytes, coded.size, unknown, answer);
    }
    if (!error.empty()) RaiseError(error);
    // Three cases: a negative status is a failure and raises, QFAX_OK goes on to the answer, and
    // any other status means not recognised, which is None and no error.
    if (answer.status < 0) RaiseError(qfax::cli::StatusMessage(answer.status));
    if (answer.status != QFAX_OK) return py::none();
    // Fetched by name at each call from the module's own attributes, where the import code stored
    // the named tuple. The values that follow must keep its field order: coding, lsb, width,
    // height.
    py::object type = py::module_::import("qfax._qfax").attr("Probe");
    return type(qfax::cli::CodingNameOf(answer.formatCode), answer.lsbFirst, answer.width,
                answer.height);
}

py::bytes CcittDecode(py::handle data, int64_t K, int64_t Columns, int64_t Rows,
                      bool EncodedByteAlign, bool EndOfLine, bool EndOfBlock, bool BlackIs1,
                      py::object /*DamagedRowsBeforeError*/) {
    // Filled by position, so the order here must match the members of FilterParameters. K, Columns
    // and Rows share a type, as do the four flags, and swapping two of them would still compile.
    FilterParameters parameters{K,         Columns,    Rows,    EncodedByteAlign,
                                EndOfLine, EndOfBlock, BlackIs1};
    // Bad parameters are the caller's mistake and give a ValueError before the data is looked at;
    // a failure to decode gives qfax.Error below.
    if (std::string error = CheckFilterParameters(parameters); !error.empty()) {
        throw py::value_error(error);
    }
    BytesView view(data);
    DecodedPage page;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        error = FilterDecode(parameters, view.Coded(), page);
    }
    if (!error.empty()) RaiseError(error);
    // The rows go out as FilterDecode left them. BlackIs1 was handed over with the parameters, and
    // no bits are inverted here.
    py::bytes output(reinterpret_cast<const char*>(page.image.rows.data()), page.image.rows.size());
    WarnOfLosses(page);
    return output;
}

// A page that qfax.open read: the tool's page, and where messages say it is.
struct OpenedPage {
    qfax::cli::DocumentPage page;
    std::string where;  // "fax.tif page 2: ", or "fax.tif: " for a document of one page
};

// The page as it is meant to be seen: rows stored in another orientation
// may turn it, swapping its width and height and its two resolutions.
struct ShownGeometry {
    // In pixels and dots per inch; a resolution of 0 means it is not known.
    int32_t width = 0, height = 0, xResolution = 0, yResolution = 0;
};

// Looks for the sizes in three places, in this order: a picture already decoded, the picture of an
// uncompressed page, and last the layout of a coded page. Nothing is decoded to answer, so asking
// for a page's width costs little.
ShownGeometry GeometryOf(const qfax::cli::DocumentPage& page) {
    if (page.decoded) {
        const qfax::cli::Image& image = *page.decoded;
        return {image.width, image.height, image.xResolution, image.yResolution};
    }
    if (!page.coded) {
        const qfax::cli::Image& image = page.picture;
        return {image.width, image.height, image.xResolution, image.yResolution};
    }
    const qfax::cli::TiffPage& layout = page.layout;
    // In TIFF orientations 5 to 8 the stored rows are columns of the picture as seen. A page
    // stored as 1728 x 1100 at 204 x 98 dpi with orientation 6 is reported as 1100 x 1728 at 98 x
    // 204. The two branches above return their picture's sizes unswapped.
    if (layout.orientation >= 5 && layout.orientation <= 8) {
        return {layout.height, layout.width, layout.yResolution, layout.xResolution};
    }
    return {layout.width, layout.height, layout.xResolution, layout.yResolution};
}

py::object CodingOfPage(const qfax::cli::DocumentPage& page) {
    // Format code 0 in the layout counts as no coding as well, so CodingNameOf is not asked about
    // it.
    if (!page.coded || page.layout.formatCode == 0) return py::none();
    return py::str(qfax::cli::CodingNameOf(page.layout.formatCode));
}

// Serves Page.array(). The opened page is const and the picture is local to the call, so ArrayOf
// may move the rows out of it and the page can be asked again.
py::array PageArray(const OpenedPage& opened, bool packed) {
    const qfax::cli::DocumentPage& page = opened.page;
    // Open only warned of this problem and still returned the page, so the error is raised here,
    // when the rows are wanted.
    if (!page.problem.empty()) RaiseError(opened.where + page.problem);
    qfax::cli::Image image;
    qfax::cli::LoadOutcome outcome;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        error = qfax::cli::DecodePage(page, image, outcome);
        // Pixels take about eight times the memory of packed rows (1728 bytes a row against 216 at
        // width 1728), so the limit is tested again for that form before ArrayOf allocates it.
        if (error.empty() && !packed) {
            error = CheckRowBytes(RowForm::Pixels, image.width, image.height, kMaxRowBytes);
        }
    }
    if (!error.empty()) RaiseError(opened.where + error);
    py::array rows = ArrayOf(image, packed ? RowForm::Packed : RowForm::Pixels);
    // With damageTold set the whole outcome is passed over here, the doubt and the row limit as
    // well as the damage.
    if (!page.damageTold) WarnOfOutcome(outcome, opened.where);
    return rows;
}

// Gives text such as "<qfax.Page page 2: g4, 1728 x 1100 pixels, 204 x 98 dpi>". It takes the same
// geometry as the properties, so the two agree.
std::string PageRepr(const OpenedPage& opened) {
    const ShownGeometry shown = GeometryOf(opened.page);
    std::string text = "<qfax.Page " + qfax::cli::PageLabel(opened.page);
    // Leaves before the coding and the sizes are added, so a page with a problem shows no figures
    // for them.
    if (!opened.page.problem.empty()) return text + ": cannot be read>";
    const py::object coding = CodingOfPage(opened.page);
    text += ": " + (coding.is_none() ? std::string("uncompressed") : coding.cast<std::string>());
    text += ", " + std::to_string(shown.width) + " x " + std::to_string(shown.height) + " pixels";
    // Both values must be known; if either is 0 the dpi part is left out.
    if (shown.xResolution > 0 && shown.yResolution > 0) {
        text += ", " + std::to_string(shown.xResolution) + " x " +
                std::to_string(shown.yResolution) + " dpi";
    }
    return text + ">";
}

// The options that describe headerless data, as the tool takes them.
qfax::cli::RawOptions RawOptionsOf(const py::object& coding, const py::object& width,
                                   const py::object& height, const py::object& lsb,
                                   const py::object& resolution) {
    // An argument of None leaves the field at its RawOptions default. That is why lsb comes as an
    // object: False is a choice of bit order, while None makes none.
    qfax::cli::RawOptions raw;
    if (!coding.is_none()) raw.formatCode = FormatCodeOf(coding);
    if (!width.is_none()) raw.width = WidthOf(IntegerOf(width, "width"));
    if (!height.is_none()) {
        raw.height = HeightOf(height);
        // HeightOf lets 0 through for qfax.decode, where it gives an empty array; here a height
        // must describe at least one row.
        if (raw.height < 1) throw py::value_error("height must be at least 1 row, or None");
    }
    if (!lsb.is_none()) raw.lsbFirst = lsb.cast<bool>();
    if (!resolution.is_none()) {
        std::pair<int64_t, int64_t> dpi;
        try {
            dpi = resolution.cast<std::pair<int64_t, int64_t>>();
        } catch (const py::cast_error&) {
            // The cast fails for a wrong number of values as well as for values that are not
            // integers. pybind11 would report its cast_error as a RuntimeError, so it is replaced
            // by a TypeError that names the argument.
            throw py::type_error("resolution must be a pair (x, y) of dots per inch");
        }
        // Tested as 64-bit values, before the narrowing below.
        if (dpi.first < 1 || dpi.second < 1 || dpi.first > 65535 || dpi.second > 65535) {
            throw py::value_error("resolution must be two dots-per-inch values of 1 to 65535");
        }
        raw.xResolution = int32_t(dpi.first);
        raw.yResolution = int32_t(dpi.second);
    }
    return raw;
}

py::list Open(py::handle source, py::object coding, py::object width, py::object height,
              py::object lsb, py::object resolution) {
    qfax::cli::ReadOptions options;
    // Comes before the source is touched, so a wrong option is reported without reading a file.
    options.raw = RawOptionsOf(coding, width, height, lsb, resolution);
    auto block = std::make_shared<qfax::cli::ByteBlock>();
    std::string name;
    std::string error;
    // A str, or an object with __fspath__ such as pathlib.Path, names a file. Anything else must
    // offer the buffer protocol, so a bytes object is taken as the document itself and not as a
    // file name.
    const bool isPath = py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__");
    if (isPath) {
        name = py::str(py::module_::import("os").attr("fspath")(source)).cast<std::string>();
        // Declared after the Python calls that make `name`, since those need the lock. It is taken
        // back at the end of this branch, before an error can be raised.
        py::gil_scoped_release unlocked;
        error = qfax::cli::ReadInput(name, *block);
    } else {
        BytesView view(source);
        name = "<data>";
        // Copied, not borrowed: the view is released at the end of this branch, while OpenDocument
        // uses the bytes after it. The caller may then change or free its buffer.
        block->owned.assign(static_cast<const uint8_t*>(view.view.buf),
                            static_cast<const uint8_t*>(view.view.buf) + view.view.len);
    }
    if (!error.empty()) RaiseError(name + ": " + error);
    qfax::cli::Document document;
    {
        py::gil_scoped_release unlocked;
        // The block is moved into the call and is not used again here; `name` stays, because the
        // messages below need it.
        error = qfax::cli::OpenDocument(name, std::move(block), options, document);
    }
    if (!error.empty()) RaiseError(name + ": " + error);

    // Everything the tool would say about the document and its pages.
    for (const std::string& note : document.notes) Warn(gFaxWarning, name + ": " + note);
    // Failures listed in an opened document are warnings, not errors: the pages that could be read
    // are still returned. Only a message from ReadInput or OpenDocument makes the whole call fail.
    for (const std::string& failure : document.failures) Warn(gFaxWarning, name + ": " + failure);
    py::list pages;
    for (qfax::cli::DocumentPage& page : document.pages) {
        OpenedPage opened;
        // The label is added only when there are several pages, giving "fax.tif page 2: " against
        // "fax.tif: ". The string is stored with the page, so a later error from array() names the
        // same place.
        opened.where =
            name + (document.pages.size() > 1 ? " " + qfax::cli::PageLabel(page) : "") + ": ";
        for (const std::string& note : page.notes) Warn(gFaxWarning, opened.where + note);
        for (const std::string& failure : page.failures) Warn(gFaxWarning, opened.where + failure);
        // A page that cannot be read keeps its place in the list, so the other pages' positions do
        // not shift.
        if (!page.problem.empty()) Warn(gFaxWarning, opened.where + page.problem);
        // Must follow the warnings above, which still read `page`. Moving an element leaves the
        // vector's size alone, so the test for several pages holds for the pages after it.
        opened.page = std::move(page);
        // The rvalue cast moves the page into a new object owned by Python, so the list does not
        // depend on `document` after the return.
        pages.append(py::cast(std::move(opened)));
    }
    return pages;
}

}  // namespace
}  // namespace qfax::python

PYBIND11_MODULE(_qfax, module) {
    using namespace qfax::python;
    module.doc() = "The codec's entry points for Python; use the package qfax.";
    // Each docstring begins with its own signature, in Python's words.
    py::options options;
    // The setting holds while `options` lives and affects what is defined after it, so it has to
    // come before the first def. Otherwise pybind11 would put a second signature above the written
    // one.
    options.disable_function_signatures();

    gError = PyErr_NewExceptionWithDoc("qfax.Error",
                                       "A failure of the codec, or coded data it cannot read.",
                                       PyExc_Exception, nullptr);
    gFaxWarning = PyErr_NewExceptionWithDoc(
        "qfax.FaxWarning",
        "The picture may not be the whole page as it was coded: the data does not read cleanly "
        "as described, it was cut at the row limit, or coded data after the page was left.",
        PyExc_UserWarning, nullptr);
    // Tested before it is used as a base: given a null base, PyErr_NewExceptionWithDoc would fall
    // back on Exception and the subclass relation would be lost without an error.
    if (!gFaxWarning) throw py::error_already_set();
    gDamagedDataWarning = PyErr_NewExceptionWithDoc(
        "qfax.DamagedDataWarning",
        "Coded data was damaged or ended early; the rows were decoded as the codec decodes "
        "them (damaged lines mended, missing lines white). first_row: the first damaged "
        "row; padded_rows: rows of white padding at the end.",
        gFaxWarning, nullptr);
    if (!gError || !gDamagedDataWarning) throw py::error_already_set();
    // Borrowing adds a reference for the module, and the global keeps its own. Python code may
    // delete or replace the attribute, and RaiseError and Warn still have a live class.
    module.attr("Error") = py::reinterpret_borrow<py::object>(gError);
    module.attr("FaxWarning") = py::reinterpret_borrow<py::object>(gFaxWarning);
    module.attr("DamagedDataWarning") = py::reinterpret_borrow<py::object>(gDamagedDataWarning);
    // The function Probe looks this type up by the same attribute name. The `module` argument
    // makes the type call itself qfax.Probe's, not a class of the collections module.
    module.attr("Probe") =
        py::module_::import("collections")
            .attr("namedtuple")("Probe", "coding lsb width height", py::arg("module") = "qfax");

    py::list codings;
    for (const qfax::cli::CodingName& coding : qfax::cli::CodingNames()) {
        codings.append(coding.name);
    }
    // Stored as a tuple so that Python code cannot alter the list of names in place.
    module.attr("CODINGS") = py::tuple(codings);
    module.attr("__version__") = QFAX_VERSION;

    using py::arg;
    // No constructor is bound, so Python code gets its pages from qfax.open and cannot make an
    // empty one. Apart from array(), the members below read what the page already holds and decode
    // nothing.
    py::class_<OpenedPage>(module, "Page", R"doc(A page of a document that qfax.open read.

number, label: its place in the document ("page 3 (PDF page 2, image 2 of
2)"); width, height, resolution (dots per inch, (0, 0) when not known): the
picture as it is meant to be seen; coding (None for uncompressed rows), lsb:
how it is coded; notes: what the tool says about it; problem: why it cannot
be read, or None. array() decodes it; to_pil() makes a Pillow image of it.)doc")
        .def_property_readonly("number", [](const OpenedPage& p) { return p.page.number; })
        .def_property_readonly("label",
                               [](const OpenedPage& p) { return qfax::cli::PageLabel(p.page); })
        .def_property_readonly("width",
                               [](const OpenedPage& p) { return GeometryOf(p.page).width; })
        .def_property_readonly("height",
                               [](const OpenedPage& p) { return GeometryOf(p.page).height; })
        .def_property_readonly("resolution",
                               [](const OpenedPage& p) {
                                   const ShownGeometry shown = GeometryOf(p.page);
                                   return py::make_tuple(shown.xResolution, shown.yResolution);
                               })
        .def_property_readonly("coding", [](const OpenedPage& p) { return CodingOfPage(p.page); })
        .def_property_readonly("lsb", [](const OpenedPage& p) { return p.page.layout.lsbFirst; })
        .def_property_readonly("notes", [](const OpenedPage& p) { return p.page.notes; })
        .def_property_readonly("problem",
                               [](const OpenedPage& p) -> py::object {
                                   // Inside the module an empty string means no problem; Python
                                   // sees None instead, so `page.problem is None` works as a test.
                                   if (p.page.problem.empty()) return py::none();
                                   return py::str(p.page.problem);
                               })
        .def("array", &PageArray, py::kw_only(), py::arg("packed") = false,
             R"doc(array(*, packed=False)

The page's rows as decode gives them: (height, width) bool, True = black, or
packed rows. Damage gives a qfax.DamagedDataWarning; a page that cannot be
read raises qfax.Error.)doc")
        .def("__repr__", &PageRepr);

    // The None defaults are kept apart from real values all the way into RawOptionsOf. Everything
    // after `source` must be named in the call.
    module.def(
        "open", &Open, arg("source"), py::kw_only(), arg("coding") = py::none(),
        arg("width") = py::none(), arg("height") = py::none(), arg("lsb") = py::none(),
        arg("resolution") = py::none(),
        R"doc(open(source, *, coding=None, width=None, height=None, lsb=None, resolution=None)

The pages of a fax document, as the qfax tool reads it: a TIFF (every page,
strips or tiles), a headered fax file, the CCITT images of a PDF, or
headerless coded data (split into pages at its end codes; the probe finds
its coding and width unless they are given). source: a file name or path,
or the file's bytes. lsb replaces the bit order a TIFF or a headered file
gives. What the tool would warn of comes as qfax.FaxWarning; a document
that cannot be read raises qfax.Error.)doc");

    // The names bind to Decode's parameters by position, so this list and the C++ signature must
    // change together. kw_only takes no parameter of its own; it only makes `packed` a keyword.
    module.def("decode", &Decode, arg("data"), arg("coding"), arg("width"),
               arg("height") = py::none(), arg("lsb") = false, py::kw_only(), arg("packed") = false,
               R"doc(decode(data, coding, width, height=None, lsb=False, *, packed=False)

Decodes the first page of headerless coded data (bytes or any buffer), as
the qfax tool decodes it, into an array of shape (height, width), dtype bool,
True = black; packed=True gives the packed rows, (height, (width + 7) // 8)
uint8, most significant bit first, 1 = black. coding: a name of qfax.CODINGS
or its format code. height=None decodes until the page ends (an RTC, an
EOFB, or the end of the data); coded data after it gives a qfax.FaxWarning.
Damaged data decodes as the codec decodes it (damaged lines mended, missing
ones white), with a qfax.DamagedDataWarning whose first_row is the first row
that does not decode cleanly (the page's height when what follows the page
is lost) and padded_rows the white rows at the end. Data that does not read
as the coding at all raises qfax.Error.)doc");
    // `coding` defaults to "g4" here, while decode requires it. `width` is given by keyword only,
    // because its presence changes how `array` is read, from pixels to packed rows.
    module.def("encode", &Encode, arg("array"), arg("coding") = "g4", arg("lsb") = false,
               py::kw_only(), arg("width") = py::none(),
               R"doc(encode(array, coding="g4", lsb=False, *, width=None) -> bytes

Codes a 2-D array of bool or uint8 (True or nonzero = black). With a width,
`array` holds packed rows instead: a 2-D uint8 array of at least
(width + 7) // 8 bytes a row, or bytes of whole rows.)doc");
    module.def("probe", &Probe, arg("data"), R"doc(probe(data) -> qfax.Probe or None

The codec's raw probe of headerless coded data: Probe(coding, lsb, width,
height) when it recognises g3, g3-2d or g4 data, else None.)doc");
    // The argument names are the filter's own keys, so a PDF's parameters can be passed straight
    // through as keywords, as in ccitt_decode(data, K=-1, Columns=2480). DamagedRowsBeforeError is
    // accepted for that reason: a dictionary that holds it is not refused.
    module.def(
        "ccitt_decode", &CcittDecode, arg("data"), arg("K") = 0, arg("Columns") = 1728,
        arg("Rows") = 0, arg("EncodedByteAlign") = false, arg("EndOfLine") = false,
        arg("EndOfBlock") = true, arg("BlackIs1") = false, arg("DamagedRowsBeforeError") = 0,
        R"doc(ccitt_decode(data, K=0, Columns=1728, Rows=0, EncodedByteAlign=False, EndOfLine=False, EndOfBlock=True, BlackIs1=False, DamagedRowsBeforeError=0) -> bytes

The PDF CCITTFaxDecode filter: its output bytes, rows of (Columns + 7) // 8
bytes, 0 = black unless BlackIs1. Rows=0 decodes until the page ends.
K < 0 is Group 4, K = 0 one-dimensional lines with EOLs (EndOfLine, or data
that begins with one) or else byte-aligned ones, K > 0 lines with tag bits
after their EOLs, as the qfax tool reads a PDF. The forms the codec has no
coding for (K = 0 lines with neither EOLs nor alignment, K < 0 with
EncodedByteAlign, tag bits without EOLs) are decoded as the nearest one,
with a qfax.FaxWarning. DamagedRowsBeforeError is taken and not used: damage
never fails the filter, it gives a qfax.DamagedDataWarning.)doc");
}
