// qfax._qfax: the Python face of the codec. Arguments are checked and turned
// into requests here; the work runs in the module's C++ core (decode_page,
// encode_page, probe_data, pdf_filter) with the interpreter's lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <qfax/status.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/damage.h"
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
PyObject* gDamagedDataWarning = nullptr;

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
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    ~BytesView() { PyBuffer_Release(&view); }
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;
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
    if (py::isinstance<py::int_>(coding) && !py::isinstance<py::bool_>(coding)) {
        const int64_t code = coding.cast<int64_t>();
        for (const qfax::cli::CodingName& known : qfax::cli::CodingNames()) {
            if (code == known.formatCode) return known.formatCode;
        }
        throw py::value_error("unknown format code " + std::to_string(code));
    }
    throw py::type_error("coding must be a name (" + CodingList() + ") or a format code");
}

int32_t WidthOf(int64_t width) {
    if (width < 1 || width > kMaxCodedWidth) {
        throw py::value_error("width must be 1 to " + std::to_string(kMaxCodedWidth) +
                              " pixels, not " + std::to_string(width));
    }
    return int32_t(width);
}

int32_t HeightOf(const py::object& height) {
    if (height.is_none()) return -1;
    const int64_t rows = height.cast<int64_t>();
    if (rows < 0 || rows > 0x7FFFFFFF) {
        throw py::value_error("height must be None or 0 to 2147483647 rows, not " +
                              std::to_string(rows));
    }
    return int32_t(rows);
}

void Warn(PyObject* category, const std::string& text, int32_t firstRow = -1,
          int32_t paddedRows = 0) {
    py::object warning = py::reinterpret_borrow<py::object>(category)(text);
    if (category == gDamagedDataWarning) {
        warning.attr("first_row") = firstRow;
        warning.attr("padded_rows") = paddedRows;
    }
    py::module_::import("warnings").attr("warn")(warning);
}

// What the tool would warn of, through Python's warnings: the reading in
// doubt, damage, the row limit, coded data left after the page.
void WarnOfLosses(const DecodedPage& page) {
    const qfax::cli::LoadOutcome& outcome = page.outcome;
    if (!outcome.doubt.empty()) Warn(gFaxWarning, outcome.doubt);
    if (outcome.Damaged()) {
        Warn(gDamagedDataWarning, qfax::cli::DamageMessage(outcome), outcome.firstDamagedRow,
             outcome.paddedLines);
    }
    if (outcome.rowLimitReached) {
        Warn(gFaxWarning, "the picture was cut at its first " +
                              std::to_string(qfax::cli::kRawRowLimit) +
                              " rows; give the height for a taller one");
    }
    if (page.bytesAfterPage > 0) {
        Warn(gFaxWarning, std::to_string(page.bytesAfterPage) +
                              " bytes of coded data after the end of the page were not decoded "
                              "(qfax.open reads every page of a file)");
    }
}

// The rows of a page in the form asked for, as a numpy array that owns them:
// packed rows keep the page's block, pixels get one of their own.
py::array ArrayOf(DecodedPage& page, RowForm form) {
    qfax::cli::Image& image = page.image;
    const py::ssize_t height = image.height;
    if (form == RowForm::Packed) {
        auto* rows = new std::vector<uint8_t>(std::move(image.rows));
        py::capsule owner(rows,
                          [](void* block) { delete static_cast<std::vector<uint8_t>*>(block); });
        const py::ssize_t stride = py::ssize_t(image.stride);
        return py::array(py::dtype::of<uint8_t>(), {height, stride}, {stride, py::ssize_t(1)},
                         rows->data(), owner);
    }
    const py::ssize_t width = image.width;
    RowBuffer pixels(size_t(width) * size_t(height));
    if (!pixels.bytes) throw std::bad_alloc();
    {
        py::gil_scoped_release unlocked;
        UnpackRows(image.rows.data(), image.stride, image.width, image.height, pixels.bytes);
    }
    py::capsule owner(pixels.bytes, [](void* block) { std::free(block); });
    return py::array(py::dtype::of<bool>(), {height, width}, {width, py::ssize_t(1)},
                     pixels.Release(), owner);
}

py::array Decode(py::handle data, py::handle coding, int64_t width, py::object height, bool lsb,
                 bool packed) {
    DecodeRequest request;
    request.formatCode = FormatCodeOf(coding);
    request.width = WidthOf(width);
    request.height = HeightOf(height);
    request.lsbFirst = lsb;
    request.form = packed ? RowForm::Packed : RowForm::Pixels;
    BytesView view(data);
    request.coded = view.Coded();
    DecodedPage page;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        error = DecodePage(request, page);
    }
    if (!error.empty()) RaiseError(error);
    py::array rows = ArrayOf(page, request.form);
    WarnOfLosses(page);
    return rows;
}

// The rows of an array to code: pixels (bool or uint8, any strides), or
// packed rows of a given width (a 2-D uint8 array, or bytes of whole rows).
RowSource SourceOf(py::handle object, const py::object& width, py::object& keep) {
    RowSource source;
    if (width.is_none()) {
        py::array array = py::array::ensure(object);
        if (!array) throw py::type_error("expected a 2-D numpy array of bool or uint8");
        const py::dtype type = array.dtype();
        if (array.ndim() != 2 || type.itemsize() != 1 ||
            (type.kind() != 'b' && type.kind() != 'u')) {
            throw py::value_error(
                "expected a 2-D array of bool or uint8 (True or nonzero = black), or packed "
                "rows with a width");
        }
        if (array.shape(0) > 0x7FFFFFFF) throw py::value_error("too many rows");
        source.width = WidthOf(array.shape(1));
        source.height = int32_t(array.shape(0));
        source.rowStride = array.strides(0);
        source.pixelStride = array.strides(1);
        source.first = static_cast<const uint8_t*>(array.data());
        source.form = RowForm::Pixels;
        keep = array;
        return source;
    }
    source.width = WidthOf(width.cast<int64_t>());
    source.form = RowForm::Packed;
    const int64_t rowBytes = int64_t(RowBytes(RowForm::Packed, source.width));
    if (py::isinstance<py::array>(object)) {
        py::array array = py::reinterpret_borrow<py::array>(object);
        if (array.ndim() == 2) {
            if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1 ||
                array.strides(1) != 1) {
                throw py::value_error("packed rows must be a 2-D uint8 array with rows in order");
            }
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
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(object).request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
        throw py::value_error("packed rows must be bytes or a 2-D uint8 array");
    }
    if (info.size % rowBytes != 0) {
        throw py::value_error(std::to_string(info.size) + " bytes are not whole rows of " +
                              std::to_string(rowBytes) + " bytes");
    }
    if (info.size / rowBytes > 0x7FFFFFFF) throw py::value_error("too many rows");
    source.height = int32_t(info.size / rowBytes);
    source.rowStride = rowBytes;
    source.first = static_cast<const uint8_t*>(info.ptr);
    keep = py::reinterpret_borrow<py::object>(object);
    return source;
}

py::bytes Encode(py::handle array, py::handle coding, bool lsb, py::object width) {
    EncodeRequest request;
    request.formatCode = FormatCodeOf(coding);
    request.lsbFirst = lsb;
    py::object keep;
    request.rows = SourceOf(array, width, keep);
    std::vector<uint8_t> coded;
    std::string error;
    {
        py::gil_scoped_release unlocked;
        error = EncodePage(request, coded);
    }
    if (!error.empty()) RaiseError(error);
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
    if (answer.status < 0) RaiseError(qfax::cli::StatusMessage(answer.status));
    if (answer.status != QFAX_OK) return py::none();
    py::object type = py::module_::import("qfax._qfax").attr("Probe");
    return type(qfax::cli::CodingNameOf(answer.formatCode), answer.lsbFirst, answer.width,
                answer.height);
}

py::bytes CcittDecode(py::handle data, int64_t K, int64_t Columns, int64_t Rows,
                      bool EncodedByteAlign, bool EndOfLine, bool EndOfBlock, bool BlackIs1,
                      py::object /*DamagedRowsBeforeError*/) {
    FilterParameters parameters{K,         Columns,    Rows,    EncodedByteAlign,
                                EndOfLine, EndOfBlock, BlackIs1};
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
    py::bytes output(reinterpret_cast<const char*>(page.image.rows.data()), page.image.rows.size());
    WarnOfLosses(page);
    return output;
}

}  // namespace
}  // namespace qfax::python

PYBIND11_MODULE(_qfax, module) {
    using namespace qfax::python;
    module.doc() = "The codec's entry points for Python; use the package qfax.";

    gError = PyErr_NewExceptionWithDoc("qfax.Error",
                                       "A failure of the codec, or coded data it cannot read.",
                                       PyExc_Exception, nullptr);
    gFaxWarning = PyErr_NewExceptionWithDoc(
        "qfax.FaxWarning",
        "The picture may not be the whole page as it was coded: the data does not read cleanly "
        "as described, it was cut at the row limit, or coded data after the page was left.",
        PyExc_UserWarning, nullptr);
    if (!gFaxWarning) throw py::error_already_set();
    gDamagedDataWarning = PyErr_NewExceptionWithDoc(
        "qfax.DamagedDataWarning",
        "Coded data was damaged or ended early; the rows were decoded as the codec decodes "
        "them (damaged lines mended, missing lines white). first_row: the first damaged "
        "row; padded_rows: rows of white padding at the end.",
        gFaxWarning, nullptr);
    if (!gError || !gDamagedDataWarning) throw py::error_already_set();
    module.attr("Error") = py::reinterpret_borrow<py::object>(gError);
    module.attr("FaxWarning") = py::reinterpret_borrow<py::object>(gFaxWarning);
    module.attr("DamagedDataWarning") = py::reinterpret_borrow<py::object>(gDamagedDataWarning);
    module.attr("Probe") =
        py::module_::import("collections")
            .attr("namedtuple")("Probe", "coding lsb width height", py::arg("module") = "qfax");

    py::list codings;
    for (const qfax::cli::CodingName& coding : qfax::cli::CodingNames()) {
        codings.append(coding.name);
    }
    module.attr("CODINGS") = py::tuple(codings);

    using py::arg;
    module.def("decode", &Decode, arg("data"), arg("coding"), arg("width"),
               arg("height") = py::none(), arg("lsb") = false, py::kw_only(), arg("packed") = false,
               R"(decode(data, coding, width, height=None, lsb=False, *, packed=False)

Decodes headerless coded data (bytes or any buffer) into an array of shape
(height, width), dtype bool, True = black; packed=True gives the packed rows,
(height, (width + 7) // 8) uint8, most significant bit first, 1 = black.
coding: a name of qfax.CODINGS or its format code. height=None decodes
until the page ends. Damaged data decodes as the codec decodes it, with a
qfax.DamagedDataWarning that names the first damaged row.)");
    module.def("encode", &Encode, arg("array"), arg("coding") = "g4", arg("lsb") = false,
               py::kw_only(), arg("width") = py::none(),
               R"(encode(array, coding="g4", lsb=False, *, width=None) -> bytes

Codes a 2-D array of bool or uint8 (True or nonzero = black). With a width,
`array` holds packed rows instead: a 2-D uint8 array of at least
(width + 7) // 8 bytes a row, or bytes of whole rows.)");
    module.def("probe", &Probe, arg("data"), R"(probe(data) -> qfax.Probe or None

The codec's raw probe of headerless coded data: Probe(coding, lsb, width,
height) when it recognises g3, g3-2d or g4 data, else None.)");
    module.def(
        "ccitt_decode", &CcittDecode, arg("data"), arg("K") = 0, arg("Columns") = 1728,
        arg("Rows") = 0, arg("EncodedByteAlign") = false, arg("EndOfLine") = false,
        arg("EndOfBlock") = true, arg("BlackIs1") = false, arg("DamagedRowsBeforeError") = 0,
        R"(ccitt_decode(data, K=0, Columns=1728, Rows=0, EncodedByteAlign=False, EndOfLine=False, EndOfBlock=True, BlackIs1=False, DamagedRowsBeforeError=0) -> bytes

The PDF CCITTFaxDecode filter: its output bytes, rows of (Columns + 7) // 8
bytes, 0 = black unless BlackIs1. Rows=0 decodes until the data ends.
DamagedRowsBeforeError is taken and not used: damage never fails the filter,
it gives a qfax.DamagedDataWarning.)");
}
