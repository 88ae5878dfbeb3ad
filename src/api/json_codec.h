#pragma once

// JSON reading and writing for the api package, kept behind plain types so
// that no header carries the JSON library. Raw JSON texts are handled as
// spans of the text the service sent, so values can be passed on exactly as
// they were written.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "core/error.h"

namespace tovrel::api::jsoncodec {

enum class Kind { Invalid, Null, Bool, Number, String, Array, Object };

// Succeeds when `text` is exactly one JSON value (white space around it
// allowed). The error says where and what is wrong; empty input is
// "unexpected end of JSON input".
core::Status validate(std::string_view text);

// The kind of a raw JSON value, judged by its first character; Invalid for
// empty text. The value is assumed to be valid.
Kind kindOf(std::string_view raw);

// The members of a valid raw JSON object in the order written, keys decoded,
// values as raw spans of `rawObject` (duplicates are kept; the last one is
// the one a reader would take).
std::vector<std::pair<std::string, std::string_view>> members(std::string_view rawObject);

// The elements of a valid raw JSON array as raw spans of `rawArray`.
std::vector<std::string_view> elements(std::string_view rawArray);

// The text of a valid raw JSON string, escapes decoded.
std::string decodeString(std::string_view rawString);

// Record readers: `raw` is the raw JSON text of the value ("data" of an
// envelope). JSON null leaves the record empty; empty text fails with
// "unexpected end of JSON input".
core::Status decode(std::string_view raw, LoginResponse& out);
core::Status decode(std::string_view raw, std::vector<Workspace>& out);
core::Status decode(std::string_view raw, Workspace& out);
core::Status decode(std::string_view raw, Catalog& out);
core::Status decode(std::string_view raw, SiteInfo& out);
core::Status decode(std::string_view raw, DeploymentStatus& out);
core::Status decode(std::string_view raw, DeploymentsListResponse& out);
core::Status decode(std::string_view raw, DeployResponse& out);
// The "git_merge" flag of an object (false when missing or null).
core::Result<bool> decodeGitMergeFlag(std::string_view raw);

// The failure body of a service answer, as far as it is read.
struct FailureBody {
  std::string message;
  std::string messageCode;
  std::string errors;  // raw JSON text; empty when absent
};

// Reads a failure body: a JSON object whose "message" and "message_code" are
// texts and whose "status" is an integer, where present (null counts as
// absent). Anything else fails.
core::Result<FailureBody> parseFailureBody(std::string_view body);

// {"email":…,"password":…}, compact, keys in that order. Fails on text that
// is not valid UTF-8.
core::Result<std::string> encodeLoginBody(std::string_view email, std::string_view password);

// The response envelope (api::parseEnvelope's work).
core::Result<APIResponse> parseEnvelope(std::string_view body);

}  // namespace tovrel::api::jsoncodec
