/*
 * Drives the login, logout and token checks of the development server over HTTP, with the accounts
 * and helpers of the shared fixture. A login yields a token, later requests present it, and logout
 * ends it. Refusals are told apart by status: 400 for a body that cannot be parsed, 401 for a bad
 * token, 422 for fields or credentials that do not hold, 404 for unknown paths.
 */
#include "fixture.h"

namespace tovrel::devserver::testing {
namespace {

using AuthTest = ServerTest;

TEST_F(AuthTest, LoginReturnsATokenThatOpensTheAPI) {
  Reply r = post("/cli/auth/login", {}, json{{"email", kEmail}, {"password", kPassword}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["status"], 200);
  EXPECT_EQ(r.body["data"]["user"], (json{{"name", "Ada Lovelace"}, {"email", kEmail}}));
  std::string token = r.body["data"]["token"];
  EXPECT_EQ(token.size(), 64u);

  EXPECT_EQ(get("/cli/workspaces", {token}).status, 200);
}

TEST_F(AuthTest, LoginIgnoresTheCaseAndBlanksOfTheEmail) {
  Reply r = post("/cli/auth/login", {}, json{{"email", "  ADA@tovrel.TEST "}, {"password", kPassword}});
  EXPECT_EQ(r.status, 200) << r.text;
}

TEST_F(AuthTest, LogoutRevokesTheToken) {
  std::string token =
      post("/cli/auth/login", {}, json{{"email", kEmail}, {"password", kPassword}}).body["data"]["token"];
  // Taken before the logout, so that the last check can tell revoking one token from revoking them
  // all.
  std::string other = tokenFor();

  Reply out = post("/cli/auth/logout", {token});
  EXPECT_EQ(out.status, 200) << out.text;
  EXPECT_EQ(out.body["data"], nullptr);

  EXPECT_EQ(get("/cli/workspaces", {token}).status, 401);
  // Logout itself needs a live token, so repeating it is refused like any other call.
  EXPECT_EQ(post("/cli/auth/logout", {token}).status, 401);
  EXPECT_EQ(get("/cli/workspaces", {other}).status, 200) << "only the presented token is revoked";
}

TEST_F(AuthTest, FailedLoginsAnswer422WithAMessageTheClientShows) {
  struct Case {
    const char* name;
    json body;
    json expected;
  };
  // One answer serves three cases, so a client cannot tell an unknown account from a wrong
  // password.
  const json invalid = {
      {"message", "Invalid email or password."}, {"message_code", "invalid_credentials"}, {"status", 422}};
  // In these braces a list of pairs that start with text becomes a JSON object, while a lone
  // message becomes a one-element array. Thus errors maps a field to a list of messages. A blank
  // email counts as missing, whereas 42 is present but of the wrong type.
  const std::vector<Case> cases = {
      {"wrong password", {{"email", kEmail}, {"password", "nope"}}, invalid},
      {"unknown account", {{"email", "nobody@tovrel.test"}, {"password", kPassword}}, invalid},
      {"password of another account", {{"email", kOtherEmail}, {"password", kPassword}}, invalid},
      {"no email",
       {{"password", kPassword}},
       {{"message", "The given data was invalid."},
        {"errors", {{"email", {"The email field is required."}}}},
        {"status", 422}}},
      {"blank email and no password",
       {{"email", "  "}},
       {{"message", "The given data was invalid."},
        {"errors", {{"email", {"The email field is required."}}, {"password", {"The password field is required."}}}},
        {"status", 422}}},
      {"email not a text",
       {{"email", 42}, {"password", "x"}},
       {{"message", "The given data was invalid."},
        {"errors", {{"email", {"The email field must be a string."}}}},
        {"status", 422}}},
      {"email without @",
       {{"email", "ada"}, {"password", "x"}},
       {{"message", "The given data was invalid."},
        {"errors", {{"email", {"The email field must be a valid email address."}}}},
        {"status", 422}}},
  };
  for (const auto& c : cases) {
    Reply r = post("/cli/auth/login", {}, c.body);
    EXPECT_EQ(r.status, 422) << c.name;
    // Whole bodies are compared, so an extra or missing key fails the case too.
    EXPECT_EQ(r.body, c.expected) << c.name << ": " << r.text;
  }
}

TEST_F(AuthTest, ABodyThatIsNotAJSONObjectIsABadRequest) {
  // Sent through the raw client, since the post helper takes a JSON value and could not carry
  // broken text.
  Reply r = toReply(http().Post("/cli/auth/login", "{not json", "application/json"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["message_code"], "invalid_json");
}

TEST_F(AuthTest, EveryAPIRouteAnswers401WithoutAValidToken) {
  struct Case {
    std::string method;
    std::string path;
  };
  const std::vector<Case> routes = {
      {"GET", "/cli/workspaces"},
      {"GET", "/cli/workspaces/current"},
      {"GET", "/cli/catalog"},
      {"GET", "/cli/sites/site-own/info"},
      {"POST", "/cli/sites/site-own/toggle-git-merge"},
      {"GET", "/cli/sites/site-own/deployments/dep-old/status"},
      {"GET", "/cli/sites/site-own/deployments?limit=5"},
      {"POST", "/cli/sites/site-own/deploy"},
      {"POST", "/cli/auth/logout"},
  };
  // Nine routes with two tokens each make 18 requests.
  for (const std::string token : {"", "not-a-token"}) {
    for (const auto& route : routes) {
      Reply r = route.method == "GET" ? get(route.path, {token}) : post(route.path, {token});
      EXPECT_EQ(r.status, 401) << route.method << " " << route.path << " with token '" << token << "'";
      EXPECT_EQ(r.body["message_code"], "unauthenticated") << route.path;
    }
  }
  // A deploy without a token is refused before anything is stored.
  Reply r = upload("site-own", {}, {}, makeZip({{"a.txt", "a"}}));
  EXPECT_EQ(r.status, 401);
  // The seeded deployment is still the only one.
  EXPECT_TRUE(server().deployments("site-own").size() == 1);
}

TEST_F(AuthTest, UnknownPathsAnswer404InJSON) {
  std::string token = tokenFor();
  // A valid token is used, so that a 401 cannot hide the 404.
  for (const auto& r : {get("/cli/nothing", {token}), post("/cli/nothing", {token}, json::object())}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body["message"], "Not found.");
  }
}

}  // namespace
}  // namespace tovrel::devserver::testing
