#pragma once

#include <map>
#include <string>

#include "docgen/model.h"

namespace tovrel::docgen {

// What the pages take from the README (already roff): the sections every
// page ends with, and the JSON section of each command with --json, by the
// command's path (see json_docs.h).
struct SharedSections {
  std::string environment;
  std::string files;
  std::string exitStatus;
  std::map<std::string, std::string> json;
};

// The man page (section 1) of one command: name, synopsis, description,
// options, global options, subcommands, aliases, its JSON output, the
// shared sections and the related pages. `version` is the program's version
// text, `date` the page's date (YYYY-MM-DD).
std::string manPage(const CommandDoc& command, const CommandDoc* parent, const SharedSections& shared,
                    const std::string& version, const std::string& date);

}  // namespace tovrel::docgen
