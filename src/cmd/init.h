#pragma once

#include <string>

#include "api/client.h"
#include "cmd/context.h"
#include "cmd/link.h"

// The pieces of `init` (runInit is declared with the other handlers).
namespace tovrel::cmd {

// The branch to store for a site chosen at init: the branch the catalogue
// gives it is offered and kept on Enter; without one, promptDeployBranch.
std::string resolveInitDeployBranch(const Context& ctx, LineReader& reader, const api::Site& site);

// Asks for a site's git branch, suggesting the current git branch of the
// working directory; Enter takes the suggestion (nothing outside a work tree
// or on a detached HEAD).
std::string promptDeployBranch(const Context& ctx, LineReader& reader, const std::string& domain);

// Adds ".tovrel.json" to the current directory's ".gitignore" when the
// directory lies in a git work tree and the file does not list it yet
// (a line equal to it once trimmed). Silent on every failure; prints one
// green line when it added the entry.
void addToGitignore(const Context& ctx);

}  // namespace tovrel::cmd
