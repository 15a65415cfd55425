/*
 * Prepares varied page images for the benchmarks: it loads a folder of PBM pages, cuts crops from
 * given bitmaps and tiles bitmaps into larger pages. Nothing depends on the clock or a random
 * seed, so the same input gives the same pages on every run. The functions share no state; the
 * caller passes the images from one to the next by pointer.
 */
#include "bench/page_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace qfax::bench {

using test::Bitmap;

std::vector<NamedBitmap> LoadPageSet(const std::string& dir) {
    std::vector<NamedBitmap> pages;
    std::error_code error;
    if (dir.empty() || !std::filesystem::exists(std::filesystem::path(dir) / ".made", error))
        return pages;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().extension() == ".pbm") paths.push_back(entry.path());
    // Directory iteration has no set order, so sorting is what makes the page order repeatable.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        NamedBitmap page;
        page.name = path.stem().string();
        if (test::ReadPbm(path.string(), page.image)) pages.push_back(std::move(page));
    }
    return pages;
}

namespace {

Bitmap Crop(const Bitmap& source, int x0, int y0, int width, int height) {
    Bitmap crop(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) crop.set(x, y, source.get(x0 + x, y0 + y));
    return crop;
}

int64_t BlackPixels(const Bitmap& image) {
    int64_t count = 0;
    for (uint8_t byte : image.bits) count += __builtin_popcount(byte);
    return count;
}

}  // namespace

std::vector<Bitmap> ChooseCrops(const std::vector<const Bitmap*>& sources, int width, int height,
                                int count) {
    std::vector<Bitmap> crops;
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The low bits of a generator modulo 2^64 repeat with short periods, so only the top 31
        // bits are used.
        return state >> 33;
    };
    const int64_t pixels = static_cast<int64_t>(width) * height;
    while (static_cast<int>(crops.size()) < count && !sources.empty()) {
        const Bitmap& source = *sources[crops.size() % sources.size()];
        // The source is picked by the number of crops kept, so skipping a source that is too small
        // would pick it again forever; the loop ends instead.
        if (source.width < width || source.height < height) break;
        bool kept = false;
        for (int attempt = 0; attempt < 200 && !kept; ++attempt) {
            const int x =
                static_cast<int>(next() % static_cast<uint64_t>(source.width - width + 1));
            const int y =
                static_cast<int>(next() % static_cast<uint64_t>(source.height - height + 1));
            Bitmap crop = Crop(source, x, y, width, height);
            const int64_t black = BlackPixels(crop);
            // The limits of 2% and 60% in whole numbers: of 10000 pixels, 200 to 6000 black ones
            // pass, while 199 * 50 = 9950 is too few.
            if (black * 50 < pixels || black * 5 > pixels * 3) continue;
            if (std::find(crops.begin(), crops.end(), crop) != crops.end()) continue;
            crops.push_back(std::move(crop));
            kept = true;
        }
        if (!kept) break;
    }
    return crops;
}

std::vector<uint8_t> MosaicPage(const std::vector<const Bitmap*>& tiles, int width, int height) {
    const size_t stride = test::Stride32(width);
    std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
    if (tiles.empty()) return rows;
    const int tileWidth = tiles[0]->width, tileHeight = tiles[0]->height;
    const int across = (width + tileWidth - 1) / tileWidth;
    const size_t tileBytes = static_cast<size_t>(tileWidth) / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + stride * static_cast<size_t>(y);
        const int ty = y / tileHeight;
        for (int tx = 0; tx < across; ++tx) {
            const Bitmap& tile = *tiles[static_cast<size_t>(ty * across + tx) % tiles.size()];
            const size_t offset = tileBytes * static_cast<size_t>(tx);
            // The last tile gives only the bytes left in the row. A width of 2500 with tiles of
            // 1000 needs 3 across, and the third copies 313 - 250 = 63 bytes; the mask below then
            // keeps the top 4 bits of the last one.
            const size_t bytes = std::min(tileBytes, (static_cast<size_t>(width) + 7) / 8 - offset);
            std::memcpy(row + offset, tile.row(y % tileHeight), bytes);
        }
        // Bits past the width stay white.
        if (width % 8 != 0) row[width / 8] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    }
    return rows;
}

}  // namespace qfax::bench
