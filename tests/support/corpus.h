// The fax corpora that the interop tests read. A corpus is a folder of bi-level
// pages kept as PBM files beside versions of them coded by the peers' tools,
// with a MANIFEST.tsv that says how each file was made:
//   - the project's own small corpus, tests/data/corpus (always there);
//   - the larger shared corpus beside the checkout, ../shared/corpus, when
//     it is present.
// A test that reads a corpus is a value-parameterised test over Corpora(),
// so it runs once on each corpus present and its name ends in /own_corpus or
// /shared_corpus:
//
//   class DecoderCorpus : public KernelFixture, public CorpusTest {};
//   TEST_P(DecoderCorpus, PagesDecode) { for (auto& pbm : GetParam().Pages()) ... }
//   INSTANTIATE_CORPUS_TESTS(DecoderCorpus);
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qfax::test {

struct Corpus {
    std::string name;   // own_corpus or shared_corpus: the end of the test names
    std::string where;  // the folder as the checkout sees it, for messages
    std::string dir;
    bool large = false;  // the sanitizer runs (ReducedRun) take only part of it
    // Stems of the pages with the traits that some tests pick them for.
    std::string text;  // dense text at the fax width, 1728
    std::string odd;   // a width that is not a multiple of 8
    std::string tiny;  // smaller than one tile or strip
    std::string wide;  // wider than 4096 pixels ("" when the corpus has none)

    std::string Path(const std::string& file) const { return dir + "/" + file; }
    std::string Page(const std::string& stem) const { return Path(stem + ".pbm"); }
    // The PBM pages, sorted.
    std::vector<std::string> Pages() const;
    // The stems of text, odd, wide (when there is one) and tiny.
    std::vector<std::string> PickedPages() const;
};

// The own corpus, then the shared corpus when it was present as the build was
// configured.
std::vector<Corpus> Corpora();
const Corpus& OwnCorpus();

void PrintTo(const Corpus& corpus, std::ostream* os);

using CorpusTest = ::testing::WithParamInterface<Corpus>;

}  // namespace qfax::test

#define INSTANTIATE_CORPUS_TESTS(suite)                                                       \
    INSTANTIATE_TEST_SUITE_P(Corpus, suite, ::testing::ValuesIn(::qfax::test::Corpora()),     \
                             [](const ::testing::TestParamInfo<::qfax::test::Corpus>& info) { \
                                 return info.param.name;                                      \
                             })
