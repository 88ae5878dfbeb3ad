#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

// The README's account of the --json output, cut into one part per command
// for the man pages.
namespace tovrel::docgen {

// From the "**JSON results.**" paragraphs of the README's "## Using tovrel in
// CI" section (up to the next paragraph led by bold text): for each row of
// their table ("| `push --json` | keys |"), keyed by the command's path
// ("push", "workspace list"), the roff body of its JSON section: the
// general paragraph before the table, the row (the command as the tag, its
// keys as the text), and the notes after the table that concern it. A note
// that starts with a command's "`X --json`" concerns X alone; one that
// defines a word ("A workspace is {...}.") concerns the rows that use that
// word; any other concerns every row. A note begins at a line of its own.
// Fails when the section, the paragraph or its table is missing.
core::Result<std::map<std::string, std::string>> jsonSections(std::string_view readme);

}  // namespace tovrel::docgen
