/*
 * Checks how a failed HTTP reply becomes an APIError and how that error reaches the user. A status
 * and raw body go through api::parseHTTPError into a core::Error; api::AsAPIError finds the typed
 * payload again, even below wrapping, and ui::PrintAPIError lays it out as title, message, details
 * and hints. The flattening tests cover the step that turns the JSON "errors" value into detail
 * lines. Most expectations sit in tables whose rows share no state, so a row can be added or moved
 * freely.
 */
#include "api/errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/io.h"
#include "ui/error.h"

namespace tovrel {
namespace {

using Lines = std::vector<std::string>;

// Expected for the access_denied code, including when that code is derived from a legacy message.
// The wording differs from the 403 fallback below, so a failing comparison shows which of the two
// paths was taken.
const Lines kAccessDeniedHints = {"Run: tovrel whoami",
                                  "Run: tovrel login  (use the Tovrel account that owns this site)"};
// Expected on a 403 whose code is missing or has no hints of its own. An unlisted code on a 404
// gets no hints, so the fallback depends on the status as well.
const Lines kFallback403Hints = {"Run: tovrel whoami  (verify you are on the correct account)",
                                 "Run: tovrel login   (sign in with the account that owns the site/server)"};
// Serves two paths: a 403 body without a message, and a body whose message is exactly the legacy
// word "unauthorization".
const std::string kAccessDenied = "Access denied. You do not have permission to perform this action.";

// Returns a copy because err is local and ends with this call. A missing payload is reported
// through ADD_FAILURE, as the fatal ASSERT macros need a function returning void; the empty
// APIError then lets the caller's loop carry on.
api::APIError parsed(int status, const std::string& body) {
  core::Error err = api::parseHTTPError(status, body);
  const api::APIError* apiError = api::AsAPIError(err);
  if (apiError == nullptr) {
    ADD_FAILURE() << "no APIError in " << err.text();
    return {};
  }
  // The generic error must read the same as its payload, so code that prints only core::Error
  // loses nothing.
  EXPECT_EQ(err.text(), apiError->text());
  return *apiError;
}

TEST(ParseHTTPError, BodyShapes) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
    std::string code;
    Lines details;
    Lines hints;
  };
  // Rows run from fixed replies (401 and 429 ignore the body) to bodies that are not a usable
  // object, where the trimmed text becomes the message, and then to real error objects. A wrongly
  // typed "message" or "status" makes the whole body count as text. An "errors" string becomes the
  // message only if the message is empty; beside a message it stays a detail, untrimmed. Legacy
  // codes match after trimming, but the message is replaced only on an exact match: "
  // unauthorization\n" gets access_denied and keeps its own text.
  const std::vector<Case> cases = {
      {"401 ignores the body",
       401,
       R"({"message":"token expired","message_code":"site_locked","errors":["x"]})",
       "Authentication failed. Please run: tovrel login",
       "",
       {},
       {"Run: tovrel login", "Check the active profile with: tovrel whoami"}},
      {"429 ignores the body",
       429,
       R"({"message":"slow down","message_code":"access_denied"})",
       "Rate limited. Please wait and try again",
       "",
       {},
       {}},
      {"empty body", 500, "", "Request failed (HTTP 500).", "", {}, {}},
      {"blank body", 503, " \r\n\t", "Request failed (HTTP 503).", "", {}, {}},
      {"text body trimmed", 500, "  Bad Gateway \n", "Bad Gateway", "", {}, {}},
      {"HTML page",
       502,
       "<html><body><h1>502 Bad Gateway</h1></body></html>\n",
       "<html><body><h1>502 Bad Gateway</h1></body></html>",
       "",
       {},
       {}},
      {"JSON null is not an object", 500, "null", "null", "", {}, {}},
      {"JSON array is not an object", 400, R"(["a"])", R"(["a"])", "", {}, {}},
      {"status as text",
       400,
       R"({"message":"nope","status":"error"})",
       R"({"message":"nope","status":"error"})",
       "",
       {},
       {}},
      {"message not text", 403, R"({"message":["a"]})", R"({"message":["a"]})", "", {}, {}},
      {"default 422 message and sorted fields",
       422,
       R"({"message":"","errors":{"name":["is required","  "],"email":"is invalid"}})",
       "The given data was invalid.",
       "",
       {"email: is invalid", "name: is required"},
       {}},
      {"nested fields",
       422,
       R"({"message":"Invalid config","errors":{"config":{"port":["must be a number"],"host":"is empty"}}})",
       "Invalid config",
       "",
       {"config.host: is empty", "config.port: must be a number"},
       {}},
      {"array of texts",
       400,
       R"({"message":"Bad request","errors":[" first ","","second"," "]})",
       "Bad request",
       "",
       {"first", "second"},
       {}},
      {"number", 400, R"({"message":"Bad request","errors":42})", "Bad request", "", {"42"}, {}},
      {"flag", 400, R"({"message":"Bad request","errors":true})", "Bad request", "", {"true"}, {}},
      {"mixed array kept as sent",
       400,
       R"({"message":"Bad request","errors":[1, "a"]})",
       "Bad request",
       "",
       {R"([1, "a"])"},
       {}},
      {"number kept as written",
       400,
       R"({"message":"Bad request","errors":1.50e2})",
       "Bad request",
       "",
       {"1.50e2"},
       {}},
      {"null errors", 400, R"({"message":"Bad request","errors":null,"status":400})", "Bad request", "", {}, {}},
      {"errors text as message",
       409,
       R"({"message":"","errors":"Deploy already running","message_code":"deployment_in_progress"})",
       "Deploy already running",
       "deployment_in_progress",
       {},
       {"Wait for the current deployment to finish", "Or stop the running deployment from the Tovrel dashboard"}},
      {"errors text beside a message",
       400,
       R"({"message":"Bad","errors":"  detail  "})",
       "Bad",
       "",
       {"  detail  "},
       {}},
      {"blank errors text", 400, R"({"message":"Bad","errors":"   "})", "Bad", "", {}, {}},
      {"listed code on 403",
       403,
       R"({"message":"Site is locked","message_code":"site_locked"})",
       "Site is locked",
       "site_locked",
       {},
       {"Check the site status in the Tovrel dashboard"}},
      {"unlisted code on 403",
       403,
       R"({"message":"Nope","message_code":"something_else"})",
       "Nope",
       "something_else",
       {},
       kFallback403Hints},
      {"no code on 403", 403, "{}", kAccessDenied, "", {}, kFallback403Hints},
      {"unlisted code on 404",
       404,
       R"({"message":"Not here","message_code":"site_missing"})",
       "Not here",
       "site_missing",
       {},
       {}},
      {"legacy unauthorization",
       403,
       R"({"message":"unauthorization"})",
       kAccessDenied,
       "access_denied",
       {},
       kAccessDeniedHints},
      {"legacy unauthorization with blanks",
       403,
       R"({"message":" unauthorization\n"})",
       " unauthorization\n",
       "access_denied",
       {},
       kAccessDeniedHints},
      {"legacy membership",
       402,
       R"({"message":"must_be_active_user"})",
       "Your Tovrel membership is inactive or expired.",
       "membership_inactive",
       {},
       {"Renew or activate your Tovrel membership in the dashboard", "Then run: tovrel push again"}},
      {"code wins over legacy message",
       403,
       R"({"message":"unauthorization","message_code":"site_owner_mismatch"})",
       kAccessDenied,
       "site_owner_mismatch",
       {},
       {"Run: tovrel workspace list  (see available workspaces)",
        "Run: tovrel workspace use <id|slug>  (switch active workspace)",
        "Run: tovrel whoami  (verify account and active workspace)"}},
      {"app type",
       400,
       R"({"message":"Unsupported","message_code":"app_type_unsupported"})",
       "Unsupported",
       "app_type_unsupported",
       {},
       {"CLI deploy is only supported for app types that allow repository/upload setup"}},
      {"site not configured",
       400,
       R"({"message":"Setup","message_code":"site_not_configured_for_deploy"})",
       "Setup",
       "site_not_configured_for_deploy",
       {},
       {"Open the site in the Tovrel dashboard and finish setup",
        "Or run the first push on a fresh site to auto-configure upload deploy"}},
  };
  for (const Case& c : cases) {
    // Adds the row name to failures, including those raised inside parsed(); without it the shared
    // lines would not tell which row broke.
    SCOPED_TRACE(c.name);
    api::APIError e = parsed(c.status, c.body);
    EXPECT_EQ(e.StatusCode, c.status);
    EXPECT_EQ(e.Message, c.message);
    EXPECT_EQ(e.MessageCode, c.code);
    EXPECT_EQ(e.Details, c.details);
    EXPECT_EQ(e.Hints, c.hints);
  }
}

TEST(FlattenErrors, FieldValues) {
  struct Case {
    std::string raw;
    Lines want;
  };
  // Raw JSON on the left, detail lines on the right. Object keys are sorted bytewise, giving "",
  // "Zeta", "alpha", "Äpfel", and a repeated key keeps its last value. Nested keys join with dots:
  // {"f":{"g":true}} gives "f.g: true". Arrays of texts drop nulls and blanks and trim the rest,
  // while an array holding a number stays one raw piece. A blank string vanishes at the top level,
  // but under a key it is kept with its quotes, as for "c".
  const std::vector<Case> cases = {
      {"", {}},
      {"null", {}},
      {R"("  ")", {}},
      {R"(" spaced ")", {" spaced "}},
      {"[]", {}},
      {R"(["a",null," b "])", {"a", "b"}},
      {"{}", {}},
      {R"({"a": 5, "b": null, "c": "  ", "d": [1, 2], "e": [], "f": {"g": true}, "h": [null]})",
       {"a: 5", R"(c: "  ")", "d: [1, 2]", "f.g: true"}},
      {R"({"b":{"z":"1","a":["2"]},"a":"3"})", {"a: 3", "b.a: 2", "b.z: 1"}},
      {R"({"alpha":"1","Zeta":"2","\u00c4pfel":"3","":"4"})", {"4", "Zeta: 2", "alpha: 1", "Äpfel: 3"}},
      {R"({"n\u00e4me":["ist ung\u00fcltig"],"x":"dup","x":"last"})", {"näme: ist ungültig", "x: last"}},
      {R"({"list":["one","two"]})", {"list: one", "list: two"}},
      {R"({"deep":{"b":{"y":"1"},"a":{"z":"2","x":"3"}}})", {"deep.a.x: 3", "deep.a.z: 2", "deep.b.y: 1"}},
      {R"({"mixed":["a", 1]})", {R"(mixed: ["a", 1])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(api::flattenErrors(c.raw), c.want);
  }
}

TEST(FlattenErrors, HelpersKeepTheirRules) {
  // The second argument is raw JSON, so 8080 is a number here, and "null" yields no line at all.
  EXPECT_EQ(api::flattenFieldErrors("port", "8080"), Lines({"port: 8080"}));
  EXPECT_EQ(api::flattenFieldErrors("port", "null"), Lines());
  // An empty field name adds neither a prefix nor a dot, so the nested key stands alone.
  EXPECT_EQ(api::flattenFieldErrors("", R"({"a":"x"})"), Lines({"a: x"}));
  EXPECT_EQ(api::formatFieldMessages("", {"a", "b"}), Lines({"a", "b"}));
  EXPECT_EQ(api::formatFieldMessages("f", {"a", "b"}), Lines({"f: a", "f: b"}));
  EXPECT_EQ(api::nonEmptyStrings({" a ", "", "\t", "b"}), Lines({"a", "b"}));
  EXPECT_EQ(api::legacyMessageCode("  unauthorization "), "access_denied");
  EXPECT_EQ(api::legacyMessageCode("must_be_active_user"), "membership_inactive");
  // Legacy matching ignores surrounding blanks but not letter case.
  EXPECT_EQ(api::legacyMessageCode("Unauthorization"), "");
  EXPECT_EQ(api::defaultHTTPMessage(418), "Request failed (HTTP 418).");
  // An unlisted code gives a null pointer, not an empty list, so callers must test it before
  // reading hints.
  EXPECT_EQ(api::hintsForCode("nope"), nullptr);
}

// Builds 100000 nested objects around a single 1. Parsing or flattening with one call frame per
// level could overflow the stack here. Two levels would give "a.a: 1"; this input gives one line
// of the same shape, about 200000 characters long.
TEST(FlattenErrors, DeepNestingDoesNotExhaustTheStack) {
  std::string raw;
  for (int i = 0; i < 100000; ++i) raw += R"({"a":)";
  raw += "1";
  for (int i = 0; i < 100000; ++i) raw += "}";
  Lines lines = api::flattenErrors(raw);
  // Fatal on purpose, since the next line reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  // Only the first 40 characters are printed on failure, to keep the huge path out of the log.
  EXPECT_TRUE(lines[0].starts_with("a.a.a.")) << lines[0].substr(0, 40);
}

// Hints are set before the first check, so each of the three texts would reveal them if they
// leaked in. With no message, text() falls back to the default for the status, here 422.
TEST(APIErrorText, MessageThenDetailsNeverHints) {
  api::APIError e;
  e.StatusCode = 422;
  e.Hints = {"Do something"};
  EXPECT_EQ(e.text(), "The given data was invalid.");
  e.Message = "Invalid";
  EXPECT_EQ(e.text(), "Invalid");
  e.Details = {"email: is invalid", "name: is required"};
  EXPECT_EQ(e.text(), "Invalid\n  • email: is invalid\n  • name: is required");
}

// Two layers of %w wrapping must add their prefixes to the text, outermost first, while the
// payload stays reachable with its own message unprefixed.
TEST(AsAPIError, SeesThroughWrapping) {
  core::Error apiError = api::parseHTTPError(404, R"({"message":"Site not found"})");
  core::Error wrapped = core::Error::wrap("failed to sync: %w", core::Error::wrap("lookup: %w", apiError));
  EXPECT_EQ(wrapped.text(), "failed to sync: lookup: Site not found");
  const api::APIError* found = api::AsAPIError(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->StatusCode, 404);
  EXPECT_EQ(found->Message, "Site not found");
  // An error that holds no APIError gives null, which is how callers tell the two kinds apart.
  EXPECT_EQ(api::AsAPIError(core::Error("plain")), nullptr);
}

// Keeps the two streams apart, so a test can notice text sent to the wrong one.
struct Printed {
  std::string out;
  std::string err;
};

// Runs the printer on in-memory streams. The IO object only points at these locals, so their
// contents are copied into the result before they go out of scope.
Printed printAPIError(std::string_view title, const core::Error& err, bool colour) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream errStream;
  core::IO io;
  io.in = &in;
  io.out = &out;
  io.err = &errStream;
  // Set together with colour, so the coloured rows look like a terminal and the plain rows like
  // redirected output.
  io.stdoutIsTerminal = colour;
  io.colour = colour;
  ui::PrintAPIError(io, title, err);
  return {out.str(), errStream.str()};
}

TEST(PrintAPIError, LongForm) {
  api::APIError full;
  full.StatusCode = 403;
  full.Message = "Access denied.";
  full.Details = {"site: locked", "plan: expired"};
  full.Hints = {"Run: tovrel whoami", "Run: tovrel login"};
  // Has no message on purpose: text() would supply a default, but the printer is expected to show
  // the title alone.
  api::APIError bare;
  bare.StatusCode = 500;

  struct Case {
    std::string name;
    std::string title;
    core::Error err;
    bool colour;
    std::string want;
  };
  // For an APIError, colour wraps just the title and the hints heading, and the reset code comes
  // before the newline. The "upload: " prefix from wrapping does not appear, because the payload's
  // own fields are printed. A plain error is joined to its title with ": " on one line, coloured
  // as a whole. The rows with a percent sign make sure that titles and messages are not used as
  // format strings.
  const std::vector<Case> cases = {
      {"everything, plain", "Deployment failed", core::Error::wrap("upload: %w", api::toError(full)), false,
       "Deployment failed\n"
       "  Access denied.\n"
       "  • site: locked\n"
       "  • plan: expired\n"
       "\n"
       "What you can do:\n"
       "  → Run: tovrel whoami\n"
       "  → Run: tovrel login\n"},
      {"everything, in colour", "Deployment failed", api::toError(full), true,
       "\x1b[31mDeployment failed\x1b[0m\n"
       "  Access denied.\n"
       "  • site: locked\n"
       "  • plan: expired\n"
       "\n"
       "\x1b[33mWhat you can do:\x1b[0m\n"
       "  → Run: tovrel whoami\n"
       "  → Run: tovrel login\n"},
      {"no title", "", api::toError(full), false,
       "  Access denied.\n  • site: locked\n  • plan: expired\n\nWhat you can do:\n  → Run: tovrel whoami\n  → Run: "
       "tovrel login\n"},
      {"no message, details or hints", "Failed to fetch site info", api::toError(bare), false,
       "Failed to fetch site info\n"},
      {"title with a percent sign", "100% failed", api::parseHTTPError(404, R"({"message":"Gone"})"), false,
       "100% failed\n  Gone\n"},
      {"plain error with title", "Deployment failed", core::Error("request failed: Connection refused"), false,
       "Deployment failed: request failed: Connection refused\n"},
      {"plain error with title, in colour", "Deployment failed", core::Error("boom"), true,
       "\x1b[31mDeployment failed: boom\x1b[0m\n"},
      {"plain error without title", "", core::Error("boom %d"), false, "boom %d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Printed printed = printAPIError(c.title, c.err, c.colour);
    EXPECT_EQ(printed.out, c.want);
    // The report belongs on standard output, so anything on the error stream fails the row.
    EXPECT_EQ(printed.err, "");
  }
}

// Joins both halves: the one-word legacy body must come out as the full sentence with the
// access_denied hints. With no details, the blank line before the hints follows the message
// directly.
TEST(PrintAPIError, ParsedFailureAsTheDeployCommandShowsIt) {
  core::Error err = api::parseHTTPError(403, R"({"message":"unauthorization"})");
  EXPECT_EQ(printAPIError("Deployment failed", err, false).out,
            "Deployment failed\n"
            "  Access denied. You do not have permission to perform this action.\n"
            "\n"
            "What you can do:\n"
            "  → Run: tovrel whoami\n"
            "  → Run: tovrel login  (use the Tovrel account that owns this site)\n");
}

}  // namespace
}  // namespace tovrel
