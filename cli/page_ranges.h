// Page lists such as "2", "2-5" or "1,3,7-": which pages of a document to take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qfax::cli {

struct PageRange {
    int32_t first = 1;
    int32_t last = 0;  // 0: to the last page
};

// Parses a list of page numbers and ranges separated by commas; empty on
// success, else a message.
std::string ParsePageList(const std::string& text, std::vector<PageRange>& ranges);

// Whether page `number` (from 1) is in the list; an empty list takes every page.
bool PageInList(const std::vector<PageRange>& ranges, int32_t number);

// The pages the list names that a document of `count` pages does not have
// (the highest named page above `count`), or 0 when it has them all.
int32_t MissingPage(const std::vector<PageRange>& ranges, int32_t count);

}  // namespace qfax::cli
