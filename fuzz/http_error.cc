// A failed answer: parseHTTPError on a status chosen by the first byte and
// the body that follows, and the message the user would see.

#include <array>

#include "api/errors.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  static constexpr std::array<int, 10> kStatuses = {400, 401, 403, 404, 409, 422, 429, 500, 502, 503};
  if (input.empty()) return;
  int status = kStatuses[static_cast<unsigned char>(input[0]) % kStatuses.size()];
  std::string_view body = input.substr(1);

  core::Error err = api::parseHTTPError(status, body);
  const api::APIError* apiError = api::AsAPIError(err);
  check(apiError != nullptr, "parseHTTPError gave an error without its record");
  check(apiError->StatusCode == status, "parseHTTPError lost the status");
  check(!err.text().empty(), "parseHTTPError gave an empty message");
  api::flattenFieldErrors("field", body);
}

}  // namespace tovrel::fuzz
