// --json on the commands that show things, run in-process against the local
// service: standard output must hold exactly one JSON document (read back
// with a JSON parser), with data and without, and nothing at all when the
// command fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

using nlohmann::json;

// The two sites differ on purpose: shop is the default and has a deploy_branch but no label, while
// api has a label but no deploy_branch. Answers built from this link therefore show both filled
// and null fields, and api turns up in sites_missing_deploy_branch.
const char* kLink = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "api": {"site_id": "site-api", "domain": "api.beta.test", "label": "API", "workspace_id": "ws-beta"}}})";

// The default world and one more account that has nothing but its personal
// workspace.
std::string seedWithAnEmptyAccount() {
  // The fixture takes its seed as text, so the default seed is parsed, extended and written out
  // again.
  json seed = json::parse(defaultTestSeed());
  // In this nested list a pair that starts with a string becomes a key and its value, so the
  // braces build one account object with a workspace object inside it.
  seed["accounts"].push_back({{"id", "acc-new"},
                              {"name", "New Person"},
                              {"email", "new@tovrel.test"},
                              {"password", "a new password"},
                              {"personal_workspace", {{"id", "ws-new"}, {"name", "New Person"}, {"slug", "new"}}}});
  return seed.dump();
}

class JSONDocuments : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a sign-in or a pushed deployment in
  // one test is not carried into the next. As a member it is constructed before SetUp runs.
  ServiceFixture service{seedWithAnEmptyAccount()};

  void SetUp() override {
    // The environment belongs to the whole test process. AccountCommandsWithoutData sets
    // TOVREL_TOKEN and leaves it set; without this loop a later whoami would report the token
    // source "environment" instead of "profile".
    for (const char* name : {"TOVREL_TOKEN", "TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) {
      tovrel::test::unsetEnv(name);
    }
    // Git then skips the system-wide configuration, so settings of the machine cannot change the
    // repositories built here.
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
  }

  // Runs the command with --json and reads what it printed; the run must
  // succeed, with one document on standard output and colour nowhere.
  json document(std::vector<std::string> words) {
    // The flag goes last, after options the caller passed, as in "whoami --profile work --json".
    words.push_back("--json");
    auto r = service.run(words);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The escape byte starts a terminal colour sequence, so finding none means the output is
    // uncoloured.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // accept() reads to the end of the text, so empty output, a stray line or a second document
    // after the first makes it return false.
    EXPECT_TRUE(json::accept(r.out)) << r.out;
    // parse() throws on malformed text. Returning a null value instead lets the failure recorded
    // above be reported together with the printed output.
    return json::accept(r.out) ? json::parse(r.out) : json();
  }

  void makeRepo() {
    // Ignoring the link file keeps it out of the work tree's changes, so writing it after the
    // commit still gives the uncommitted_changes of 0 that StatusIsThePlan expects.
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    GitRepo(service.project()).init().commitAll("First");
  }
};

TEST_F(JSONDocuments, AccountCommands) {
  service.signIn();
  // This second profile is written by hand instead of through a sign-in, so it can carry a
  // workspace, which the profile made by signIn() does not have.
  writeFile(service.home() / ".tovrel/profiles/work.json", R"({"token": "t", "email": "w@corp.test", "name": "Wanda",
    "workspace_id": "ws-acme", "workspace_name": "Acme", "workspace_slug": "acme"})");
  // An unclosed object is not valid JSON. The listing below is expected to leave this profile out
  // and still succeed.
  writeFile(service.home() / ".tovrel/profiles/damaged.json", "{");

  // Comparing the whole object also catches a key that is added or missing. The order of keys in
  // the text does not matter to the comparison.
  EXPECT_EQ(document({"whoami"}), json::parse(R"({"profile": "default", "name": "Dev Person",
    "email": "dev@tovrel.test", "workspace_id": null, "workspace_name": null, "workspace_slug": null,
    "token_source": "profile"})"));
  EXPECT_EQ(document({"whoami", "--profile", "work"})["workspace_name"], "Acme");

  // The active flag follows --profile for this one run: work is true and default is false,
  // although default is the profile used without the option.
  EXPECT_EQ(document({"profiles", "--profile", "work"}), json::parse(R"({"active_profile": "work", "profiles": [
    {"profile": "default", "name": "Dev Person", "email": "dev@tovrel.test", "workspace_id": null, "active": false},
    {"profile": "work", "name": "Wanda", "email": "w@corp.test", "workspace_id": "ws-acme", "active": true}]})"));

  // The token is in no document.
  const std::string token = json::parse(readFile(service.home() / ".tovrel/profiles/default.json"))["token"];
  // The raw output is searched instead of the parsed document, so a token inside any key or value
  // would be found. An empty token would be found at position 0 and fail as well.
  for (const char* command : {"whoami", "profiles"}) {
    EXPECT_EQ(service.run({command, "--json"}).out.find(token), std::string::npos) << command;
  }
}

TEST_F(JSONDocuments, AccountCommandsWithoutData) {
  EXPECT_EQ(document({"profiles"}), json::parse(R"({"active_profile": "default", "profiles": []})"));

  // Signed in through the environment alone: nothing known about the account.
  auto issued = service.server().issueToken("new@tovrel.test");
  // The token comes back as an optional value, so the test must stop here if none was issued,
  // before it is dereferenced.
  ASSERT_TRUE(issued);
  tovrel::test::setEnv("TOVREL_TOKEN", issued->c_str());
  // The token belongs to a seeded account with a name, yet name and email are null: they are not
  // filled in when there is no stored profile.
  EXPECT_EQ(document({"whoami"}), json::parse(R"({"profile": "default", "name": null, "email": null,
    "workspace_id": null, "workspace_name": null, "workspace_slug": null, "token_source": "environment"})"));
  // A token from the environment creates no profile, so the list stays empty.
  EXPECT_EQ(document({"profiles"}), json::parse(R"({"active_profile": "default", "profiles": []})"));
}

TEST_F(JSONDocuments, WorkspaceCommands) {
  service.signIn();
  json list = document({"workspace", "list"});
  // No workspace is chosen here, so the id is null, yet the personal workspace below is marked
  // active because it is the fallback.
  EXPECT_TRUE(list["active_workspace_id"].is_null());
  // The size is asserted because the following lines index into the array.
  ASSERT_EQ(list["workspaces"].size(), 3u);
  EXPECT_EQ(list["workspaces"][0], json::parse(R"({"id": "ws-personal", "name": "Dev Person", "slug": "dev",
    "type": "personal", "is_personal": true, "role": "owner", "active": true})"));
  EXPECT_EQ(list["workspaces"][1]["id"], "ws-acme");
  EXPECT_EQ(list["workspaces"][1]["active"], false);

  // A selector given for one run moves the active mark from the personal workspace at index 0 to
  // beta at index 2.
  json pinned = document({"workspace", "list", "--workspace", "beta"});
  EXPECT_EQ(pinned["active_workspace_id"], "ws-beta");
  EXPECT_EQ(pinned["workspaces"][2]["active"], true);
  EXPECT_EQ(pinned["workspaces"][0]["active"], false);

  // The selector keeps the word as typed, "acme", while workspace_id holds the id it was resolved
  // to.
  EXPECT_EQ(document({"workspace", "current", "--workspace", "acme"}),
            json::parse(R"({"profile": "default", "selector": "acme", "workspace_id": "ws-acme",
              "resolved": {"id": "ws-acme", "name": "Acme", "slug": "acme", "type": "team", "is_personal": false,
                           "role": "admin"}})"));
  // Without a selector there is nothing to echo, but resolved still names the workspace the
  // commands would work in.
  json unpinned = document({"workspace", "current"});
  EXPECT_TRUE(unpinned["selector"].is_null());
  EXPECT_TRUE(unpinned["workspace_id"].is_null());
  EXPECT_EQ(unpinned["resolved"]["id"], "ws-personal");
}

TEST_F(JSONDocuments, SitesWithAndWithoutData) {
  service.signIn();
  json sites = document({"sites"});
  ASSERT_EQ(sites["sites"].size(), 4u);
  EXPECT_EQ(sites["sites"][0], json::parse(R"({"id": "site-blog", "domain": "blog.example.test", "app_type": "php",
    "setup_type": "upload", "repo_status": null, "deploy_branch": null, "git_merge": false,
    "server": {"id": "srv-1", "name": "web-1", "ip": "203.0.113.10"},
    "workspace": {"id": "ws-personal", "name": "Dev Person", "slug": "dev", "type": "personal",
                  "is_personal": true, "role": "owner"}})"));
  json docs = sites["sites"][2];
  EXPECT_EQ(docs["id"], "site-docs");
  EXPECT_TRUE(docs["setup_type"].is_null());
  EXPECT_TRUE(docs["server"].is_null());
  EXPECT_EQ(docs["workspace"]["id"], "ws-acme");

  // The second argument is the profile name, so this sign-in is reached through --profile new.
  // That account has just its personal workspace and no sites.
  service.signIn("new@tovrel.test", "new", "New Person");
  EXPECT_EQ(document({"sites", "--profile", "new"}), json::parse(R"({"sites": []})"));
}

TEST_F(JSONDocuments, DeploymentsWithAndWithoutData) {
  service.signIn();
  service.writeLink(kLink);
  EXPECT_EQ(document({"deployments"}), json::parse(R"({"site_alias": "shop", "site_id": "site-shop",
    "domain": "shop.acme.test", "deployments": []})"));

  makeRepo();
  // With --no-wait the push returns while the deployment may still be running, which is why the
  // test waits on the server before reading the list.
  auto pushed = service.run({"push", "--yes", "--no-wait"});
  ASSERT_EQ(pushed.exitCode, 0) << pushed.out;
  auto list = service.server().deployments("site-shop");
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(service.server().waitForDeployment(list[0].id, std::chrono::seconds(60)));
  json deployments = document({"deployments"});
  ASSERT_EQ(deployments["deployments"].size(), 1u);
  const json& d = deployments["deployments"][0];
  EXPECT_EQ(d["id"], list[0].id);
  EXPECT_EQ(d["status"], "finished");
  EXPECT_TRUE(d["started_at"].is_string());
  // The finishing time differs from run to run, so it is compared with the server's own record
  // instead of a fixed text.
  EXPECT_EQ(d["finished_at"], service.server().deployment(list[0].id)->finishedAt);
}

TEST_F(JSONDocuments, LinkShowWithAndWithoutData) {
  // No sign-in is made in this test, since showing the link needs none. The empty default in the
  // file is expected as null in the document.
  service.writeLink(R"({"default": "", "sites": {}})");
  EXPECT_EQ(document({"link", "show"}), json::parse(R"({"default": null, "workspace_id": null, "sites": [],
    "current_branch": null, "current_branch_sites": [], "sites_missing_deploy_branch": []})"));

  makeRepo();
  service.writeLink(kLink);
  // This run uses "link list" where the one above used "link show". The sites come out in alias
  // order, api before shop, although the file names shop first.
  EXPECT_EQ(document({"link", "list"}), json::parse(R"({"default": "shop", "workspace_id": null, "sites": [
      {"alias": "api", "label": "API", "site_id": "site-api", "domain": "api.beta.test", "deploy_branch": null,
       "workspace_id": "ws-beta", "workspace_name": null, "default": false},
      {"alias": "shop", "label": null, "site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main",
       "workspace_id": "ws-acme", "workspace_name": null, "default": true}],
    "current_branch": "main", "current_branch_sites": ["shop"], "sites_missing_deploy_branch": ["api"]})"));
}

TEST_F(JSONDocuments, StatusIsThePlan) {
  service.signIn();
  makeRepo();
  service.writeLink(kLink);
  json plan = document({"status"});
  // The commit hash is different on each run, so it is read from the answer, checked for the 40
  // digits of a full SHA-1 and then spliced into the expected plan.
  const std::string commit = plan["commit"];
  EXPECT_EQ(commit.size(), 40u);
  EXPECT_EQ(plan, json::parse(R"({"site_alias": "shop", "site_id": "site-shop", "domain": "shop.acme.test",
    "matched_by_branch": true, "branch": "main", "commit": ")" +
                              commit + R"(", "checked_out_branch": "main", "uncommitted_changes": 0,
    "branch_mismatch": false, "production_risk": false, "mode": "git_merge", "git_merge": true,
    "first_deploy": false, "active_deployment": null, "ready": true, "sites_missing_deploy_branch": ["api"]})"));

  // A site outside any git work tree, never set up, with a deployment under way.
  testing::removeAll(service.projectFile(".git"));
  service.writeLink(R"({"default": "docs", "sites": {"docs": {"site_id": "site-docs", "domain": "docs.acme.test",
    "deploy_branch": "main", "workspace_id": "ws-acme"}}})");
  // The override is given as id, status, start time and initiator, and the same four values are
  // expected back under active_deployment.
  service.server().setActiveDeployment(
      "site-docs", devserver::ActiveDeploymentOverride{"dep-9", "deploying", "2024-05-01T10:00:00Z", "Dev Person"});
  json docs = document({"status", "--site", "docs"});
  EXPECT_TRUE(docs["commit"].is_null());
  EXPECT_TRUE(docs["checked_out_branch"].is_null());
  EXPECT_EQ(docs["mode"], "first_deploy");
  EXPECT_EQ(docs["ready"], false);
  EXPECT_EQ(docs["active_deployment"], json::parse(R"({"id": "dep-9", "status": "deploying",
    "started_at": "2024-05-01T10:00:00Z", "initiated_by": "Dev Person"})"));
}

// A failure under --json: status 1, the reason on standard error, nothing on
// standard output.
TEST_F(JSONDocuments, FailuresPrintNothingOnStandardOutput) {
  struct Case {
    std::vector<std::string> words;
    std::string reason;
  };
  // At this point there is neither a sign-in nor a link. The messages for deployments and status
  // show that the login is checked before the link; "link show" needs no login, so it is the one
  // that reports the missing project.
  const std::vector<Case> notLoggedIn = {
      {{"whoami"}, "You are not logged in. Run: tovrel login\n"},
      {{"workspace", "list"}, "You are not logged in. Run: tovrel login\n"},
      {{"workspace", "current"}, "You are not logged in. Run: tovrel login\n"},
      {{"sites"}, "You are not logged in. Run: tovrel login\n"},
      {{"deployments"}, "You are not logged in. Run: tovrel login\n"},
      {{"status"}, "You are not logged in. Run: tovrel login\n"},
      {{"link", "show"}, "Project not initialized. Run: tovrel init\n"},
  };
  for (const Case& c : notLoggedIn) {
    SCOPED_TRACE(c.words.front());
    auto words = c.words;
    words.push_back("--json");
    auto r = service.run(words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.reason);
  }

  // From here the login and the link are in place, so the failures below come from the unknown
  // alias and the unknown workspace.
  service.signIn();
  service.writeLink(kLink);
  auto unknown = service.run({"deployments", "--site", "nope", "--json"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
  // Just the start is compared, because the list of aliases follows it.
  EXPECT_TRUE(unknown.err.starts_with("Site 'nope' not found in .tovrel.json\nAvailable sites:\n")) << unknown.err;

  auto workspace = service.run({"workspace", "current", "--workspace", "gone", "--json"});
  EXPECT_EQ(workspace.exitCode, 1);
  EXPECT_EQ(workspace.out, "");
  EXPECT_EQ(workspace.err, "workspace not found: gone (run: tovrel workspace list)\n");
}

}  // namespace
}  // namespace tovrel::testing
