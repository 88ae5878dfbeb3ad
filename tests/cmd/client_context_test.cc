// Workspace resolution and the project context loader: which workspace a
// client is scoped to, and what the project commands see when they start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/command.h"
#include "cmd/client.h"
#include "core/format.h"
#include "core/text.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

// The arguments run id, slug, name, whereas the Case table of ActiveWorkspaceLabel below runs id,
// name, slug, so values copied from one to the other need reordering.
api::Workspace ws(std::string id, std::string slug, std::string name, bool personal = false) {
  api::Workspace w;
  w.ID = std::move(id);
  w.Slug = std::move(slug);
  w.Name = std::move(name);
  w.IsPersonal = personal;
  return w;
}

TEST(FindWorkspace, IdBeatsSlugBeatsName) {
  // The order of the list is part of the test. w1 comes first and its name contains "team-b", yet
  // w2 has to win by its slug; d comes before b and has the slug "b", yet the workspace whose id
  // is "b" has to win. A search that tried id, slug and name together on one entry after another
  // would return w1 and d instead.
  const std::vector<api::Workspace> teams = {ws("w1", "x", "Team-B Archive"), ws("w2", "TEAM-B", "Other"),
                                             ws("d", "b", "Delta"), ws("b", "c", "Gamma")};
  struct Case {
    std::vector<api::Workspace> list;
    std::string selector;
    std::optional<std::string> want;  // the id found
  };
  const std::vector<Case> cases = {
      {teams, "team-b", "w2"},      // the slug pass runs before the name pass
      {teams, "arch", "w1"},        // a lower-cased name contains it
      {teams, "ARCHIVE", "w1"},     // so does the lower-cased selector
      {teams, "  w2\t", "w2"},      // the selector is trimmed
      {teams, "W1", std::nullopt},  // identifiers match exactly
      {teams, "b", "b"},            // an identifier beats an earlier slug
      {teams, "nothing", std::nullopt},
      {{}, "anything", std::nullopt},
      {{ws("u", "ÉQUIPE", "Crew")}, "équipe", "u"},  // slugs compare by Unicode case folding
      // An empty selector takes the first empty id, else the first empty
      // slug, else the first workspace (every name contains "").
      {{ws("x", "", "A"), ws("", "s", "B")}, "", ""},
      {{ws("x", "s", "A"), ws("y", "", "B")}, " ", "y"},
      {{ws("x", "s", "A"), ws("y", "t", "B")}, "", "x"},
  };
  for (const Case& c : cases) {
    auto found = findWorkspace(c.list, c.selector);
    // Presence is compared first and fatally because the id check below dereferences c.want on the
    // strength of found alone. It also keeps two outcomes apart: finding a workspace whose id is
    // "" is not the same as finding nothing.
    ASSERT_EQ(found.has_value(), c.want.has_value()) << "selector " << c.selector;
    if (found) {
      EXPECT_EQ(found->ID, *c.want) << "selector " << c.selector;
    }
  }
}

TEST(IsPersonalWorkspaceTarget, KeywordsInAnyCaseWithBlanks) {
  for (const char* yes : {"personal", "PERSONAL", " Personal ", "default", "clear", "reset", "\tReset\n"}) {
    EXPECT_TRUE(isPersonalWorkspaceTarget(yes)) << yes;
  }
  // The whole trimmed text has to equal a keyword: "person" is only the start of one and "resets"
  // runs past one. A blank target does not count as personal here, although resolveWorkspaceID
  // further down turns a missing selector into the empty id.
  for (const char* no : {"", " ", "person", "personal workspace", "dev", "resets"}) {
    EXPECT_FALSE(isPersonalWorkspaceTarget(no)) << no;
  }
}

TEST(ActiveWorkspaceLabel, NameThenSlugThenIdThenPersonal) {
  // Null credentials give an empty label, while credentials that are present with only blank
  // fields give "personal (default)".
  EXPECT_EQ(activeWorkspaceLabel(nullptr), "");
  struct Case {
    std::string id, name, slug, want;
  };
  // Fields are trimmed before they are judged empty. In the second row the name "  " trims to
  // nothing, so the slug " acme " is taken and comes out as "acme"; the id is reached only when
  // name and slug are both blank.
  const std::vector<Case> cases = {
      {"ws-1", " Acme ", "acme", "Acme"}, {"ws-1", "  ", " acme ", "acme"},      {" ws-1 ", "", "", "ws-1"},
      {"", "", "", "personal (default)"}, {" ", " ", " ", "personal (default)"},
  };
  for (const Case& c : cases) {
    config::Credentials creds;
    creds.WorkspaceID = c.id;
    creds.WorkspaceName = c.name;
    creds.WorkspaceSlug = c.slug;
    EXPECT_EQ(activeWorkspaceLabel(&creds), c.want);
  }
}

// Runs in a scratch home and project directory with no selector set.
class Selectors : public ::testing::Test {
 protected:
  testing::ScratchDir home;
  testing::ScratchDir project;
  // Remembers the link once it has been read, in linkRead. A test that rewrites .tovrel.json has
  // to reset it, or the resolver would go on answering from the earlier content.
  Context ctx;
  void SetUp() override {
    tovrel::test::setHome(home.path().string());
    // A workspace variable exported in the shell that starts the tests would outrank the link and
    // profile values being checked.
    for (const char* name : {"TOVREL_WORKSPACE_ID", "TOVREL_WORKSPACE", "TOVREL_PROFILE"}) tovrel::test::unsetEnv(name);
    // The resolver gets no path to the link, so it depends on the working directory. The tests
    // write .tovrel.json into project and need to run from there.
    std::filesystem::current_path(project.path());
  }
  void TearDown() override {
    // The environment belongs to the process and outlives the fixture. Clearing it here rather
    // than in the test bodies also covers a test that a fatal assertion ends early.
    for (const char* name : {"TOVREL_WORKSPACE_ID", "TOVREL_WORKSPACE", "TOVREL_PROFILE"}) tovrel::test::unsetEnv(name);
  }
};

// From the link onward, stronger sources are added while the weaker ones stay in place, so a
// changed answer proves precedence and not mere presence. Blank values are tried in the link, in
// TOVREL_WORKSPACE_ID and in the option, and each time the next weaker source answers.
TEST_F(Selectors, OptionThenEnvironmentThenLinkThenProfile) {
  config::Credentials creds;
  creds.WorkspaceID = " prof-id ";
  creds.WorkspaceSlug = "prof-slug";
  creds.WorkspaceName = "Never Used";

  config::Credentials slugOnly;
  slugOnly.WorkspaceSlug = " prof-slug ";
  slugOnly.WorkspaceName = "Never Used";
  config::Credentials nameOnly;
  nameOnly.WorkspaceName = "Never Used";

  // With neither credentials nor any other source the result is an empty string, not an error.
  EXPECT_EQ(resolveWorkspaceSelector(ctx, nullptr), "");
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &nameOnly), "");  // the name is never a selector
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &slugOnly), "prof-slug");
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "prof-id");

  testing::writeFile(project / ".tovrel.json", R"({"workspace_id": "  ", "default": "", "sites": {}})");
  ctx.linkRead.reset();                                         // the link changed on disk
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "prof-id");  // a blank link value is skipped
  testing::writeFile(project / ".tovrel.json", R"({"workspace_id": " link-ws ", "default": "", "sites": {}})");
  ctx.linkRead.reset();  // the link changed on disk
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "link-ws");
  // The link does not depend on a login: it answers the same with null credentials.
  EXPECT_EQ(resolveWorkspaceSelector(ctx, nullptr), "link-ws");

  tovrel::test::setEnv("TOVREL_WORKSPACE", " env-ws ");
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "env-ws");
  // A lone tab counts as unset, so TOVREL_WORKSPACE still answers. Once the id variable has real
  // content, as "env-id" below, it wins over the other.
  tovrel::test::setEnv("TOVREL_WORKSPACE_ID", "\t");
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "env-ws");
  tovrel::test::setEnv("TOVREL_WORKSPACE_ID", "env-id");
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "env-id");

  // A blank option means that none was given; it does not select the personal workspace.
  ctx.global.workspace = "   ";
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "env-id");
  ctx.global.workspace = " option-ws ";
  EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "option-ws");
}

TEST_F(Selectors, UnreadableLinkIsSkippedSilently) {
  config::Credentials creds;
  creds.WorkspaceSlug = "prof-slug";
  // Three ways to be unusable: broken syntax, a number where a string belongs, and an array where
  // the object belongs. The selector falls through to the profile slug for each of them.
  for (const char* bad : {"{broken", R"({"workspace_id": 7})", "[]"}) {
    testing::writeFile(project / ".tovrel.json", bad);
    ctx.linkRead.reset();  // the link changed on disk
    EXPECT_EQ(resolveWorkspaceSelector(ctx, &creds), "prof-slug") << bad;
    // Resolving must not repair, rewrite or delete a link it could not use.
    EXPECT_EQ(testing::readFile(project / ".tovrel.json"), bad);
  }
}

TEST_F(Selectors, PersonalKeywordOrNoSelectorNeedsNoServiceCall) {
  // A client that cannot reach anything: resolution must not try.
  api::Client unreachable = api::NewClient("http://127.0.0.1:1", "t");
  config::Credentials creds;
  // The empty id stands for the personal workspace. value_or("error") turns a failure into text
  // that cannot equal "", so an attempted request to the dead address would fail the check.
  EXPECT_EQ(resolveWorkspaceID(ctx, &creds, unreachable).value_or("error"), "");
  ctx.global.workspace = " PERSONAL ";
  EXPECT_EQ(resolveWorkspaceID(ctx, &creds, unreachable).value_or("error"), "");
  config::SiteConfig site;
  site.WorkspaceID = "Reset";
  EXPECT_EQ(resolveSiteWorkspaceID(ctx, &creds, site).value_or("error"), "");
}

// Resolution against the local service (default test world: personal
// workspace ws-personal with slug dev, teams ws-acme/acme and ws-beta/beta).
class Resolution : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  Context ctx;
  std::ostringstream out;
  config::Credentials creds;

  void SetUp() override {
    for (const char* name : {"TOVREL_WORKSPACE_ID", "TOVREL_WORKSPACE", "TOVREL_PROFILE"}) tovrel::test::unsetEnv(name);
    tovrel::test::setHome(service.home().string());
    std::filesystem::current_path(service.project());
    service.signIn();
    // Needs the steps above in this order: the home has to point at the service's directory and
    // signIn has to have stored the default profile there before it can be loaded.
    creds = config::LoadCredentials(core::Environment(), "default").value();
    ctx.io.out = &out;
  }
  void TearDown() override {
    for (const char* name : {"TOVREL_WORKSPACE_ID", "TOVREL_WORKSPACE", "TOVREL_PROFILE"}) tovrel::test::unsetEnv(name);
  }

  // The workspace header the service saw on a call made with the client.
  std::string scopeSeenBy(const api::Client& client) {
    // Building a client may already have asked for the workspace list. Clearing the log here
    // leaves just the one call made below, which is why exactly one request is expected.
    service.server().clearRequests();
    EXPECT_TRUE(client.GetCurrentWorkspace().has_value());
    auto requests = service.server().requests();
    EXPECT_EQ(requests.size(), 1u);
    // The text "(none)" keeps a request without the header apart from one that sends it with an
    // empty value. The emptiness check is needed because the EXPECT above does not stop the
    // function.
    if (requests.empty() || !requests[0].hasWorkspaceHeader) return "(none)";
    return requests[0].workspaceId;
  }
};

TEST_F(Resolution, PersonalSlugIsScopedGenerallyButNotForASite) {
  ctx.global.workspace = "dev";
  EXPECT_EQ(resolveWorkspaceID(ctx, &creds, newBaseAPIClient(ctx, creds).value()).value(), "ws-personal");
  // The site names no workspace and there is no link, so the selector "dev" decides here too.
  // Because it leads to the personal workspace, the answer is "" instead of "ws-personal", and the
  // site client sends no workspace header.
  EXPECT_EQ(resolveSiteWorkspaceID(ctx, &creds, config::SiteConfig{}).value(), "");

  auto general = newAPIClient(ctx, creds);
  ASSERT_TRUE(general.has_value());
  EXPECT_EQ(scopeSeenBy(*general), "ws-personal");
  auto forSite = newAPIClientForSite(ctx, creds, config::SiteConfig{});
  ASSERT_TRUE(forSite.has_value());
  EXPECT_EQ(scopeSeenBy(*forSite), "(none)");
}

TEST_F(Resolution, OptionBeatsEnvironmentBeatsLinkBeatsProfile) {
  // The change goes to the stored profile, while creds is a copy loaded in SetUp, so it has to be
  // loaded again to show ws-beta.
  ASSERT_TRUE(config::SetProfileWorkspace(core::Environment(), "default", "ws-beta", "Beta", "beta"));
  creds = config::LoadCredentials(core::Environment(), "default").value();
  EXPECT_EQ(scopeSeenBy(newAPIClient(ctx, creds).value()), "ws-beta");
  // The link's workspace_id takes any selector, not just an id: the slug "acme" is resolved and
  // the service sees ws-acme. Neighbouring sources in this test name different teams, so the
  // header shows which one was used.
  service.writeLink(R"({"workspace_id": "acme", "default": "", "sites": {}})");
  ctx.linkRead.reset();  // the link changed on disk
  EXPECT_EQ(scopeSeenBy(newAPIClient(ctx, creds).value()), "ws-acme");
  tovrel::test::setEnv("TOVREL_WORKSPACE", "Bet");  // part of a name
  EXPECT_EQ(scopeSeenBy(newAPIClient(ctx, creds).value()), "ws-beta");
  tovrel::test::setEnv("TOVREL_WORKSPACE_ID", "ws-acme");
  EXPECT_EQ(scopeSeenBy(newAPIClient(ctx, creds).value()), "ws-acme");
  ctx.global.workspace = "  ";
  EXPECT_EQ(scopeSeenBy(newAPIClient(ctx, creds).value()), "ws-acme");
  ctx.global.workspace = "beta";
  EXPECT_EQ(scopeSeenBy(newAPIClient(ctx, creds).value()), "ws-beta");
}

TEST_F(Resolution, SiteWorkspaceThenLinkThenGeneralSelector) {
  ctx.global.workspace = "beta";
  config::SiteConfig site;
  // The site's own workspace beats the option "beta", and the blanks around it are dropped before
  // the lookup.
  site.WorkspaceID = " ws-acme ";
  EXPECT_EQ(scopeSeenBy(newAPIClientForSite(ctx, creds, site).value()), "ws-acme");
  site.WorkspaceID.clear();
  EXPECT_EQ(scopeSeenBy(newAPIClientForSite(ctx, creds, site).value()), "ws-beta");
  // For a site the link beats the option, which is still "beta" here. This is the reverse of
  // newAPIClient, where the option beats the link, so the two orders must not be merged.
  service.writeLink(R"({"workspace_id": "ws-acme", "default": "", "sites": {}})");
  ctx.linkRead.reset();  // the link changed on disk
  EXPECT_EQ(scopeSeenBy(newAPIClientForSite(ctx, creds, site).value()), "ws-acme");
  site.WorkspaceID = "ws-personal";  // the personal workspace, named by id
  EXPECT_EQ(scopeSeenBy(newAPIClientForSite(ctx, creds, site).value()), "(none)");
}

TEST_F(Resolution, FailuresNameTheSelector) {
  ctx.global.workspace = "nope";
  auto missing = newAPIClient(ctx, creds);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "workspace not found: nope (run: tovrel workspace list)");
  config::SiteConfig site;
  site.WorkspaceID = "gone";
  EXPECT_EQ(newAPIClientForSite(ctx, creds, site).error().text(),
            "workspace not found: gone (run: tovrel workspace list)");

  // When the workspace list itself fails, the message changes from "not found" to "failed to
  // resolve", so an outage is not mistaken for a mistyped name.
  ASSERT_TRUE(service.server().addFault(devserver::answer("", "/cli/workspaces", 503, "")));
  // The quote inside the selector shows that this message escapes it, whereas the "not found"
  // message above prints its selector without quotes.
  ctx.global.workspace = "a\"cme";
  EXPECT_EQ(newAPIClient(ctx, creds).error().text(),
            "failed to resolve workspace \"a\\\"cme\": Request failed (HTTP 503).");
  site.WorkspaceID = "acme";
  EXPECT_EQ(newAPIClientForSite(ctx, creds, site).error().text(),
            "failed to resolve workspace \"acme\": Request failed (HTTP 503).");
}

// loadProjectContext, in-process with string streams.
class ProjectContext : public Resolution {
 protected:
  // The workspace is given by slug, so a loaded client scoped to ws-acme proves that the loader
  // resolved the value instead of copying it.
  std::string linkJSON =
      R"({"workspace_id": "acme", "default": "web", "sites": {"web": {"site_id": "site-shop", "domain": "shop.acme.test"}}})";
};

TEST_F(ProjectContext, LoadsEverythingWithAScopedClient) {
  service.writeLink(linkJSON);
  ctx.linkRead.reset();  // the link changed on disk
  auto pc = loadProjectContext(ctx, Login::Required);
  ASSERT_TRUE(pc.has_value()) << pc.error().text();
  // Output is reserved for the reason of a refusal; a successful load prints nothing.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(pc->profile, "default");
  ASSERT_TRUE(pc->creds.has_value());
  EXPECT_EQ(pc->creds->Email, testing::kTestEmail);
  ASSERT_TRUE(pc->client.has_value());
  EXPECT_EQ(pc->client->WorkspaceID, "ws-acme");
  EXPECT_EQ(pc->projCfg.Default, "web");
  // The expected path is made canonical because a temporary directory can lie behind a symbolic
  // link, and the same place would then have two spellings.
  EXPECT_EQ(std::filesystem::path(pc->cwd), std::filesystem::canonical(service.project()));
}

TEST_F(ProjectContext, PrintsOneReasonAndCancels) {
  struct Case {
    std::string name;
    bool loggedIn;
    std::optional<std::string> link;
    std::string want;
  };
  const std::string notLoggedIn = "You are not logged in. Run: tovrel login\n";
  const std::string notInitialized = "Project not initialized. Run: tovrel init\n";
  // The rows fix the order of the checks: login, then link, then workspace. A malformed or wrongly
  // typed link gets the same message as an absent one.
  const std::vector<Case> cases = {
      {"logged in, no link", true, std::nullopt, notInitialized},
      {"not logged in, no link: credentials come first", false, std::nullopt, notLoggedIn},
      {"not logged in, linked", false, linkJSON, notLoggedIn},
      {"malformed link", true, "{\"default\": ", notInitialized},
      {"wrongly typed link", true, R"({"default": "web", "sites": ["web"]})", notInitialized},
      {"unknown workspace", true, R"({"workspace_id": "nope", "default": "", "sites": {}})",
       "workspace not found: nope (run: tovrel workspace list)\n"},
  };
  for (const Case& c : cases) {
    // The rows share one service, so the link and the stored profiles of the previous row are
    // removed first. Removing something that does not exist is not an error, which lets the first
    // row and the rows without a link pass through here as well.
    std::filesystem::remove(service.projectFile(".tovrel.json"));
    std::filesystem::remove_all(service.home() / ".tovrel/profiles");
    if (c.loggedIn) service.signIn();
    if (c.link) service.writeLink(*c.link);
    ctx.linkRead.reset();  // the link changed on disk
    out.str("");
    auto pc = loadProjectContext(ctx, Login::Required);
    ASSERT_FALSE(pc.has_value()) << c.name;
    EXPECT_TRUE(cli::isReportedFailure(pc.error())) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
    // A link that cannot be read is left exactly as it was.
    if (c.link) {
      EXPECT_EQ(testing::readFile(service.projectFile(".tovrel.json")), *c.link) << c.name;
    }
  }
}

// A linked site without a site_id would aim requests at other addresses
// ("/cli/sites//info"): every command that would ask about it says which
// site it is and asks nothing.
TEST_F(ProjectContext, ASiteWithoutSiteIDIsRefusedBeforeAnyRequest) {
  // A site_id made only of blanks has to be refused just like an empty one.
  for (const char* id : {"", "  "}) {
    service.writeLink(core::format(R"({"default": "web", "sites": {
      "web": {"site_id": "%s", "domain": "shop.acme.test", "deploy_branch": "main"},
      "blog": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "dev"}}})",
                                   id));
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"push", "--yes"}, {"status"}, {"link", "sync"}, {"deployments"}, {"git-merge", "--enable"}}) {
      // Quoting the id makes the empty and the blank round distinguishable in a failure message.
      SCOPED_TRACE(core::quote(id) + " " + core::join(words, " "));
      service.server().clearRequests();
      auto r = service.run(words);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "Site 'web' in .tovrel.json has no site_id. Run: tovrel init\n");
      // link sync hands the cancellation to the shell, as it does for a missing login.
      if (words.front() != "link") {
        EXPECT_EQ(r.err, "");
      }
      // The refusal has to come before any traffic at all, including calls that do not use the
      // site's address.
      EXPECT_TRUE(service.server().requests().empty());
    }
  }
  // A command about another, whole site goes ahead.
  auto other = service.run({"deployments", "--site", "blog"});
  // The link from the last round still holds the blank entry for web. That blog works shows that
  // only the chosen site is checked, not the whole link.
  EXPECT_EQ(other.out, "No deployments found for blog.example.test.\n");
}

}  // namespace
}  // namespace tovrel::cmd
