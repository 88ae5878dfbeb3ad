#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// The service's failed answers as one error record with a message for the
// user, the service's message code, validation details and hints.
namespace tovrel::api {

struct APIError {
  int StatusCode = 0;
  std::string Message;
  std::string MessageCode;
  std::vector<std::string> Details;
  std::vector<std::string> Hints;

  // The message (or the status's default message when empty), then each
  // detail on its own line as "  • <detail>". Hints never appear here.
  std::string text() const;
};

// An error value whose text is `e.text()` and which carries `e`, so that
// AsAPIError finds it through any wrapping.
core::Error toError(const APIError& e);

// The APIError carried by `err` or any error it wraps, or nullptr.
const APIError* AsAPIError(const core::Error& err);

// Turns a failed answer into an APIError (as an error value). Never fails:
// a body that is not a JSON object of the failure shape becomes the message
// as plain text. 401 and 429 get fixed errors whatever the body says.
core::Error parseHTTPError(int status, std::string_view body);

// Where the client's token came from: the user's profile, or the
// TOVREL_TOKEN variable of a script or CI job.
enum class TokenSource { Profile, Environment };

// parseHTTPError for a client whose token came from `source`: a 401 for a
// token from the environment says that the variable's token was refused
// (signing in again would not help; the job's secret is wrong).
core::Error parseHTTPError(int status, std::string_view body, TokenSource source);

// Sets the message code (from `code`, else from an old-style message),
// rewords old-style messages and picks the hints for the code (or the 403
// fallback hints).
void enrichAPIError(APIError& e, std::string_view code);

// The code of an old-style message ("unauthorization", "must_be_active_user"),
// compared after trimming; empty for any other message.
std::string legacyMessageCode(std::string_view message);

// The message shown when the service gave none.
std::string defaultHTTPMessage(int status);

// The hints for a message code, or nullptr when the code has none.
const std::vector<std::string>* hintsForCode(std::string_view code);

// The detail lines of an "errors" value, given as its raw JSON text. Values
// that are neither texts, lists of texts nor objects yield their raw JSON
// text exactly as the service wrote it (the original bytes are kept, not
// re-serialised).
std::vector<std::string> flattenErrors(std::string_view raw);

// The lines of one field's errors; nested objects give dotted names and
// their lines sorted in byte order.
std::vector<std::string> flattenFieldErrors(std::string_view field, std::string_view raw);

// "<field>: <message>" for each message, or the message alone without a field.
std::vector<std::string> formatFieldMessages(std::string_view field, const std::vector<std::string>& messages);

// The items trimmed, blank ones dropped, order kept.
std::vector<std::string> nonEmptyStrings(const std::vector<std::string>& items);

}  // namespace tovrel::api
