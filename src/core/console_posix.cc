// The terminal on POSIX systems.
#include <unistd.h>

#include "core/console.h"

namespace tovrel::core {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool enableColourSequences(int) { return true; }

void installConsoleStreams() {}

}  // namespace tovrel::core
