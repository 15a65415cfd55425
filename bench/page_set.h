// The bench's sets of different pages. A bench that decodes one page over
// and over lets the processor's branch predictor learn that page, which
// flatters whichever side it helps more; these sets are decoded page after
// page instead. Three kinds:
//   - the rendered page set: the A4 pages scripts/bench_pages.sh makes from
//     the corpus and from documents on the machine, read from a folder;
//   - crops of fixed sizes from such pages, chosen by a fixed rule;
//   - mosaics: large pages tiled from the set's pages, a different page in
//     each tile until the set is used up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace qfax::bench {

struct NamedBitmap {
    std::string name;  // the file name without ".pbm"
    test::Bitmap image;
};

// The PBM pages of the rendered page set in `dir`, in file name order. Empty
// when the folder lacks the mark scripts/bench_pages.sh leaves on a complete set.
std::vector<NamedBitmap> LoadPageSet(const std::string& dir);

// `count` different crops of width x height. Crop k comes from source
// k mod sources.size(), at an origin drawn by a fixed 64-bit linear
// congruential generator; a candidate is kept when between 2% and 60% of its
// pixels are black and it equals no crop kept before. Fewer than `count`
// when the sources cannot give them (at most 200 candidates a crop).
std::vector<test::Bitmap> ChooseCrops(const std::vector<const test::Bitmap*>& sources, int width,
                                      int height, int count);

// Rows padded to 32 bits of a width x height page tiled from `tiles` (each a
// whole number of bytes wide, all of one size): tile (tx, ty) is
// tiles[(ty * across + tx) % tiles.size()], `across` the tiles a row needs,
// the last of them cut at the page's edge.
std::vector<uint8_t> MosaicPage(const std::vector<const test::Bitmap*>& tiles, int width,
                                int height);

}  // namespace qfax::bench
