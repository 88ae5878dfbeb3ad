/*
 * Prints an error for the user in one of two layouts. An error that AsAPIError recognises is laid
 * out from its own fields, with empty ones skipped; anything else becomes a single line made from
 * err.text().
 */
#include "ui/error.h"

#include <string>

#include "api/errors.h"

namespace tovrel::ui {

void PrintAPIError(const core::IO& io, std::string_view title, const core::Error& err) {
  if (const api::APIError* apiError = api::AsAPIError(err)) {
    if (!title.empty()) io.print(core::Colour::Red, "%s", title);
    if (!apiError->Message.empty()) io.print(core::Colour::None, "  %s\n", apiError->Message);
    for (const std::string& detail : apiError->Details) io.print(core::Colour::None, "  • %s\n", detail);
    if (!apiError->Hints.empty()) {
      io.print(core::Colour::None, "");
      io.print(core::Colour::Yellow, "What you can do:");
      for (const std::string& hint : apiError->Hints) io.print(core::Colour::None, "  → %s\n", hint);
    }
    // Ends here so that the error is not printed a second time in the short form.
    return;
  }
  if (!title.empty()) {
    io.print(core::Colour::Red, "%s: %s", title, err.text());
  } else {
    io.print(core::Colour::Red, "%s", err.text());
  }
}

}  // namespace tovrel::ui
