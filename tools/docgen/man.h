#pragma once

#include <string>

#include "docgen/model.h"

namespace tovrel::docgen {

// The sections every page ends with, taken from the README (already roff).
struct SharedSections {
  std::string environment;
  std::string files;
  std::string exitStatus;
};

// The man page (section 1) of one command: name, synopsis, description,
// options, global options, subcommands, aliases, the shared sections and
// the related pages. `version` is the program's version text.
std::string manPage(const CommandDoc& command, const CommandDoc* parent, const SharedSections& shared,
                    const std::string& version);

}  // namespace tovrel::docgen
