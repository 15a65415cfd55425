/*
 * Makes, loads, saves and compares the packed one-bit pages the tests work on. Rows that come from
 * outside, through ReadPbm and FromPadded32, get their bits past the width cleared, because the
 * equality operator and FirstDifferentRow compare whole bytes. The page makers start from a white
 * Bitmap and paint through set(), drawing from a random engine built from the seed, so nothing
 * carries over between calls. CorpusPages goes through CorpusDir and gives no pages when that
 * finds no folder.
 */
#include "tests/support/images.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace qfax::test {

// stride() reads width here, which works because width and height are declared before bits and so
// are initialised first. The zero fill makes the page white.
Bitmap::Bitmap(int w, int h) : width(w), height(h), bits(stride() * static_cast<size_t>(h), 0) {}

// The coordinates are not checked, so the caller keeps x and y inside the image. For x = 10 the
// byte is 10 >> 3 = 1 and the mask 0x80 >> 2 = 0x20.
void Bitmap::set(int x, int y, bool black) {
    uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
    if (black)
        row(y)[x >> 3] |= mask;
    else
        row(y)[x >> 3] &= static_cast<uint8_t>(~mask);
}

int FirstDifferentRow(const Bitmap& a, const Bitmap& b) {
    // Images of different sizes have no matching rows to compare, so they count as differing from
    // row 0 on.
    if (a.width != b.width || a.height != b.height) return 0;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), a.stride()) != 0) return y;
    return -1;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

namespace {
// Reads one PBM header token, skipping whitespace and comments.
bool ReadToken(const std::vector<uint8_t>& data, size_t& pos, std::string& token) {
    token.clear();
    while (pos < data.size()) {
        if (data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n') ++pos;
        } else if (std::isspace(data[pos])) {
            ++pos;
        } else {
            break;
        }
    }
    // Leaves pos on the character that ended the token, which ReadPbm relies on to find the
    // raster.
    while (pos < data.size() && !std::isspace(data[pos]) && data[pos] != '#')
        token += static_cast<char>(data[pos++]);
    return !token.empty();
}
}  // namespace

bool ReadPbm(const std::string& path, Bitmap& out) {
    std::vector<uint8_t> data = ReadFileBytes(path);
    size_t pos = 0;
    std::string magic, w, h;
    if (!ReadToken(data, pos, magic) || magic != "P4") return false;
    if (!ReadToken(data, pos, w) || !ReadToken(data, pos, h)) return false;
    ++pos;  // the single whitespace before the raster
    Bitmap image(std::atoi(w.c_str()), std::atoi(h.c_str()));
    if (image.width <= 0 || image.height <= 0 || data.size() < pos + image.bits.size())
        return false;
    std::memcpy(image.bits.data(), data.data() + pos, image.bits.size());
    // Clear the bits past the width, which the format leaves unspecified.
    if (image.width % 8 != 0) {
        // For width 10 the shift is 2: 0xFF00 >> 2 = 0x3FC0, whose low byte 0xC0 keeps the two
        // leftmost pixels of the last byte.
        uint8_t keep = static_cast<uint8_t>(0xFF00u >> (image.width % 8));
        for (int y = 0; y < image.height; ++y) image.row(y)[image.stride() - 1] &= keep;
    }
    // out is assigned only here, so a failed read leaves the caller's image as it was.
    out = std::move(image);
    return true;
}

bool WritePbm(const std::string& path, const Bitmap& image) {
    std::string header =
        "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.bits.begin(), image.bits.end());
    return WriteFileBytes(path, bytes);
}

size_t Stride32(int width) { return ((static_cast<size_t>(width) + 31) / 32) * 4; }

std::vector<uint8_t> ToPadded32(const Bitmap& image) {
    size_t stride = Stride32(image.width);
    // Width 33 takes 5 bytes per row in a Bitmap and 8 here; the 3 extra bytes stay zero from this
    // fill.
    std::vector<uint8_t> rows(stride * static_cast<size_t>(image.height), 0);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(rows.data() + stride * static_cast<size_t>(y), image.row(y), image.stride());
    return rows;
}

Bitmap FromPadded32(const uint8_t* rows, int width, int height) {
    Bitmap image(width, height);
    size_t stride = Stride32(width);
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.row(y), rows + stride * static_cast<size_t>(y), image.stride());
        if (width % 8 != 0)
            image.row(y)[image.stride() - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
    }
    return image;
}

size_t ExpandRunLines(const uint8_t* lines, int count, Bitmap& out, int firstRow) {
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t n;
        // memcpy, because a line with an odd number of runs leaves the next count off a 4-byte
        // boundary.
        std::memcpy(&n, lines + pos, 4);
        pos += 4;
        int y = firstRow + i;
        int64_t x = 0;
        for (uint32_t r = 0; r < n; ++r) {
            uint16_t run;
            std::memcpy(&run, lines + pos, 2);
            pos += 2;
            // Runs with an odd index are black: runs 3, 4, 5 paint pixels 3 to 6 and end at x =
            // 12. Rows below the image are still read, so that pos reaches the end of the last
            // line, but not painted.
            if ((r & 1) && y < out.height) {
                int64_t end = std::min<int64_t>(x + run, out.width);
                for (int64_t p = x; p < end; ++p) out.set(static_cast<int>(p), y, true);
            }
            x += run;
        }
    }
    return pos;
}

std::string CorpusDir() {
#ifdef QFAX_CORPUS_DIR
    std::filesystem::path dir(QFAX_CORPUS_DIR);
    if (std::filesystem::is_directory(dir)) return dir.string();
#endif
    return "";
}

bool ReducedRun() {
    const char* value = std::getenv("QFAX_TEST_REDUCED");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::vector<std::string> CorpusPages() {
    std::vector<std::string> pages;
    std::string dir = CorpusDir();
    if (dir.empty()) return pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".pbm") pages.push_back(entry.path().string());
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string BaseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Width and height must be above zero, since both serve as divisors. The order of the rng() calls
// is part of the result: adding or moving one changes the page a seed stands for.
Bitmap MakeRectangles(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap image(width, height);
    int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
        int x0 = static_cast<int>(rng() % static_cast<uint32_t>(width));
        int y0 = static_cast<int>(rng() % static_cast<uint32_t>(height));
        int x1 = std::min(width, x0 + 1 + static_cast<int>(rng() % static_cast<uint32_t>(width)));
        int y1 = std::min(height, y0 + 1 + static_cast<int>(rng() % static_cast<uint32_t>(height)));
        bool black = (rng() & 3) != 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) image.set(x, y, black);
    }
    return image;
}

Bitmap MakeStrokes(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap image(width, height);
    // One stroke per 400 pixels plus one, so that small pages get ink too: 200 by 100 gives 51.
    // The product is taken in 64 bits to keep large pages from overflowing.
    int strokes = 1 + static_cast<int>((static_cast<int64_t>(width) * height) / 400);
    for (int i = 0; i < strokes; ++i) {
        int x = static_cast<int>(rng() % static_cast<uint32_t>(width));
        int y = static_cast<int>(rng() % static_cast<uint32_t>(height));
        int len = 2 + static_cast<int>(rng() % 14);
        int thick = 1 + static_cast<int>(rng() % 3);
        bool horizontal = rng() & 1;
        for (int a = 0; a < len; ++a)
            for (int b = 0; b < thick; ++b) {
                int px = horizontal ? x + a : x + b;
                int py = horizontal ? y + b : y + a;
                if (px < width && py < height) image.set(px, py, true);
            }
    }
    return image;
}

Bitmap MakeNoise(int width, int height, double density, uint32_t seed) {
    std::mt19937 rng(seed);
    // The standard does not fix how bernoulli_distribution uses the engine, so another standard
    // library may give another page for the same seed.
    std::bernoulli_distribution black(density);
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (black(rng)) image.set(x, y, true);
    return image;
}

std::string TempPath(const std::string& suffix) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qfax-test-XXXXXX").string();
    // mkstemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    std::string base(name.data());
    std::remove(base.c_str());
    return base + suffix;
}

}  // namespace qfax::test
