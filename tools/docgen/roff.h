#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Writing roff, the man page language, from plain and Markdown text.
namespace tovrel::docgen {

// Plain text made safe for roff: backslashes escaped, hyphens written as
// the minus sign that copies as "-", and a line starting with "." or "'"
// kept from being read as a request.
std::string roffText(std::string_view text);

// A Markdown block (paragraphs, "- " lists, pipe tables; inline code, bold
// and links) as roff body text. Table rows and list items that begin with
// code become tagged paragraphs, the code as the tag.
std::string markdownToRoff(std::string_view markdown);

// The body of the "## <heading>" section of a Markdown document, up to the
// next heading of that level or above. Fails when the document has none or
// it is empty, so a renamed README section is noticed when building.
core::Result<std::string> markdownSection(std::string_view document, std::string_view heading);

}  // namespace tovrel::docgen
