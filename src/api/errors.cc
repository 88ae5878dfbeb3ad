/*
 * Turns a failed HTTP answer into an APIError with a message, a code, detail lines and hints.
 * parseHTTPError gives 401 and 429 fixed words and reads other bodies as JSON, falling back to the
 * bare text. flattenErrors and flattenField reduce an "errors" value of whatever shape to
 * printable lines, and enrichAPIError then settles the code, the wording and the hints. toError
 * comes last: it fixes the text and carries the APIError along as the payload that AsAPIError
 * looks for.
 */
#include "api/errors.h"

#include <algorithm>
#include <map>
#include <optional>

#include "api/json_codec.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::api {
namespace {

// Serves both a 403 without a message and the service's "unauthorization", so the two read alike.
constexpr std::string_view kAccessDeniedMessage = "Access denied. You do not have permission to perform this action.";
constexpr std::string_view kAuthFailedMessage = "Authentication failed. Please run: tovrel login";
constexpr std::string_view kRateLimitedMessage = "Rate limited. Please wait and try again";
constexpr std::string_view kMembershipInactiveMessage = "Your Tovrel membership is inactive or expired.";

// Nested "errors" objects deeper than this are shown as raw JSON instead of
// being walked further; a real validation answer is a few levels deep, and
// the limit keeps a hostile answer from exhausting the stack.
constexpr int kMaxFieldDepth = 64;

// Strips just the four characters JSON counts as white space and returns a view into `s`, so the
// caller's text must stay alive.
std::string_view trimJSONSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isBlank(std::string_view s) { return core::trim(s).empty(); }

// The texts of a raw JSON array whose elements are all strings (null counts
// as an empty text), or nothing when any element is something else.
std::optional<std::vector<std::string>> stringElements(std::string_view raw) {
  std::vector<std::string> out;
  for (std::string_view element : jsoncodec::elements(raw)) {
    switch (jsoncodec::kindOf(element)) {
      case jsoncodec::Kind::String:
        out.push_back(jsoncodec::decodeString(element));
        break;
      case jsoncodec::Kind::Null:
        out.emplace_back();
        break;
      default:
        // One foreign element discards the texts gathered so far, so the caller shows the whole
        // array raw rather than a part of it: ["a",1] gives nothing, while ["a",null] gives "a"
        // and an empty text.
        return std::nullopt;
    }
  }
  return out;
}

// Object members by key in byte order; of repeated keys the last one counts,
// as it does for any JSON reader that keeps one value per key.
std::map<std::string, std::string_view> sortedMembers(std::string_view raw) {
  // The keys are copied but the values stay views, so the JSON text must outlive the map.
  std::map<std::string, std::string_view> out;
  for (auto& [key, value] : jsoncodec::members(raw)) out[key] = value;
  return out;
}

// Gives one "field: text" line per message. What no branch returns for (a mixed array, a number, a
// boolean, a blank string, an object at the depth limit) falls through to the end and is shown as
// raw JSON. Field "user" with {"name":["too short"],"age":3} gives "user.age: 3" and "user.name:
// too short".
std::vector<std::string> flattenField(std::string_view field, std::string_view raw, int depth) {
  raw = trimJSONSpace(raw);
  jsoncodec::Kind kind = jsoncodec::kindOf(raw);
  if (kind == jsoncodec::Kind::Null) return {};
  if (kind == jsoncodec::Kind::Array) {
    // An empty array, or one of only blank texts and nulls, returns here with no lines instead of
    // being shown raw.
    if (auto texts = stringElements(raw)) return formatFieldMessages(field, nonEmptyStrings(*texts));
  }
  if (kind == jsoncodec::Kind::String) {
    std::string text = jsoncodec::decodeString(raw);
    if (!isBlank(text)) return formatFieldMessages(field, {text});
  }
  if (kind == jsoncodec::Kind::Object && depth < kMaxFieldDepth) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : sortedMembers(raw)) {
      // Nested keys form a dotted path; an empty field name starts the path without a leading dot.
      std::string nested = field.empty() ? key : std::string(field) + "." + key;
      auto more = flattenField(nested, value, depth + 1);
      lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // The map orders keys, not finished lines: key "a" comes before "a-b", yet "x.a-b: …" sorts
    // before "x.a: …". Sorting also reorders several messages of one field.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::string text = core::trim(raw);
  // Empty text can come from flattenFieldErrors, which passes an empty value on without validating
  // it.
  if (text.empty() || text == "null") return {};
  return {core::format("%s: %s", field, text)};
}

}  // namespace

// Code and hints are not part of the text; whoever wants to show them has to read them from the
// APIError itself.
std::string APIError::text() const {
  std::string out = Message.empty() ? defaultHTTPMessage(StatusCode) : Message;
  for (const std::string& detail : Details) {
    out += "\n  • ";
    out += detail;
  }
  return out;
}

// The text is made at this moment, so `e` must be complete: a message or detail changed afterwards
// would not show in it.
core::Error toError(const APIError& e) { return core::Error::withPayload(e.text(), e); }

const APIError* AsAPIError(const core::Error& err) { return err.find<APIError>(); }

// parseHTTPError deals with 401 and 429 before it would call this; those cases serve
// APIError::text() when an error has no message.
std::string defaultHTTPMessage(int status) {
  switch (status) {
    case 401:
      return std::string(kAuthFailedMessage);
    case 403:
      return std::string(kAccessDeniedMessage);
    case 422:
      return "The given data was invalid.";
    case 429:
      return std::string(kRateLimitedMessage);
    default:
      return core::format("Request failed (HTTP %d).", status);
  }
}

const std::vector<std::string>* hintsForCode(std::string_view code) {
  // std::less<> lets find take the string_view without building a std::string. The table is
  // static, so the returned pointer stays valid after the call; an unknown or empty code gives
  // null.
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"access_denied", {"Run: tovrel whoami", "Run: tovrel login  (use the Tovrel account that owns this site)"}},
      {"site_owner_mismatch",
       {"Run: tovrel workspace list  (see available workspaces)",
        "Run: tovrel workspace use <id|slug>  (switch active workspace)",
        "Run: tovrel whoami  (verify account and active workspace)"}},
      {"membership_inactive",
       {"Renew or activate your Tovrel membership in the dashboard", "Then run: tovrel push again"}},
      {"site_not_configured_for_deploy",
       {"Open the site in the Tovrel dashboard and finish setup",
        "Or run the first push on a fresh site to auto-configure upload deploy"}},
      {"deployment_in_progress",
       {"Wait for the current deployment to finish", "Or stop the running deployment from the Tovrel dashboard"}},
      {"site_locked", {"Check the site status in the Tovrel dashboard"}},
      {"app_type_unsupported", {"CLI deploy is only supported for app types that allow repository/upload setup"}},
  };
  auto it = table.find(code);
  return it == table.end() ? nullptr : &it->second;
}

// Two messages are really bare codes; they are mapped to codes hintsForCode knows. Other messages
// give an empty code.
std::string legacyMessageCode(std::string_view message) {
  std::string trimmed = core::trim(message);
  if (trimmed == "unauthorization") return "access_denied";
  if (trimmed == "must_be_active_user") return "membership_inactive";
  return "";
}

void enrichAPIError(APIError& e, std::string_view code) {
  if (!code.empty()) e.MessageCode = std::string(code);
  // Must run before the message is replaced below. "unauthorization" yields "access_denied" here;
  // once it has become the readable sentence it would match no code. A code that is already set
  // wins over the derived one.
  if (e.MessageCode.empty()) e.MessageCode = legacyMessageCode(e.Message);
  if (e.Message == "unauthorization") {
    e.Message = std::string(kAccessDeniedMessage);
  } else if (e.Message == "must_be_active_user") {
    e.Message = std::string(kMembershipInactiveMessage);
  }
  // Hints for a known code replace whatever was there. The general account hints are a fallback
  // for a 403 whose code has none, and do not overwrite hints already set.
  if (const auto* hints = hintsForCode(e.MessageCode)) {
    e.Hints = *hints;
  } else if (e.StatusCode == 403 && e.Hints.empty()) {
    e.Hints = {"Run: tovrel whoami  (verify you are on the correct account)",
               "Run: tovrel login   (sign in with the account that owns the site/server)"};
  }
}

core::Error parseHTTPError(int status, std::string_view body) {
  APIError e;
  e.StatusCode = status;
  // For 401 and 429 the body is not read at all, so the user sees the same words whatever it
  // holds.
  if (status == 401) {
    e.Message = std::string(kAuthFailedMessage);
    e.Hints = {"Run: tovrel login", "Check the active profile with: tovrel whoami"};
    return toError(e);
  }
  if (status == 429) {
    e.Message = std::string(kRateLimitedMessage);
    return toError(e);
  }

  auto parsed = jsoncodec::parseFailureBody(body);
  if (!parsed) {
    // Not the service's JSON (a proxy's page, a bare text): show it as sent.
    std::string text = core::trim(body);
    // A blank body leaves nothing to show, so a 502 without text reads "Request failed (HTTP
    // 502)."
    e.Message = text.empty() ? defaultHTTPMessage(status) : text;
    return toError(e);
  }

  std::vector<std::string> details = flattenErrors(parsed->errors);
  // Without a message, a plain text in "errors" becomes the message, and the details are dropped
  // since they would repeat it: {"errors":"Site is busy"} gives that one sentence. Beside a
  // message, the same text stays as a detail.
  if (parsed->message.empty() && jsoncodec::kindOf(parsed->errors) == jsoncodec::Kind::String) {
    std::string errorsText = jsoncodec::decodeString(parsed->errors);
    if (!errorsText.empty()) {
      e.Message = std::move(errorsText);
      enrichAPIError(e, parsed->messageCode);
      return toError(e);
    }
  }
  e.Message = parsed->message.empty() ? defaultHTTPMessage(status) : parsed->message;
  e.MessageCode = parsed->messageCode;
  e.Details = std::move(details);
  // Comes after the message and status are set because it reads both to choose code and hints.
  enrichAPIError(e, parsed->messageCode);
  return toError(e);
}

// Only a 401 for a token from the environment gets its own words, since the usual advice speaks of
// the active profile. Every other case goes to the overload without a source.
core::Error parseHTTPError(int status, std::string_view body, TokenSource source) {
  if (status != 401 || source != TokenSource::Environment) return parseHTTPError(status, body);
  APIError e;
  e.StatusCode = status;
  e.Message = "Authentication failed. The service refused the token in TOVREL_TOKEN.";
  e.Hints = {"Check the token the job passes in TOVREL_TOKEN", "Or unset TOVREL_TOKEN and run: tovrel login"};
  return toError(e);
}

std::vector<std::string> flattenErrors(std::string_view raw) {
  std::string_view value = trimJSONSpace(raw);
  if (value.empty() || value == "null") return {};
  // Text that is not valid JSON is kept as a single line. The check also comes before kindOf and
  // the element and member readers, which therefore work on valid JSON here.
  if (!jsoncodec::validate(value)) return {core::trim(value)};
  switch (jsoncodec::kindOf(value)) {
    case jsoncodec::Kind::String: {
      std::string text = jsoncodec::decodeString(value);
      if (isBlank(text)) return {};
      return {text};
    }
    case jsoncodec::Kind::Array:
      // A list of texts has no field names, so its messages stand alone and in their order. A
      // mixed array, like a number or boolean, ends up as one raw line.
      if (auto texts = stringElements(value)) return nonEmptyStrings(*texts);
      break;
    case jsoncodec::Kind::Object: {
      std::vector<std::string> lines;
      for (const auto& [key, member] : sortedMembers(value)) {
        // Starts at depth 1 because the outer object is already one level. Lines keep the key
        // order of the map and are not sorted again: {"name":null,"email":["taken"]} gives just
        // "email: taken".
        auto more = flattenField(key, member, 1);
        lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
      return lines;
    }
    default:
      break;
  }
  return {std::string(value)};
}

std::vector<std::string> flattenFieldErrors(std::string_view field, std::string_view raw) {
  std::string_view value = trimJSONSpace(raw);
  if (!value.empty() && !jsoncodec::validate(value)) {
    return {core::format("%s: %s", field, core::trim(value))};
  }
  // The whole value has been validated once at this point, so flattenField can recurse without
  // checking each nested part again.
  return flattenField(field, value, 0);
}

// Does not filter: a blank message would give a line with nothing after the colon, which is why
// flattenField runs nonEmptyStrings on arrays first.
std::vector<std::string> formatFieldMessages(std::string_view field, const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const std::string& m : messages) out.push_back(field.empty() ? m : core::format("%s: %s", field, m));
  return out;
}

// Order and duplicates are kept, and the texts come back trimmed: " a ", "" and "a" give "a"
// twice.
std::vector<std::string> nonEmptyStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string t = core::trim(item);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace tovrel::api
