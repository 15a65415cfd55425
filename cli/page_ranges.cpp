// Page lists.
#include "cli/page_ranges.h"

#include <cctype>

namespace qfax::cli {
namespace {

// A page number from 1 to 2^31 - 1; false for anything else.
bool ParseNumber(const std::string& text, int32_t& number) {
    // Ten digits are enough for 2147483647. With the length capped, the value stays below 10^10,
    // so the int64_t sum cannot overflow before the range check. Leading zeros count toward the
    // ten.
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 0x7FFFFFFF) return false;
    number = int32_t(value);
    return true;
}

}  // namespace

std::string ParsePageList(const std::string& text, std::vector<PageRange>& ranges) {
    // Cleared at once, but filled item by item: after a message the list still holds the ranges
    // before the bad item.
    ranges.clear();
    const std::string usage = "page list " + text +
                              ": give page numbers from 1 and ranges separated by commas, such "
                              "as 2, 2-5 or 1,3,7-";
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // An empty text or a trailing comma, as in "1,", gives an empty item, which ParseNumber
        // refuses.
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        PageRange range;
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (!ParseNumber(item, range.first)) return usage;
            range.last = range.first;
        } else {
            if (!ParseNumber(item.substr(0, dash), range.first)) return usage;
            const std::string end = item.substr(dash + 1);
            // "7-" leaves last at 0, an open range. "5-2" is refused for its order, and "2-5-7"
            // because its end "5-7" is no number.
            if (!end.empty() && (!ParseNumber(end, range.last) || range.last < range.first)) {
                return usage;
            }
        }
        ranges.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {};
}

bool PageInList(const std::vector<PageRange>& ranges, int32_t number) {
    if (ranges.empty()) return true;
    for (const PageRange& range : ranges) {
        if (number >= range.first && (range.last == 0 || number <= range.last)) return true;
    }
    return false;
}

int32_t MissingPage(const std::vector<PageRange>& ranges, int32_t count) {
    int32_t missing = 0;
    for (const PageRange& range : ranges) {
        // An open range names only its first page. With 5 pages, "3-" misses nothing, while
        // "2-9,7-" gives 9.
        const int32_t named = range.last == 0 ? range.first : range.last;
        if (named > count && named > missing) missing = named;
    }
    return missing;
}

}  // namespace qfax::cli
