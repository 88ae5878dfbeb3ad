/*
 * Checks which workspace a request acts in and what the signed-in user may see or change there.
 * Requests carry a token and, optionally, a workspace header; without one the personal workspace
 * "ws-ada" applies. The fixture's SetUp fetches the token after the base class has prepared the
 * server, and the tests then compare status, message_code and data with the seeded world. Two
 * tests also look into the server object, to confirm what a request changed or left alone.
 */
#include "fixture.h"

namespace tovrel::devserver::testing {
namespace {

class ScopingTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token_ = tokenFor();
  }
  // Sent alone, as {token_}, it makes a request without a workspace header; a second value in the
  // braces is the header.
  std::string token_;
};

// Arrays compare element by element, so the order is part of the check, and a field added to a
// workspace would fail it too. The user holds a different role in each: owner, admin and viewer.
TEST_F(ScopingTest, WorkspacesListsThePersonalOneFirstWithRoles) {
  Reply r = get("/cli/workspaces", {token_});
  ASSERT_EQ(r.status, 200) << r.text;
  json expected = json::array({
      {{"id", "ws-ada"},
       {"name", "Ada"},
       {"slug", "ada"},
       {"type", "personal"},
       {"is_personal", true},
       {"current_user_role", "owner"}},
      {{"id", "ws-team"},
       {"name", "Team"},
       {"slug", "team"},
       {"type", "team"},
       {"is_personal", false},
       {"current_user_role", "admin"}},
      {{"id", "ws-look"},
       {"name", "Lookers"},
       {"slug", "look"},
       {"type", "team"},
       {"is_personal", false},
       {"current_user_role", "viewer"}},
  });
  EXPECT_EQ(r.body["data"], expected);
}

// A missing, empty or blank header means the personal workspace, and spaces around an id are
// ignored. Another user's workspace and an unknown one get the same 403, so the reply does not
// reveal which ids exist.
TEST_F(ScopingTest, CurrentWorkspaceFollowsTheHeader) {
  struct Case {
    std::optional<std::string> header;
    int status;
    std::string id;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 200, "ws-ada"}, {"", 200, "ws-ada"},           {"  ", 200, "ws-ada"},
      {"ws-team", 200, "ws-team"},   {" ws-team ", 200, "ws-team"}, {"personal-acc-bob", 403, ""},
      {"ws-unknown", 403, ""},
  };
  for (const auto& c : cases) {
    Reply r = get("/cli/workspaces/current", {token_, c.header});
    EXPECT_EQ(r.status, c.status) << c.header.value_or("(none)") << ": " << r.text;
    if (c.status == 200) {
      EXPECT_EQ(r.body["data"]["id"], c.id);
    } else {
      EXPECT_EQ(r.body["message_code"], "access_denied");
    }
  }
}

// The cases fix the order of the checks. The workspace comes first: "site-team" under
// "personal-acc-bob" is access_denied, not a mismatch. Then the site: one that the user cannot
// reach in any workspace looks just like one that does not exist, both 404. Last comes the owner:
// a reachable site under another of the user's workspaces is 403 site_owner_mismatch.
TEST_F(ScopingTest, SiteRoutesCheckTheSiteAgainstTheScopedWorkspace) {
  struct Case {
    std::string site;
    std::optional<std::string> workspace;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"site-own", std::nullopt, 200, ""},
      {"site-own", "ws-ada", 200, ""},
      {"site-team", "ws-team", 200, ""},
      {"site-team", std::nullopt, 403, "site_owner_mismatch"},
      {"site-own", "ws-team", 403, "site_owner_mismatch"},
      {"site-team", "personal-acc-bob", 403, "access_denied"},
      {"site-bob", std::nullopt, 404, "site_not_found"},
      {"site-missing", std::nullopt, 404, "site_not_found"},
  };
  for (const auto& c : cases) {
    for (const std::string& path :
         {"/cli/sites/" + c.site + "/info", "/cli/sites/" + c.site + "/deployments?limit=3"}) {
      Reply r = get(path, {token_, c.workspace});
      EXPECT_EQ(r.status, c.status) << path << " in " << c.workspace.value_or("(personal)") << ": " << r.text;
      // An empty code marks a success, where there is no message_code to compare.
      if (!c.code.empty()) {
        EXPECT_EQ(r.body["message_code"], c.code) << path;
      }
    }
  }
  Reply mismatch = get("/cli/sites/site-team/info", {token_});
  EXPECT_EQ(mismatch.body["message"],
            "This site belongs to the workspace \"Team\", not to the active workspace \"Ada\".");
}

// The header has no effect here: "ws-unknown", which /cli/workspaces/current answers with 403,
// still gets the full list. Sites are collected across the workspaces in order, so the flat list
// also fixes the order of the sites within each one.
TEST_F(ScopingTest, TheCatalogueSpansAllWorkspacesWhateverTheHeader) {
  for (const std::optional<std::string>& header : {std::optional<std::string>(), std::optional<std::string>("ws-team"),
                                                   std::optional<std::string>("ws-unknown")}) {
    Reply r = get("/cli/catalog", {token_, header});
    ASSERT_EQ(r.status, 200) << r.text;
    const json& workspaces = r.body["data"]["workspaces"];
    ASSERT_EQ(workspaces.size(), 3u);
    std::vector<std::string> ids, sites;
    for (const auto& w : workspaces) {
      ids.push_back(w["id"]);
      for (const auto& s : w["sites"]) sites.push_back(s["id"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ws-ada", "ws-team", "ws-look"}));
    EXPECT_EQ(sites, (std::vector<std::string>{"site-own", "site-team", "site-fresh", "site-look"}));
  }
  Reply r = get("/cli/catalog", {token_});
  EXPECT_EQ(r.body["data"]["workspaces"][1]["current_user_role"], "admin");
  const json& team = r.body["data"]["workspaces"][1]["sites"][0];
  EXPECT_EQ(team, (json{{"id", "site-team"},
                        {"domain", "team.test"},
                        {"app_type", "node"},
                        {"setup_type", "upload"},
                        {"repo_status", ""},
                        {"deploy_branch", "main"},
                        {"git_merge", true},
                        {"workspace_id", "ws-team"},
                        {"workspace_name", "Team"},
                        {"server", {{"id", ""}, {"name", ""}, {"ip", ""}}}}));
}

TEST_F(ScopingTest, SiteInfoHasTheFieldsThePlanReads) {
  Reply r = get("/cli/sites/site-fresh/info", {token_, "ws-team"});
  ASSERT_EQ(r.status, 200) << r.text;
  const json& d = r.body["data"];
  EXPECT_EQ(d["id"], "site-fresh");
  EXPECT_EQ(d["domain"], "fresh.test");
  EXPECT_EQ(d["setup_type"], "");
  EXPECT_EQ(d["deploy_branch"], "");
  EXPECT_EQ(d["git_merge"], false);
  // The key has to be present with the value null; leaving it out would not do.
  EXPECT_TRUE(d.contains("active_deployment"));
  EXPECT_EQ(d["active_deployment"], nullptr);
}

// The request names no target value, so the outcome depends on the state before it: the seed has
// false, the first call gives true, the second false again. The read in between shows that the
// change outlives its own request.
TEST_F(ScopingTest, ToggleGitMergeFlipsAndPersistsTheSetting) {
  Reply on = post("/cli/sites/site-own/toggle-git-merge", {token_});
  ASSERT_EQ(on.status, 200) << on.text;
  EXPECT_EQ(on.body["data"], (json{{"git_merge", true}}));
  EXPECT_EQ(get("/cli/sites/site-own/info", {token_}).body["data"]["git_merge"], true);
  Reply off = post("/cli/sites/site-own/toggle-git-merge", {token_});
  EXPECT_EQ(off.body["data"], (json{{"git_merge", false}}));
  EXPECT_EQ(server().site("site-own")->gitMerge, false);
}

// The successful read comes first, to show that the scope is right and the 403s come from the
// viewer role. The refused upload must not leave a deployment record behind either.
TEST_F(ScopingTest, AViewerMayLookButNotChange) {
  EXPECT_EQ(get("/cli/sites/site-look/info", {token_, "ws-look"}).status, 200);
  Reply toggle = post("/cli/sites/site-look/toggle-git-merge", {token_, "ws-look"});
  EXPECT_EQ(toggle.status, 403);
  EXPECT_EQ(toggle.body["message_code"], "access_denied");
  Reply deploy = upload("site-look", {token_, "ws-look"}, {}, makeZip({{"a.txt", "a"}}));
  EXPECT_EQ(deploy.status, 403);
  EXPECT_TRUE(server().deployments("site-look").empty());
}

TEST_F(ScopingTest, DeploymentStatusAndListOfASite) {
  Reply status = get("/cli/sites/site-own/deployments/dep-old/status", {token_});
  ASSERT_EQ(status.status, 200) << status.text;
  EXPECT_EQ(status.body["data"], (json{{"id", "dep-old"},
                                       {"status", "finished"},
                                       {"type", "git"},
                                       {"started_at", nullptr},
                                       {"finished_at", nullptr},
                                       {"output", "done\n"}}));
  Reply list = get("/cli/sites/site-own/deployments?limit=16", {token_});
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(list.body["data"]["site_id"], "site-own");
  EXPECT_EQ(list.body["data"]["domain"], "own.test");
  EXPECT_EQ(list.body["data"]["deployments"], json::array({{{"id", "dep-old"},
                                                            {"status", "finished"},
                                                            {"type", "git"},
                                                            {"initiated_by", "Ada Lovelace"},
                                                            {"started_at", nullptr},
                                                            {"finished_at", nullptr},
                                                            {"created_at", "2024-01-01T00:00:00.000Z"}}}));

  // "site-team" is asked for in its own workspace, so the site checks pass and the 404 can only
  // come from the deployment, which belongs to "site-own".
  Reply elsewhere = get("/cli/sites/site-team/deployments/dep-old/status", {token_, "ws-team"});
  EXPECT_EQ(elsewhere.status, 404) << "a deployment of another site";
  EXPECT_EQ(elsewhere.body["message_code"], "deployment_not_found");
  EXPECT_EQ(get("/cli/sites/site-own/deployments/dep-none/status", {token_}).status, 404);
}

// 0 and 101 lie just outside the range, and "5x" shows that a leading number is not enough. An
// empty limit is an error, while leaving the parameter out is fine.
TEST_F(ScopingTest, TheDeploymentLimitIsChecked) {
  for (const std::string bad : {"0", "-1", "abc", "101", "", "5x"}) {
    Reply r = get("/cli/sites/site-own/deployments?limit=" + bad, {token_});
    EXPECT_EQ(r.status, 422) << "limit=" << bad;
    EXPECT_EQ(r.body["errors"]["limit"][0], "The limit field must be an integer between 1 and 100.");
  }
  EXPECT_EQ(get("/cli/sites/site-own/deployments", {token_}).status, 200) << "the limit is optional";
}

}  // namespace
}  // namespace tovrel::devserver::testing
