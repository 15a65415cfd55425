/*
 * Tests for a usable pseudo-terminal by opening a master and then its slave, and closes both again
 * before returning.
 */
#include "tests/support/machine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qfax::test {

namespace {
std::string NoPseudoTerminal(int error) {
    std::string why = "needs a pseudo-terminal, and none can be opened here (is /dev/pts mounted?)";
    return why + ": " + std::strerror(error);
}
}  // namespace

bool HavePseudoTerminal(std::string& why) {
    // O_NOCTTY keeps the probe from making this terminal the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        why = NoPseudoTerminal(errno);
        return false;
    }
    // The slave must be granted and unlocked before it is opened.
    bool ok = grantpt(master) == 0 && unlockpt(master) == 0;
    const char* name = ok ? ptsname(master) : nullptr;
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        why = NoPseudoTerminal(errno);
        ok = false;
    } else {
        close(slave);
    }
    close(master);
    return ok;
}

}  // namespace qfax::test
