/*
 * Runs the API client against small HTTP servers on the loopback address and checks both what it
 * sends and what it makes of the answers. A typical test gives a ServiceStub its reply, builds a
 * client for it with clientFor, calls an endpoint, and then looks at the parsed result, at the
 * error through errorText, or at the requests the stub recorded. Table-driven tests set up a new
 * stub for each case, so one case's requests do not mix with another's. Error texts are mostly
 * compared whole, so rewording one in the client breaks tests here.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/default_url.h"
#include "api/errors.h"
#include "raw_server.h"
#include "service_stub.h"

namespace tovrel {
namespace {

using testing::SeenRequest;
using testing::ServiceStub;

// The defaults give a client with a token and without a workspace, so a test names only what it is
// about. The stub has to stay alive for as long as calls are made through the client.
api::Client clientFor(const ServiceStub& stub, std::string token = "tok_123", std::string workspace = "") {
  api::Client client = api::NewClient(stub.baseURL(), std::move(token));
  client.WorkspaceID = std::move(workspace);
  return client;
}

// Makes one comparable text of a result, whatever its value type. A success becomes "(no error)",
// so an unexpected success shows as a plain mismatch, and error() is not touched on a result that
// holds a value.
template <class R>
std::string errorText(const R& result) {
  return result ? "(no error)" : result.error().text();
}

TEST(NewClient, EmptyBaseURLTakesTheDefault) {
  api::Client client = api::NewClient("", "t");
  EXPECT_EQ(client.BaseURL, api::defaultAPIURL());
  EXPECT_EQ(client.Token, "t");
  EXPECT_EQ(client.WorkspaceID, "");
  // The overall limit is about five and a half hours (20000 / 3600), so it is the five-minute
  // stall limit that ends a dead connection in reasonable time.
  EXPECT_EQ(client.HTTPClient.timeout, std::chrono::seconds(20000));
  EXPECT_EQ(client.HTTPClient.stallTimeout, std::chrono::minutes(5));
  // A request built without a client must have the same stall limit as the client's own.
  EXPECT_EQ(api::HttpRequest{}.stallTimeout, std::chrono::minutes(5));
}

// The trailing slash stays; BaseURLWithSlashGivesDoubleSlash below shows its effect on the request
// target.
TEST(NewClient, KeepsTheBaseURLAsGiven) {
  api::Client client = api::NewClient("https://api.example.test/", "");
  EXPECT_EQ(client.BaseURL, "https://api.example.test/");
  EXPECT_EQ(client.Token, "");
}

// An empty token leaves Authorization out. The workspace is trimmed first and left out when
// nothing remains: "  ws_7 \n" is sent as "ws_7", " \t " not at all. Neither header depends on the
// other, which the last case shows.
TEST(AuthHeaders, FollowTokenAndWorkspace) {
  struct Case {
    std::string name;
    std::string token;
    std::string workspace;
    std::string wantAuthorization;  // empty: header absent
    std::string wantWorkspace;      // empty: header absent
  };
  const std::vector<Case> cases = {
      {"neither", "", "", "", ""},
      {"token only", "abc123", "", "Bearer abc123", ""},
      {"blank workspace", "abc123", " \t ", "Bearer abc123", ""},
      {"workspace trimmed", "abc123", "  ws_7 \n", "Bearer abc123", "ws_7"},
      {"workspace without token", "", "ws_7", "", "ws_7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list is enough for a valid catalogue; a null one would fail the assertion below.
    ServiceStub stub(R"({"data":{"workspaces":[]}})");
    ASSERT_TRUE(clientFor(stub, c.token, c.workspace).ListCatalog());
    SeenRequest seen = stub.last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/cli/catalog");
    // Counted, because a second Accept header beside the client's own would not show in a check of
    // the value alone.
    EXPECT_EQ(seen.headerCount("Accept"), 1u);
    EXPECT_EQ(seen.header("Accept"), "application/json");
    // Presence is checked apart from the value: header() also reads as empty for a header that was
    // not sent, so the value alone could not tell an absent header from an empty one.
    EXPECT_EQ(seen.hasHeader("Authorization"), !c.wantAuthorization.empty());
    EXPECT_EQ(seen.header("Authorization"), c.wantAuthorization);
    EXPECT_EQ(seen.hasHeader("X-Workspace-Id"), !c.wantWorkspace.empty());
    EXPECT_EQ(seen.header("X-Workspace-Id"), c.wantWorkspace);
    EXPECT_FALSE(seen.hasHeader("Content-Type"));
    EXPECT_EQ(seen.body, "");
  }
}

// Names match without regard to case: "accept" keeps its spelling and its place but takes the new
// value. "X-Other" is left alone, and the workspace header, which was missing, goes to the end.
// Comparing the whole vector also fixes the order and rules out duplicates. Nothing is sent, so no
// server needs to listen on that address.
TEST(AuthHeaders, ReplaceEarlierValues) {
  api::Client client = api::NewClient("http://127.0.0.1:1", "new");
  client.WorkspaceID = "ws";
  api::HttpRequest request;
  request.headers = {{"Authorization", "Bearer old"}, {"accept", "text/html"}, {"X-Other", "1"}};
  client.applyAuthHeaders(request);
  std::vector<std::pair<std::string, std::string>> want = {
      {"Authorization", "Bearer new"}, {"accept", "application/json"}, {"X-Other", "1"}, {"X-Workspace-Id", "ws"}};
  EXPECT_EQ(request.headers, want);
}

TEST(PostJSON, SendsContentTypeAlsoWithoutBody) {
  ServiceStub stub(R"({"message":"bye"})");
  ASSERT_TRUE(clientFor(stub, "tok", "ws_1").Logout());
  SeenRequest seen = stub.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/cli/auth/logout");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // The empty body is announced with a length of 0 rather than leaving the length out.
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("X-Workspace-Id"), "ws_1");
  // An Expect header would have the client wait for an interim answer before it sends the body.
  EXPECT_FALSE(seen.hasHeader("Expect"));
  EXPECT_EQ(seen.body, "");
}

TEST(Login, SendsExactlyEmailAndPassword) {
  // The numeric "id" and the "expires" key are not checked below; they are here because fields the
  // client does not use must not make the parsing fail.
  ServiceStub stub(
      R"({"status":200,"data":{"token":"tk_9","user":{"name":"Dev","email":"dev@example.com","id":7},"expires":"x"}})");
  api::Client client = api::NewClient(stub.baseURL(), "");
  // The password holds a quote, a blank, a non-ASCII letter and a backslash, the characters that a
  // careless JSON encoder gets wrong.
  auto login = client.Login("dev@example.com", "pa\"ss wörd\\");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(login->Token, "tk_9");
  EXPECT_EQ(login->User.Name, "Dev");
  EXPECT_EQ(login->User.Email, "dev@example.com");

  SeenRequest seen = stub.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/cli/auth/login");
  EXPECT_EQ(seen.body, R"({"email":"dev@example.com","password":"pa\"ss wörd\\"})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  // The client was made with an empty token and no workspace, so a login must not carry either
  // header.
  EXPECT_FALSE(seen.hasHeader("Authorization"));
  EXPECT_FALSE(seen.hasHeader("X-Workspace-Id"));
}

// The byte 0xFF occurs nowhere in valid UTF-8. Unlike a bad byte in an answer, which is replaced
// (see InvalidTextReadsAsReplacementCharacters), one in a request is an error, as a changed
// password would be a different password. The empty list of requests shows that nothing was sent.
TEST(Login, RefusesTextThatIsNotUTF8BeforeSending) {
  ServiceStub stub;
  auto login = api::NewClient(stub.baseURL(), "").Login("dev@example.com", "\xff");
  EXPECT_EQ(errorText(login), "invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_TRUE(stub.seen().empty());
}

// The base and a path that begins with a slash are simply joined, with no attempt to merge the two
// slashes. One GET and one POST are made, so that both kinds of request are covered.
TEST(Get, BaseURLWithSlashGivesDoubleSlash) {
  ServiceStub stub(R"({"data":[]})");
  api::Client client = api::NewClient(stub.baseURL() + "/", "t");
  ASSERT_TRUE(client.ListWorkspaces());
  ASSERT_TRUE(client.Logout());
  auto seen = stub.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "//cli/workspaces");
  EXPECT_EQ(seen[1].target, "//cli/auth/logout");
}

// Data and Errors hold the answer's own text, not a value written out again: the zero in 2.50 and
// the blanks inside the object survive, while the blanks around it are dropped. "errors" may be
// any JSON value, here a number. Status is the one in the body.
TEST(Get, KeepsRawDataAndErrors) {
  ServiceStub stub(R"({"data": {"a": [1, 2.50]} , "errors": 42, "message":"fine","status":201})");
  auto response = clientFor(stub).get("/cli/anything");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->Data, R"({"a": [1, 2.50]})");
  EXPECT_EQ(response->Errors, "42");
  EXPECT_EQ(response->Message, "fine");
  EXPECT_EQ(response->Status, 201);
}

// The outermost value must be an object, but none of its keys is required. A null "data" gives the
// text "null" and a missing one gives empty text, and the endpoints rely on that difference. When
// "data" occurs twice, the later one counts. A null status or message is accepted, but a wrong
// type is an error that names the key.
TEST(Envelope, Shapes) {
  struct Case {
    std::string body;
    std::string wantError;  // empty: success
    std::string wantData;
  };
  const std::vector<Case> cases = {
      {R"({"data":null})", "", "null"},
      {R"({"message":"x"})", "", ""},
      {R"({"data":1,"data":{"b":true}})", "", R"({"b":true})"},
      {R"({"status":null,"message":null,"data":"t"})", "", R"("t")"},
      {"", "unexpected end of JSON input", ""},
      {" \n", "unexpected end of JSON input", ""},
      {"null", "expected an object, got null", ""},
      {"[1,2]", "expected an object, got an array", ""},
      {R"({"status":"ok"})", R"("status": expected an integer, got a string)", ""},
      {R"({"status":1.5})", R"("status": expected an integer, got a number)", ""},
      {R"({"message":5})", R"("message": expected a string, got a number)", ""},
      {R"({"data":1)",
       "invalid JSON at line 1, column 10: syntax error while parsing object - unexpected end of input; expected '}'",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto envelope = api::parseEnvelope(c.body);
    if (c.wantError.empty()) {
      ASSERT_TRUE(envelope) << envelope.error().text();
      EXPECT_EQ(envelope->Data, c.wantData);
    } else {
      EXPECT_EQ(errorText(envelope), c.wantError);
    }
  }
}

// None of these statuses counts as a failure by itself, so the body goes to the parser whatever
// its content type. An empty 204 or a sign-in page therefore ends as a parse error and not as an
// empty result.
TEST(Get, AnswersThatAreNotEnvelopes) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string contentType;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no content", 204, "", "application/json", "failed to parse response: unexpected end of JSON input"},
      {"not modified", 304, "", "application/json", "failed to parse response: unexpected end of JSON input"},
      {"proxy page", 200, "<html><body>Sign in to the Wi-Fi</body></html>", "text/html",
       "failed to parse response: invalid JSON at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {"array", 200, "[]", "application/json", "failed to parse response: expected an object, got an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceStub stub;
    stub.answer(c.status, c.body, c.contentType);
    EXPECT_EQ(errorText(clientFor(stub).ListCatalog()), c.want);
  }
}

// Only the status of the HTTP answer decides about success. A 500 or a list of errors inside the
// body of a good answer changes nothing, and the data is still used.
TEST(Get, EnvelopeStatusIsNotExamined) {
  ServiceStub stub(R"({"status":500,"message":"boom","errors":{"x":["y"]},"data":{"id":"w1","name":"Team"}})");
  auto current = clientFor(stub).GetCurrentWorkspace();
  ASSERT_TRUE(current) << current.error().text();
  // Two levels: the result says that the call worked, the optional inside it whether there is a
  // current workspace.
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->ID, "w1");
  EXPECT_EQ((*current)->Name, "Team");
}

// What each endpoint makes of "data": null and of a missing "data".
TEST(Endpoints, NullAndMissingData) {
  using Call = std::function<std::string(const api::Client&)>;
  struct Case {
    std::string name;
    Call call;  // "empty" for an empty result, else the error text
    std::string whenNull;
    std::string whenMissing;
  };
  // Each result type is empty in its own way, so the case works out `empty` itself. It does so
  // before this is called, even when the call has failed, which is why the conditions start with
  // `r &&`: the value must not be read from a failed result.
  auto outcome = [](const auto& result, bool empty) -> std::string {
    if (!result) return result.error().text();
    return empty ? "empty" : "not empty";
  };
  const std::vector<Case> cases = {
      {"login",
       [&](const api::Client& c) {
         auto r = c.Login("a@b.c", "p");
         return outcome(r, r && r->Token.empty() && r->User.Email.empty());
       },
       "empty", "failed to parse login response: unexpected end of JSON input"},
      {"workspaces",
       [&](const api::Client& c) {
         auto r = c.ListWorkspaces();
         return outcome(r, r && r->empty());
       },
       "empty", "failed to parse workspaces: unexpected end of JSON input"},
      {"current workspace",
       [&](const api::Client& c) {
         // Having no current workspace is a normal state, so here missing data is an empty result
         // too; for the other endpoints in the table it is an error.
         auto r = c.GetCurrentWorkspace();
         return outcome(r, r && !r->has_value());
       },
       "empty", "empty"},
      {"catalog",
       [&](const api::Client& c) {
         auto r = c.ListCatalog();
         return outcome(r, r && r->Workspaces.empty());
       },
       // The project link is pruned against the catalogue: without a list
       // it is no catalogue at all.
       "failed to parse catalog: expected an object with a list of workspaces, got null",
       "failed to parse catalog: unexpected end of JSON input"},
      {"site info",
       [&](const api::Client& c) {
         auto r = c.GetSiteInfo("s1");
         return outcome(r, r && r->ID.empty() && !r->GitMerge && !r->ActiveDeployment);
       },
       "empty", "failed to parse site info: unexpected end of JSON input"},
      {"toggle git merge",
       [&](const api::Client& c) {
         // Null data reads as git merge being off. The parse errors of this endpoint carry no
         // "failed to parse ..." in front, unlike the others in the table.
         auto r = c.ToggleGitMerge("s1");
         return outcome(r, r && !*r);
       },
       "empty", "unexpected end of JSON input"},
      {"deployment status",
       [&](const api::Client& c) {
         auto r = c.GetDeploymentStatus("s1", "d1");
         return outcome(r, r && r->ID.empty() && r->Output.empty());
       },
       "empty", "failed to parse status: unexpected end of JSON input"},
      {"deployments",
       [&](const api::Client& c) {
         auto r = c.ListDeployments("s1", 5);
         return outcome(r, r && r->SiteID.empty() && r->Deployments.empty());
       },
       "empty", "failed to parse deployments: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two bodies differ in whether the "data" key is there at all; both are otherwise good
    // envelopes.
    ServiceStub withNull(R"({"data":null,"message":"ok"})");
    EXPECT_EQ(c.call(clientFor(withNull)), c.whenNull);
    ServiceStub withoutData(R"({"message":"ok","status":200})");
    EXPECT_EQ(c.call(clientFor(withoutData)), c.whenMissing);
  }
}

// One value of the wrong type fails the call, however deep it sits, and the error gives the path
// to it. In the second case the first workspace is null, which is accepted and still counts as
// index 0, so the bad address is reported under workspaces[1]. Numbers and texts are not converted
// into each other or into true and false.
TEST(Endpoints, WrongJSONTypesFailTheWholeAnswer) {
  using Call = std::function<std::string(const api::Client&)>;
  struct Case {
    std::string data;
    Call call;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"workspaces":[{"id":"w","sites":[{"id":"s","git_merge":"yes"}]}]})",
       [](const api::Client& c) { return errorText(c.ListCatalog()); },
       R"(failed to parse catalog: "workspaces[0].sites[0].git_merge": expected true or false, got a string)"},
      {R"({"workspaces":[null,{"sites":[{"server":{"ip":1}}]}]})",
       [](const api::Client& c) { return errorText(c.ListCatalog()); },
       R"(failed to parse catalog: "workspaces[1].sites[0].server.ip": expected a string, got a number)"},
      {R"({"id":42})", [](const api::Client& c) { return errorText(c.GetSiteInfo("s")); },
       R"(failed to parse site info: "id": expected a string, got a number)"},
      {R"({"active_deployment":"x"})", [](const api::Client& c) { return errorText(c.GetSiteInfo("s")); },
       R"(failed to parse site info: "active_deployment": expected an object, got a string)"},
      {R"({"id":"w"})", [](const api::Client& c) { return errorText(c.ListWorkspaces()); },
       "failed to parse workspaces: expected an array, got an object"},
      {R"([{"id":"w","is_personal":"true"}])", [](const api::Client& c) { return errorText(c.ListWorkspaces()); },
       R"(failed to parse workspaces: "[0].is_personal": expected true or false, got a string)"},
      {"[]", [](const api::Client& c) { return errorText(c.GetCurrentWorkspace()); },
       "failed to parse current workspace: expected an object, got an array"},
      {R"({"user":{"name":["a"]}})", [](const api::Client& c) { return errorText(c.Login("a", "b")); },
       R"(failed to parse login response: "user.name": expected a string, got an array)"},
      {R"({"deployments":{}})", [](const api::Client& c) { return errorText(c.ListDeployments("s", 1)); },
       R"(failed to parse deployments: "deployments": expected an array, got an object)"},
      {R"({"output":true})", [](const api::Client& c) { return errorText(c.GetDeploymentStatus("s", "d")); },
       R"(failed to parse status: "output": expected a string, got true)"},
      {R"({"git_merge":1})", [](const api::Client& c) { return errorText(c.ToggleGitMerge("s")); },
       R"("git_merge": expected true or false, got a number)"},
      {R"("on")", [](const api::Client& c) { return errorText(c.ToggleGitMerge("s")); },
       "expected an object, got a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // The cases give only the data; the envelope is put around it here.
    ServiceStub stub(R"({"data":)" + c.data + "}");
    EXPECT_EQ(c.call(clientFor(stub)), c.want);
  }
}

// The first workspace fills the fields, the second leaves most of them null or out. Null reads as
// the default: empty text, false, or an empty list. "total" and the nested "unknown" object are
// passed over without an error.
TEST(Endpoints, CatalogRecordsIgnoreUnknownKeysAndNulls) {
  ServiceStub stub(R"({"data":{"total":2,"workspaces":[
    {"id":"w1","name":"Personal","slug":"me","type":"personal","is_personal":true,"current_user_role":"owner",
     "sites":[{"id":"s1","domain":"a.example","app_type":"php","setup_type":"upload","repo_status":"ready",
               "deploy_branch":"main","git_merge":true,"workspace_id":"w1","workspace_name":"Personal",
               "server":{"id":"srv1","name":"Box","ip":"10.0.0.1","region":"eu"},"unknown":{"deep":[1]}}]},
    {"id":"w2","name":null,"slug":"team","is_personal":null,"sites":null}]}})");
  auto catalog = clientFor(stub).ListCatalog();
  ASSERT_TRUE(catalog) << catalog.error().text();
  // Asserted rather than expected, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(catalog->Workspaces.size(), 2u);
  const api::CatalogWorkspace& personal = catalog->Workspaces[0];
  EXPECT_EQ(personal.ID, "w1");
  EXPECT_EQ(personal.Name, "Personal");
  EXPECT_EQ(personal.Slug, "me");
  EXPECT_EQ(personal.Type, "personal");
  EXPECT_TRUE(personal.IsPersonal);
  EXPECT_EQ(personal.CurrentUserRole, "owner");
  ASSERT_EQ(personal.Sites.size(), 1u);
  const api::Site& site = personal.Sites[0];
  EXPECT_EQ(site.ID, "s1");
  EXPECT_EQ(site.Domain, "a.example");
  EXPECT_EQ(site.AppType, "php");
  EXPECT_EQ(site.SetupType, "upload");
  EXPECT_EQ(site.RepoStatus, "ready");
  EXPECT_EQ(site.DeployBranch, "main");
  EXPECT_TRUE(site.GitMerge);
  EXPECT_EQ(site.WorkspaceID, "w1");
  EXPECT_EQ(site.WorkspaceName, "Personal");
  EXPECT_EQ(site.Server.ID, "srv1");
  EXPECT_EQ(site.Server.Name, "Box");
  EXPECT_EQ(site.Server.IP, "10.0.0.1");
  const api::CatalogWorkspace& team = catalog->Workspaces[1];
  EXPECT_EQ(team.ID, "w2");
  EXPECT_EQ(team.Name, "");
  EXPECT_EQ(team.Slug, "team");
  EXPECT_FALSE(team.IsPersonal);
  EXPECT_TRUE(team.Sites.empty());
}

// One stub and one client serve three calls in a row. Each call gets the answer that was set last,
// so answer() has to come before the call it belongs to.
TEST(Endpoints, WorkspacesDeploymentsAndStatus) {
  ServiceStub stub;
  api::Client client = clientFor(stub);

  stub.answer(
      200,
      R"({"data":[{"id":"w1","name":"Team","slug":"team","type":"team","is_personal":false,"current_user_role":"admin"},null]})");
  auto workspaces = client.ListWorkspaces();
  ASSERT_TRUE(workspaces) << workspaces.error().text();
  ASSERT_EQ(workspaces->size(), 2u);
  EXPECT_EQ((*workspaces)[0].CurrentUserRole, "admin");
  EXPECT_EQ((*workspaces)[0].Type, "team");
  // A null entry in the list is kept as a workspace with empty fields and not dropped, so the
  // result has as many entries as the answer.
  EXPECT_EQ((*workspaces)[1].ID, "");

  stub.answer(
      200,
      R"({"data":{"site_id":"s1","domain":"a.example","deployments":[{"id":"d1","status":"finished","type":"upload","initiated_by":"cli","started_at":"t1","finished_at":"t2","created_at":"t0"}]}})");
  auto deployments = client.ListDeployments("s1", 16);
  ASSERT_TRUE(deployments) << deployments.error().text();
  EXPECT_EQ(deployments->SiteID, "s1");
  EXPECT_EQ(deployments->Domain, "a.example");
  ASSERT_EQ(deployments->Deployments.size(), 1u);
  const api::DeploymentListItem& item = deployments->Deployments[0];
  EXPECT_EQ(item.ID, "d1");
  EXPECT_EQ(item.Status, "finished");
  EXPECT_EQ(item.Type, "upload");
  EXPECT_EQ(item.InitiatedBy, "cli");
  EXPECT_EQ(item.StartedAt, "t1");
  EXPECT_EQ(item.FinishedAt, "t2");
  EXPECT_EQ(item.CreatedAt, "t0");

  stub.answer(
      200,
      R"({"data":{"id":"d1","status":"running","type":"upload","started_at":"t1","finished_at":null,"output":"line 1\nline 2"}})");
  auto status = client.GetDeploymentStatus("s1", "d1");
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->Status, "running");
  EXPECT_EQ(status->Type, "upload");
  EXPECT_EQ(status->StartedAt, "t1");
  // A deployment that is still running has a null finish time, which reads as empty text.
  EXPECT_EQ(status->FinishedAt, "");
  // In the answer the line break is a JSON escape; here it is a real one.
  EXPECT_EQ(status->Output, "line 1\nline 2");
}

// The three bodies differ only in "active_deployment". Null and missing mean the same, no
// deployment under way, and leave the optional empty.
TEST(Endpoints, SiteInfoActiveDeployment) {
  struct Case {
    std::string data;
    bool wantActive;
  };
  const std::vector<Case> cases = {
      {R"({"id":"s1","domain":"a.example","setup_type":"upload","deploy_branch":"main","git_merge":true,"active_deployment":{"id":"d9","status":"running","started_at":"t","initiated_by":"dev"}})",
       true},
      {R"({"id":"s1","domain":"a.example","setup_type":"upload","deploy_branch":"main","git_merge":true,"active_deployment":null})",
       false},
      {R"({"id":"s1","domain":"a.example","setup_type":"upload","deploy_branch":"main","git_merge":true})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ServiceStub stub(R"({"data":)" + c.data + "}");
    auto info = clientFor(stub).GetSiteInfo("s1");
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->ID, "s1");
    EXPECT_EQ(info->Domain, "a.example");
    EXPECT_EQ(info->SetupType, "upload");
    EXPECT_EQ(info->DeployBranch, "main");
    EXPECT_TRUE(info->GitMerge);
    // This must stop the test on a mismatch, as the checks below read through the optional.
    ASSERT_EQ(info->ActiveDeployment.has_value(), c.wantActive);
    if (c.wantActive) {
      EXPECT_EQ(info->ActiveDeployment->ID, "d9");
      EXPECT_EQ(info->ActiveDeployment->Status, "running");
      EXPECT_EQ(info->ActiveDeployment->StartedAt, "t");
      EXPECT_EQ(info->ActiveDeployment->InitiatedBy, "dev");
    }
  }
}

// The state returned is the one in the answer, so the caller learns what the service now has.
TEST(Endpoints, ToggleGitMergeReturnsTheNewState) {
  ServiceStub stub(R"({"data":{"git_merge":true,"site_id":"s1"}})");
  auto state = clientFor(stub).ToggleGitMerge("s1");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_TRUE(*state);
  EXPECT_EQ(stub.last().method, "POST");
  EXPECT_EQ(stub.last().header("Content-Type"), "application/json");

  // When the answer does not say, the state reads as false and the call still succeeds.
  stub.answer(200, R"({"data":{"site_id":"s1"}})");
  state = clientFor(stub).ToggleGitMerge("s1");
  ASSERT_TRUE(state);
  EXPECT_FALSE(*state);
}

// Whatever an identifier holds, it must stay one segment of the path. Letters, digits and "-",
// ".", "_", "~" go out as they are, other bytes as percent escapes, so "é" becomes its two UTF-8
// bytes, %C3%A9. A segment ".." has its dots escaped as well, since URL handling would otherwise
// take it as a step up; in "..%2Fd" the escaped slash already makes it an ordinary segment. A "?"
// in an identifier cannot start a query, so the real limit stays the only one.
TEST(Endpoints, IdentifiersAreOnePathSegment) {
  using Call = std::function<void(const api::Client&)>;
  struct Case {
    std::string name;
    Call call;
    std::string wantMethod;
    std::string wantTarget;
  };
  const std::vector<Case> cases = {
      {"ordinary", [](const api::Client& c) { (void)c.GetSiteInfo("site_01-a.b~c"); }, "GET",
       "/cli/sites/site_01-a.b~c/info"},
      {"slash and query", [](const api::Client& c) { (void)c.GetSiteInfo("a/b?c"); }, "GET",
       "/cli/sites/a%2Fb%3Fc/info"},
      {"blank, hash, percent", [](const api::Client& c) { (void)c.GetSiteInfo("x y#z%"); }, "GET",
       "/cli/sites/x%20y%23z%25/info"},
      {"non-ASCII", [](const api::Client& c) { (void)c.GetSiteInfo("é"); }, "GET", "/cli/sites/%C3%A9/info"},
      {"dot segment", [](const api::Client& c) { (void)c.GetSiteInfo(".."); }, "GET", "/cli/sites/%2E%2E/info"},
      {"both ids", [](const api::Client& c) { (void)c.GetDeploymentStatus("s 1", "../d"); }, "GET",
       "/cli/sites/s%201/deployments/..%2Fd/status"},
      {"limit", [](const api::Client& c) { (void)c.ListDeployments("s1", 16); }, "GET",
       "/cli/sites/s1/deployments?limit=16"},
      {"query in id", [](const api::Client& c) { (void)c.ListDeployments("s1?limit=1000&x=", 5); }, "GET",
       "/cli/sites/s1%3Flimit%3D1000%26x%3D/deployments?limit=5"},
      {"toggle", [](const api::Client& c) { (void)c.ToggleGitMerge("a/b"); }, "POST",
       "/cli/sites/a%2Fb/toggle-git-merge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceStub stub;
    // The calls throw their result away: the stub's reply need not suit the endpoint, as only the
    // request is checked.
    c.call(clientFor(stub));
    EXPECT_EQ(stub.last().method, c.wantMethod);
    EXPECT_EQ(stub.last().target, c.wantTarget);
  }
}

TEST(Endpoints, FailedStatusesBecomeAPIErrors) {
  ServiceStub stub;
  // An empty message gives way to a standard sentence. The fields are listed with email before
  // name, although they were sent the other way round; a field may hold a list or a single text,
  // and the blank entry " " is left out.
  stub.answer(422, R"({"message":"","errors":{"name":["is required"," "],"email":"is invalid"}})");
  auto catalog = clientFor(stub).ListCatalog();
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().text(), "The given data was invalid.\n  • email: is invalid\n  • name: is required");
  // The status stays available behind the text, so a caller can act on it without comparing words.
  const api::APIError* apiError = api::AsAPIError(catalog.error());
  ASSERT_NE(apiError, nullptr);
  EXPECT_EQ(apiError->StatusCode, 422);

  // For a 401 the service's own message is not shown; the user is told what to do instead.
  stub.answer(401, R"({"message":"token expired"})");
  auto workspaces = clientFor(stub).ListWorkspaces();
  EXPECT_EQ(errorText(workspaces), "Authentication failed. Please run: tovrel login");

  // With a message and no field errors, the text is the service's message alone. The code beside
  // it is kept for the program to use.
  stub.answer(404, R"({"message":"Site not found","message_code":"site_missing"})");
  auto info = clientFor(stub).GetSiteInfo("s1");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "Site not found");
  ASSERT_NE(api::AsAPIError(info.error()), nullptr);
  EXPECT_EQ(api::AsAPIError(info.error())->MessageCode, "site_missing");
}

TEST(Transport, RedirectsAreFollowed) {
  ServiceStub stub;
  // Only the first path redirects and the catalogue comes from any other, so the call can succeed
  // only by following the redirect.
  stub.setReply([](const SeenRequest& req, testing::LoopbackResponse& res) {
    if (req.path == "/cli/catalog") {
      res.status = 302;
      res.setHeader("Location", "/v2/catalog");
      return;
    }
    res.setContent(R"({"data":{"workspaces":[{"id":"w1"}]}})", "application/json");
  });
  auto catalog = clientFor(stub, "tok").ListCatalog();
  ASSERT_TRUE(catalog) << catalog.error().text();
  ASSERT_EQ(catalog->Workspaces.size(), 1u);
  auto seen = stub.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/v2/catalog");
  // The token goes along to the new location. That location is given as a bare path, so it is on
  // the same host.
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok");
}

TEST(Transport, ConnectionRefused) {
  int port = 0;
  {
    // The stub lives only long enough to obtain a port number. When the block ends its server is
    // gone, and a connection to that port is refused.
    ServiceStub stub;
    port = std::stoi(stub.baseURL().substr(stub.baseURL().rfind(':') + 1));
  }
  api::Client client = api::NewClient("http://127.0.0.1:" + std::to_string(port), "t");
  std::string want =
      "request failed: Failed to connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused";
  // A GET and a POST must report the failure in the same words.
  EXPECT_EQ(errorText(client.ListCatalog()), want);
  EXPECT_EQ(errorText(client.Logout()), want);
}

// These addresses are turned down before any exchange starts, so the text lacks the "request
// failed: " of the other transport errors. The URL quoted is the full one, with the endpoint's
// path already joined to the base. The last one is a well-formed URL, but a base address must not
// lead the client to local files.
TEST(Transport, MalformedBaseURLIsReturnedUnwrapped) {
  struct Case {
    std::string baseURL;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"::not a url", R"(invalid URL "::not a url/cli/catalog": Bad scheme)"},
      {"http://127.0.0.1:99999",
       R"(invalid URL "http://127.0.0.1:99999/cli/catalog": Port number was not a decimal number between 0 and 65535)"},
      {"file:///etc", R"(unsupported protocol scheme "file" in URL "file:///etc/cli/catalog")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseURL);
    EXPECT_EQ(errorText(api::NewClient(c.baseURL, "t").ListCatalog()), c.want);
  }
}

TEST(Transport, TimeLimitCutsTheExchangeOff) {
  ServiceStub stub;
  stub.setReply([](const SeenRequest&, testing::LoopbackResponse& res) {
    // The service answers after 1500 ms and the client gives up after 200 ms. An elapsed time
    // below 1400 ms shows that the client did not wait for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.setContent(R"({"data":null})", "application/json");
  });
  api::Client client = clientFor(stub);
  client.HTTPClient.timeout = std::chrono::milliseconds(200);
  auto started = std::chrono::steady_clock::now();
  std::string text = errorText(client.ListCatalog());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  // Only the start is compared, because the time that was measured follows it and differs from run
  // to run.
  EXPECT_TRUE(text.starts_with("request failed: Operation timed out after ")) << text;
}

// A service that takes the request and then sends nothing is given up on
// once nothing has moved for the stall limit, long before the overall limit.
TEST(Transport, AStalledExchangeEndsWithAClearError) {
  testing::SilentListener silent;
  api::Client client = api::NewClient(silent.baseURL(), "t");
  // Only the stall limit is shortened. The overall limit keeps its default of 20000 seconds, so an
  // end within 30 seconds can come only from the stall limit.
  client.HTTPClient.stallTimeout = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(errorText(client.ListCatalog()),
            "request failed: connection stalled: no data sent or received for 1 second");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// An answer is taken in up to 64 MiB; past that the exchange fails, whether
// the length was announced or the body just keeps coming.
TEST(Transport, AnswersOverTheSizeLimitFail) {
  constexpr std::size_t kLimit = 64u << 20;
  const std::string prefix = R"({"data":null,"message":")";
  // The filler is sized so that prefix, filler and the closing quote and brace (the 2 subtracted)
  // come to exactly 67108864 bytes.
  const std::string atLimit = prefix + std::string(kLimit - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(atLimit.size(), kLimit);
  struct Case {
    const char* name;
    ServiceStub::Reply reply;
    std::string want;
  };
  // The blank added in the second case leaves the JSON valid, so nothing but its size can make it
  // fail. The replies refer to atLimit without copying it, so it has to outlive the stubs.
  const std::vector<Case> cases = {
      {"exactly the limit",
       [&](const SeenRequest&, testing::LoopbackResponse& res) { res.setContent(atLimit, "application/json"); },
       "(no error)"},
      {"announced length over the limit",
       [&](const SeenRequest&, testing::LoopbackResponse& res) { res.setContent(atLimit + " ", "application/json"); },
       "request failed: response too large"},
      {"chunked body over the limit",
       [&](const SeenRequest&, testing::LoopbackResponse& res) {
         res.setChunkedContent("application/json", [&](std::size_t offset) {
           // Pieces of 1 MiB are sent from offset 0 on. At an offset of exactly 64 MiB the test is
           // still false, so a 65th piece goes out and takes the body over the limit.
           if (offset > kLimit) return std::string_view();
           return std::string_view(atLimit).substr(0, 1 << 20);
         });
       },
       "request failed: response too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceStub stub;
    stub.setReply(c.reply);
    // With null data this endpoint succeeds, so the answer of exactly the limit gives "(no
    // error)".
    EXPECT_EQ(errorText(clientFor(stub).GetCurrentWorkspace()), c.want);
  }
}

// One string that is not valid text (a byte that is not UTF-8, half of an
// escaped surrogate pair) reads as U+FFFD; the rest of the answer is intact.
TEST(Endpoints, InvalidTextReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  ServiceStub stub;
  // One function answers all three calls by their path; what is not the catalogue or the
  // deployment status gets a 422, so the text of an error answer is covered too.
  stub.setReply([](const SeenRequest& req, testing::LoopbackResponse& res) {
    if (req.path == "/cli/catalog") {
      res.setContent(
          "{\"data\":{\"workspaces\":[{\"id\":\"w\",\"name\":\"Acme\xFF\",\"sites\":["
          "{\"id\":\"s1\",\"domain\":\"shop\xC3(.test\"},{\"id\":\"s2\",\"domain\":\"blog.test\"}]}]}}",
          "application/json");
    } else if (req.path == "/cli/sites/s1/deployments/d1/status") {
      // These are raw strings, so the client receives the escapes as written. In order: a high
      // half alone, a complete pair, a low half alone, two high halves, and an escaped backslash
      // followed by "ud800", which is plain text and must stay so.
      res.setContent(R"({"data":{"id":"d1","status":"running","output":"cut \ud83d|pair \ud83d\ude00|)"
                     R"(low \udc00|two \ud800\ud800|escaped \\ud800"}})",
                     "application/json");
    } else {
      res.status = 422;
      res.setContent("{\"message\":\"Upload rejected \xFE\"}", "application/json");
    }
  });
  api::Client client = clientFor(stub);

  auto catalog = client.ListCatalog();
  ASSERT_TRUE(catalog) << catalog.error().text();
  ASSERT_EQ(catalog->Workspaces.size(), 1u);
  EXPECT_EQ(catalog->Workspaces[0].Name, "Acme" + fffd);
  ASSERT_EQ(catalog->Workspaces[0].Sites.size(), 2u);
  // The byte C3 announces a two-byte character, but "(" cannot be its second byte. Only C3 is
  // replaced; the bracket is kept.
  EXPECT_EQ(catalog->Workspaces[0].Sites[0].Domain, "shop" + fffd + "(.test");
  EXPECT_EQ(catalog->Workspaces[0].Sites[1].Domain, "blog.test");

  auto status = client.GetDeploymentStatus("s1", "d1");
  ASSERT_TRUE(status) << status.error().text();
  // The pair D83D DE00 stands for 10000 + 3D * 400 + 200 = 1F600 in hex, whose UTF-8 form is F0 9F
  // 98 80. Two high halves in a row give two replacement characters, one for each.
  EXPECT_EQ(status->Output,
            "cut " + fffd + "|pair \xF0\x9F\x98\x80|low " + fffd + "|two " + fffd + fffd + "|escaped \\ud800");

  auto info = client.GetSiteInfo("s1");
  ASSERT_FALSE(info);
  ASSERT_NE(api::AsAPIError(info.error()), nullptr);
  EXPECT_EQ(api::AsAPIError(info.error())->Message, "Upload rejected " + fffd);
}

// A line break inside a value would end the header and let the rest pass as another one, so the
// request is refused and the header named. Trimming the workspace does not help here, as the break
// is in the middle; the token is not trimmed at all, so a line break at its end is enough.
TEST(Transport, HeaderValuesCannotCarryLineBreaks) {
  ServiceStub stub;
  EXPECT_EQ(errorText(clientFor(stub, "tok", "ws_1\r\nX-Evil: yes").ListCatalog()),
            R"(request failed: invalid header field value for "X-Workspace-Id")");
  EXPECT_EQ(errorText(clientFor(stub, "tok\n").ListCatalog()),
            R"(request failed: invalid header field value for "Authorization")");
  // Both calls failed before anything reached the service.
  EXPECT_TRUE(stub.seen().empty());
}

}  // namespace
}  // namespace tovrel
