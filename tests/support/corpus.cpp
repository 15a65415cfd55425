/*
 * Describes the page folders that parameterised tests run over. Their descriptions are fixed when
 * the build is configured, but Pages() reads the disk on each call. It returns full paths, while
 * PickedPages() returns stems that still need Page().
 */
#include "tests/support/corpus.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/corpus_config.h"  // QFAX_SHARED_CORPUS_PRESENT, from the configure step

namespace qfax::test {

std::vector<std::string> Corpus::Pages() const {
    std::vector<std::string> pages;
    // ADD_FAILURE does not stop the test, so the caller carries on with an empty list.
    if (!std::filesystem::is_directory(dir)) {
        ADD_FAILURE() << "the corpus " << where << " (" << dir << ") is gone since the build";
        return pages;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".pbm") pages.push_back(entry.path().string());
    // directory_iterator gives no fixed order.
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::vector<std::string> Corpus::PickedPages() const {
    std::vector<std::string> stems = {text, odd};
    // An empty stem would make Page() name the file "/.pbm" in the folder.
    if (!wide.empty()) stems.push_back(wide);
    stems.push_back(tiny);
    return stems;
}

const Corpus& OwnCorpus() {
    static const Corpus own{.name = "own_corpus",
                            .where = "tests/data/corpus",
                            .dir = QFAX_TESTDATA_DIR "/corpus",
                            .text = "text_1728x176",
                            .odd = "odd_1001x201",
                            .tiny = "tiny_13x7",
                            .wide = ""};  // none
    return own;
}

std::vector<Corpus> Corpora() {
    std::vector<Corpus> corpora = {OwnCorpus()};
    // An ordinary if, so QFAX_CORPUS_DIR must be defined even when the condition is 0.
    if (QFAX_SHARED_CORPUS_PRESENT) {
        corpora.push_back({.name = "shared_corpus",
                           .where = "../shared/corpus",
                           .dir = QFAX_CORPUS_DIR,
                           .large = true,
                           .text = "p01_text_fine",
                           .odd = "p08_odd_1001x613",
                           .tiny = "p07_tiny_13x7",
                           .wide = "p06_wide_text_4864"});
    }
    return corpora;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Corpus's namespace.
void PrintTo(const Corpus& corpus, std::ostream* os) { *os << corpus.where; }

}  // namespace qfax::test
