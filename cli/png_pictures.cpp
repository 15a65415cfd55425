// PNG output through libdeflate, PNG input through libspng loaded on first use.
#include "cli/png_pictures.h"

#include <dlfcn.h>
#include <libdeflate.h>
#include <spng.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace qfax::cli {
namespace {

// ---- Output ----

// A chunk's length, type and CRC around its data.
constexpr size_t kChunkFrame = 12;
constexpr size_t kHeaderData = 13;  // IHDR
constexpr size_t kPhysData = 9;     // pHYs

void PutBig32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// Closes the chunk whose type begins at `type` and holds `length` bytes of
// data after it: its length before the type, its CRC after the data.
void CloseChunk(uint8_t* type, uint32_t length) {
    PutBig32(type - 4, length);
    PutBig32(type + 4 + length, uint32_t(libdeflate_crc32(0, type, size_t(length) + 4)));
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// What one thread keeps from picture to picture: a compressor (its tables
// are large) and the filtered rows, so that a batch does not take fresh
// memory, and the page faults that come with it, for every page.
struct PngWork {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    int level = -1;
    std::vector<uint8_t> filtered;
};

PngWork& ThreadPngWork() {
    thread_local PngWork work;
    return work;
}

// ---- Input ----

// The libspng functions the reader calls, from the library loaded once for
// the whole process (and kept loaded).
struct SpngFunctions {
    decltype(&spng_ctx_new) ctx_new;
    decltype(&spng_ctx_free) ctx_free;
    decltype(&spng_set_image_limits) set_image_limits;
    decltype(&spng_set_crc_action) set_crc_action;
    decltype(&spng_set_png_buffer) set_png_buffer;
    decltype(&spng_get_ihdr) get_ihdr;
    decltype(&spng_decoded_image_size) decoded_image_size;
    decltype(&spng_decode_image) decode_image;
    decltype(&spng_get_phys) get_phys;
    decltype(&spng_get_row_info) get_row_info;
    decltype(&spng_decode_row) decode_row;
    decltype(&spng_strerror) strerror;
};

#define QFAX_TEXT(x) #x
#define QFAX_SONAME(major) "libspng.so." QFAX_TEXT(major)
constexpr const char* kSpngLibrary = QFAX_SONAME(SPNG_VERSION_MAJOR);
#undef QFAX_SONAME
#undef QFAX_TEXT

struct SpngLibrary {
    SpngFunctions functions{};
    std::string error;  // set when it cannot be loaded
};

template <typename Function>
bool Find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

SpngLibrary LoadSpng() {
    SpngLibrary library;
    void* handle = dlopen(kSpngLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        library.error =
            std::string("PNG reading cannot be loaded (") + (why ? why : kSpngLibrary) + ")";
        return library;
    }
    SpngFunctions& f = library.functions;
    const bool found =
        Find(handle, "spng_ctx_new", f.ctx_new) && Find(handle, "spng_ctx_free", f.ctx_free) &&
        Find(handle, "spng_set_image_limits", f.set_image_limits) &&
        Find(handle, "spng_set_crc_action", f.set_crc_action) &&
        Find(handle, "spng_set_png_buffer", f.set_png_buffer) &&
        Find(handle, "spng_get_ihdr", f.get_ihdr) &&
        Find(handle, "spng_decoded_image_size", f.decoded_image_size) &&
        Find(handle, "spng_decode_image", f.decode_image) &&
        Find(handle, "spng_get_phys", f.get_phys) &&
        Find(handle, "spng_get_row_info", f.get_row_info) &&
        Find(handle, "spng_decode_row", f.decode_row) && Find(handle, "spng_strerror", f.strerror);
    if (!found)
        library.error = std::string("PNG reading cannot be loaded (") + kSpngLibrary +
                        " lacks a function the tool calls)";
    return library;
}

const SpngLibrary& Spng() {
    static std::once_flag once;
    static SpngLibrary library;
    std::call_once(once, [] { library = LoadSpng(); });
    return library;
}

struct SpngContext {
    const SpngFunctions& f;
    spng_ctx* context;
    SpngContext(const SpngFunctions& functions, int flags)
        : f(functions), context(functions.ctx_new(flags)) {}
    ~SpngContext() { f.ctx_free(context); }
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;
};

void SetBlack(Image& image, int32_t x, int32_t y) {
    image.rows[size_t(y) * image.stride + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
}

}  // namespace

std::string EncodePng(const Image& image, int level, std::vector<uint8_t>& out) {
    out.clear();
    if (image.width < 1 || image.height < 1) return "picture has no pixels";
    if (level < kMinPngLevel || level > kMaxPngLevel) return "PNG level out of range";
    PngWork& work = ThreadPngWork();
    if (!work.compressor || work.level != level) {
        work.compressor.reset(libdeflate_alloc_compressor(level));
        work.level = work.compressor ? level : -1;
        if (!work.compressor) return "out of memory";
    }
    // Each row behind its filter byte (0: none, which codes bi-level rows
    // best), greyscale 0 being black: the inverse of our rows.
    const size_t stride = image.stride;
    const size_t rows = size_t(image.height);
    const size_t filteredSize = (stride + 1) * rows;
    std::vector<uint8_t>& filtered = work.filtered;
    filtered.resize(filteredSize);
    for (size_t y = 0; y < rows; ++y) {
        uint8_t* to = &filtered[y * (stride + 1)];
        const uint8_t* from = &image.rows[y * stride];
        to[0] = 0;
        for (size_t i = 0; i < stride; ++i) to[1 + i] = uint8_t(~from[i]);
    }

    const bool phys = image.xResolution > 0 && image.yResolution > 0;
    const size_t bound = libdeflate_zlib_compress_bound(work.compressor.get(), filteredSize);
    const size_t head = sizeof kPngSignature + kChunkFrame + kHeaderData +
                        (phys ? kChunkFrame + kPhysData : 0) + kChunkFrame - 4;
    if (bound > 0x7FFFFFFF) return "picture is too large for one PNG";
    out.resize(head + bound + 4 + kChunkFrame);
    uint8_t* at = out.data();
    std::memcpy(at, kPngSignature, sizeof kPngSignature);
    at += sizeof kPngSignature + 4;
    std::memcpy(at, "IHDR", 4);
    PutBig32(at + 4, uint32_t(image.width));
    PutBig32(at + 8, uint32_t(image.height));
    at[12] = 1;  // bit depth
    at[13] = 0;  // greyscale
    at[14] = 0;  // deflate
    at[15] = 0;  // adaptive filtering (each row names its filter)
    at[16] = 0;  // not interlaced
    CloseChunk(at, kHeaderData);
    at += 4 + kHeaderData + 4 + 4;
    if (phys) {
        std::memcpy(at, "pHYs", 4);
        PutBig32(at + 4, uint32_t(std::lround(image.xResolution / 0.0254)));
        PutBig32(at + 8, uint32_t(std::lround(image.yResolution / 0.0254)));
        at[12] = 1;  // metres
        CloseChunk(at, kPhysData);
        at += 4 + kPhysData + 4 + 4;
    }
    // One IDAT chunk of the whole stream: a chunk holds up to 2^31 - 1 bytes.
    std::memcpy(at, "IDAT", 4);
    const size_t coded = libdeflate_zlib_compress(work.compressor.get(), filtered.data(),
                                                  filteredSize, at + 4, bound);
    if (coded == 0) return "PNG could not be made";
    CloseChunk(at, uint32_t(coded));
    at += 4 + coded + 4 + 4;
    std::memcpy(at, "IEND", 4);
    CloseChunk(at, 0);
    at += 4 + 4;
    out.resize(size_t(at - out.data()));
    return {};
}

std::string ReadPngBytes(const std::vector<uint8_t>& bytes, Image& image) {
    const SpngLibrary& library = Spng();
    if (!library.error.empty()) return library.error;
    const SpngFunctions& f = library.functions;
    SpngContext png(f, 0);
    if (!png.context) return "out of memory";
    f.set_image_limits(png.context, uint32_t(kMaxPictureWidth), uint32_t(kMaxPictureHeight));
    f.set_crc_action(png.context, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    f.set_png_buffer(png.context, bytes.data(), bytes.size());
    spng_ihdr header{};
    if (int error = f.get_ihdr(png.context, &header); error != 0) {
        return std::string("not a readable PNG picture (") + f.strerror(error) + ")";
    }
    if (std::string error = CheckPictureGeometry(header.width, header.height); !error.empty()) {
        return error;
    }
    if (std::string error = CheckPictureSize(header.width, header.height); !error.empty()) {
        return error;
    }
    // Row by row: only one row of RGBA pixels is held, whatever the size.
    size_t size = 0;
    if (f.decoded_image_size(png.context, SPNG_FMT_RGBA8, &size) != 0 || size == 0) {
        return "PNG picture is too large";
    }
    if (int error = f.decode_image(png.context, nullptr, 0, SPNG_FMT_RGBA8,
                                   SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        error != 0) {
        return std::string("PNG picture is damaged (") + f.strerror(error) + ")";
    }
    image = MakeImage(int32_t(header.width), int32_t(header.height));
    spng_phys phys{};
    if (f.get_phys(png.context, &phys) == 0 && phys.unit_specifier == 1) {
        image.xResolution = int32_t(std::lround(phys.ppu_x * 0.0254));
        image.yResolution = int32_t(std::lround(phys.ppu_y * 0.0254));
    }
    // Columns of each interlace pass (Adam7): first column and step.
    static const int32_t kPassFirst[7] = {0, 4, 0, 2, 0, 1, 0};
    static const int32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};
    const bool interlaced = header.interlace_method != 0;
    std::vector<uint8_t> row(size / header.height);
    int error = 0;
    do {
        spng_row_info info{};
        error = f.get_row_info(png.context, &info);
        if (error != 0) break;
        error = f.decode_row(png.context, row.data(), row.size());
        if (error != 0 && error != SPNG_EOI) break;
        if (info.row_num >= header.height || (interlaced && (info.pass < 0 || info.pass > 6))) {
            error = SPNG_EINTERNAL;
            break;
        }
        const int32_t first = interlaced ? kPassFirst[info.pass] : 0;
        const int32_t step = interlaced ? kPassStep[info.pass] : 1;
        for (int32_t x = first; x < image.width; x += step) {
            const uint8_t* pixel = &row[size_t(x) * 4];
            // Luminance in thousandths, composed over white by the alpha.
            const uint32_t luminance = 299u * pixel[0] + 587u * pixel[1] + 114u * pixel[2];
            const uint32_t alpha = pixel[3];
            const uint32_t shown = (luminance * alpha + 255000u * (255u - alpha)) / 255u;
            if (shown < 128000u) SetBlack(image, x, int32_t(info.row_num));
        }
    } while (error == 0);
    if (error != SPNG_EOI) {
        return std::string("PNG picture is damaged (") + f.strerror(error) + ")";
    }
    return {};
}

}  // namespace qfax::cli
