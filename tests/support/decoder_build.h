// Which build of the line decoders the tests run on. A test run with
// QFAX_TEST_PLAIN_DECODERS=1 (the sanitizer run) decodes everything with the
// plain build, so that build is checked by the whole suite there; otherwise
// the processor's choice is used (the wider build on most machines).
#pragma once

namespace qfax::test {

// Whether QFAX_TEST_PLAIN_DECODERS=1 asked for the plain build.
bool PlainDecodersRequested();

// Puts back the build the run asked for (after a test that switched).
void RestoreRequestedDecoders();

}  // namespace qfax::test
