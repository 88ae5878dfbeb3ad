#pragma once

#include <string>

#include "core/error.h"

namespace tovrel::core {

// Reads one line from the terminal on `fd` with echo switched off, and
// restores the terminal's settings afterwards, also when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP) while waiting. Fails when `fd` is
// not a terminal.
Result<std::string> readPasswordFromTerminal(int fd);

}  // namespace tovrel::core
