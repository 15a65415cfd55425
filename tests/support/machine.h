// What a test may need of the machine beyond the project's own files. A test
// that needs a facility the machine lacks skips, naming it, so that the
// rest of the suite runs and the summary shows what was left out.
#pragma once

#include <string>

namespace qfax::test {

// True when a pseudo-terminal can be opened (with /dev/pts mounted); else
// false, with the reason in `why`.
bool HavePseudoTerminal(std::string& why);

}  // namespace qfax::test
