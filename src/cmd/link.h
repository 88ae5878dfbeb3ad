#pragma once

#include <istream>
#include <string>

#include "cmd/context.h"
#include "config/config.h"
#include "config/project.h"
#include "core/error.h"

// The link commands' shared pieces: the answer reader of a dialogue and the
// interactive branch setup of `link sync`.
namespace tovrel::cmd {

// Reads the answers of one dialogue from the command's standard input. A run
// makes one reader and asks every question through it.
class LineReader {
 public:
  explicit LineReader(const core::IO& io) : in_(io.in) {}
  // The next line, or what remains when the input ends (possibly nothing),
  // trimmed of surrounding white space. Never fails.
  std::string answer();

 private:
  std::istream* in_;
};

// The text, or the fallback when the text is empty (no trimming).
std::string valueOr(const std::string& text, const std::string& fallback);

// Asks for the git branch of one site, offering `suggestion` when it is not
// empty; returns the answer, or the suggestion for an empty answer.
std::string promptDeployBranchForSite(const Context& ctx, LineReader& reader, const std::string& domain,
                                      const std::string& suggestion);

// Fills missing branch mappings from the service, then asks the user for a
// branch for each site still without one, refusing a branch that another site
// already carries. `dir` is where the current git branch is looked up. Saves
// the link after each step that changed it; fails only with
// "failed to save .tovrel.json: %w".
core::Status runLinkBranchSetup(const Context& ctx, config::ProjectConfig& link, const config::Credentials& creds,
                                const std::string& dir);

}  // namespace tovrel::cmd
