#pragma once

#include <string_view>

#include "core/error.h"
#include "core/io.h"

namespace tovrel::ui {

// Prints an error in its long form on standard output. A service error
// (found through any wrapping) shows the title in red, then its message,
// one "  • " line per detail and, when there are hints, an empty line,
// "What you can do:" in yellow and one "  → " line per hint. Any other error
// is one red line: "<title>: <text>", or the text alone without a title.
void PrintAPIError(const core::IO& io, std::string_view title, const core::Error& err);

}  // namespace tovrel::ui
