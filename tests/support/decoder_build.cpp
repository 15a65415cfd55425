#include "tests/support/decoder_build.h"

#include <cstdlib>
#include <cstring>

#include "decoder/decoder.h"

namespace qfax::test {

bool PlainDecodersRequested() {
    const char* value = std::getenv("QFAX_TEST_PLAIN_DECODERS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void RestoreRequestedDecoders() { decoder_testing::SetPlainLineDecoders(PlainDecodersRequested()); }

namespace {

// Every test executable links this file: the choice is made before any test.
const bool kChosenAtStart = [] {
    RestoreRequestedDecoders();
    return true;
}();

}  // namespace
}  // namespace qfax::test
