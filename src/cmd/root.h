#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/context.h"

namespace tovrel::cmd {

// The whole command tree, bound to the context's option values and handlers.
std::unique_ptr<cli::Command> newRootCommand(Context& ctx);

// Runs the command line in ctx.argv (program path first) and returns the
// exit status. Used by main and by in-process tests.
int Run(Context& ctx);

// The entry point: the process's own streams and arguments.
int Main(int argc, char** argv);

}  // namespace tovrel::cmd
