// Keeping the project link in step with the service: pruning sites the
// service no longer has and filling branch mappings from it, against the
// local service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cmd/push_sync.h"
#include "config/config.h"
#include "config/project.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

// A GET of `path` whose connection closes without an answer.
devserver::FaultRule cutOff(const std::string& path) {
  devserver::FaultRule rule;
  rule.method = "GET";
  rule.path = path;
  // Zero bytes means that not even a status line arrives, so the client sees a broken connection
  // and not an HTTP error. How often the rule applies is left at its default; a caller that needs
  // it every time sets times to 0.
  rule.cutAfterBytes = 0;
  return rule;
}

using testing::answerOnce;
using testing::readFile;

// Calls the sync functions directly, without a command line, and checks the three places they can
// change: the link in memory, the file on disk with its backup, and the printed text. ctx points
// at the fixture's own streams, so its pointers hold as long as the fixture does. A test normally
// gets its link from writeAndLoad, which also makes a later save of the file detectable.
class ServerSync : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  // Text piles up over calls, so tests that loop over cases empty it at the start of each round.
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  Context ctx;
  config::Credentials creds;

  // The order matters: the home directory is set and the user signed in before the credentials are
  // loaded, since loading finds them through the environment.
  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    tovrel::test::setEnv("TOVREL_SKIP_UPDATE", "1");
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    // The link is loaded with an empty path, which looks for it from the working directory.
    std::filesystem::current_path(service.project());
    service.signIn();
    auto loaded = config::LoadCredentials(core::Environment(), "default");
    // Must stop here on failure, because the next line dereferences the result.
    ASSERT_TRUE(loaded) << loaded.error().text();
    creds = *loaded;
    ctx.io.in = &in;
    ctx.io.out = &out;
    ctx.io.err = &err;
    ctx.argv = {"tovrel"};
  }

  std::filesystem::path linkPath() const { return service.projectFile(".tovrel.json"); }
  std::filesystem::path backupPath() const { return service.projectFile(".tovrel.json.bak"); }

  // Puts the link on disk and returns it as the code itself would load it, so memory and file
  // agree when a test begins.
  config::ProjectConfig writeAndLoad(const std::string& json) {
    service.writeLink(json);
    // Dates the file back, so that any later write shows, even one that puts the same bytes back.
    testing::ageFile(linkPath());
    auto link = config::LoadProjectConfig("");
    // An ASSERT cannot be used in a function that returns a value. After a failed load the test
    // goes on with an empty link.
    EXPECT_TRUE(link) << link.error().text();
    return link ? *link : config::ProjectConfig{};
  }
};

// The default, b, is one of the two sites to go, so pruning must also choose a new default, and a
// is the only one left.
const char* kThreeSitesTwoGone = R"({
  "default": "b",
  "sites": {
    "a": {"site_id": "site-blog", "domain": "blog.example.test"},
    "b": {"site_id": "site-deleted-1", "domain": "old-one.test", "deploy_branch": "main"},
    "c": {"site_id": "site-deleted-2", "domain": "old-two.test"}
  }
})";

TEST_F(ServerSync, SitesThatStillExistLeaveTheFileAlone) {
  // The layout differs from the one the program saves, so a needless save would change the bytes
  // as well as the file's time.
  std::string json = R"({"default": "shop", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"}}})";
  config::ProjectConfig link = writeAndLoad(json);

  // Works on the link passed in and on the file; the checks below look at both.
  auto status = syncProjectConfigWithServer(ctx, link, creds);

  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(readFile(linkPath()), json);
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
  EXPECT_EQ(link.Sites.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(backupPath()));  // nothing removed, nothing to keep
}

TEST_F(ServerSync, StaleSitesAreRemovedAndTheDefaultRepaired) {
  config::ProjectConfig link = writeAndLoad(kThreeSitesTwoGone);

  auto status = syncProjectConfigWithServer(ctx, link, creds);

  ASSERT_TRUE(status) << status.error().text();
  // The aliases are listed in order, and the new default is announced because the old one, b, was
  // removed.
  EXPECT_EQ(out.str(),
            "\n"
            "Removed stale sites from .tovrel.json (no longer on Tovrel):\n"
            "  • b\n"
            "  • c\n"
            "  Default site is now: a\n"
            "  The previous link is kept as .tovrel.json.bak\n"
            "✓ Updated .tovrel.json\n"
            "\n");
  // The backup holds the previous text byte for byte, including its layout, not a newly formatted
  // copy.
  EXPECT_EQ(readFile(backupPath()), kThreeSitesTwoGone);
  // The saved form leaves out deploy_branch and workspace_id when they are empty, and ends without
  // a newline.
  EXPECT_EQ(readFile(linkPath()),
            "{\n"
            "  \"default\": \"a\",\n"
            "  \"sites\": {\n"
            "    \"a\": {\n"
            "      \"site_id\": \"site-blog\",\n"
            "      \"domain\": \"blog.example.test\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The caller's link must carry the new default too, or whatever runs next would look for a site
  // that is gone.
  EXPECT_EQ(link.Default, "a");
}

TEST_F(ServerSync, PruningTheLastSiteSavesAndReportsNoSites) {
  config::ProjectConfig link = writeAndLoad(R"({"default": "gone", "sites": {
    "gone": {"site_id": "site-deleted", "domain": "gone.test"}}})");

  auto status = syncProjectConfigWithServer(ctx, link, creds);

  // The call fails although the save succeeded: the removal is written and reported first, and
  // only then does the empty link become an error.
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errNoSitesConfigured()));
  // There is no line about a new default here, because no site is left to take its place.
  EXPECT_EQ(out.str(),
            "\n"
            "Removed stale sites from .tovrel.json (no longer on Tovrel):\n"
            "  • gone\n"
            "  The previous link is kept as .tovrel.json.bak\n"
            "✓ Updated .tovrel.json\n"
            "\n");
  // An empty link is still written in full, with a blank default and an empty sites object.
  EXPECT_EQ(readFile(linkPath()), "{\n  \"default\": \"\",\n  \"sites\": {}\n}");
  EXPECT_TRUE(readFile(backupPath()).find("site-deleted") != std::string::npos);
}

// Without a copy of what it would drop, nothing is dropped.
TEST_F(ServerSync, ABackupThatCannotBeWrittenStopsTheRemoval) {
  config::ProjectConfig link = writeAndLoad(kThreeSitesTwoGone);
  // Makes the backup fail while the link itself stays writable, so an unchanged link shows that
  // the backup comes first.
  std::filesystem::create_directory(backupPath());  // a directory cannot be replaced by the copy

  auto status = syncProjectConfigWithServer(ctx, link, creds);

  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().text().starts_with("failed to back up .tovrel.json: ")) << status.error().text();
  // Nothing is announced, since a message about removed sites would be untrue at this point.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(readFile(linkPath()), kThreeSitesTwoGone);
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

TEST_F(ServerSync, QuietRemovalPrintsOnlyTheVerboseLine) {
  struct Case {
    bool verbose;
    std::string output;
  };
  // Quiet is on in both rounds. Verbose adds its one line all the same, in place of the full
  // report.
  for (const Case& c : {Case{false, ""}, Case{true, "Pruned stale sites: [b c]\n"}}) {
    SCOPED_TRACE(c.verbose);
    out.str("");
    // The round before has pruned the file, so the three sites are written again. In the second
    // round a backup already exists, and the sync must replace it without failing.
    config::ProjectConfig link = writeAndLoad(kThreeSitesTwoGone);
    ctx.global.quiet = true;
    ctx.global.verbose = c.verbose;

    auto status = syncProjectConfigWithServer(ctx, link, creds);

    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(out.str(), c.output);
    EXPECT_FALSE(testing::untouchedSinceAged(linkPath()));  // saved all the same
    // Reads the file again, so this counts what was saved and not what the link in memory holds.
    EXPECT_EQ(config::LoadProjectConfig("")->Sites.size(), 1u);
  }
}

TEST_F(ServerSync, AnEmptyLinkAsksTheServiceNothing) {
  // Never written to disk: an empty link in memory is enough to end the call.
  config::ProjectConfig link;
  // Drops what was recorded so far, so that a request found below can only come from the sync.
  service.server().clearRequests();

  auto status = syncProjectConfigWithServer(ctx, link, creds);

  ASSERT_FALSE(status);
  // The same error as after pruning the last site, so callers need to handle just one case.
  EXPECT_TRUE(status.error().is(errNoSitesConfigured()));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(service.server().requests().empty());
}

// Whatever goes wrong with the catalogue, nothing is pruned: not in memory,
// not on disk.
TEST_F(ServerSync, AFailedCatalogueRemovesNothing) {
  struct Case {
    std::string name;
    devserver::FaultRule rule;
    // When empty, only the common beginning of the message is checked, not its full text.
    std::string error;
  };
  // Three kinds of failure: an error from the service, an answer that cannot be read, and valid
  // JSON without a list of workspaces. The last kind arrives with status 200, so the status alone
  // cannot show that the catalogue is unusable.
  const std::vector<Case> cases = {
      {"service error", answerOnce("GET", "/cli/catalog", 503, R"({"message": "Catalogue is resting."})"),
       "failed to fetch sites from Tovrel: Catalogue is resting."},
      {"not an envelope", answerOnce("GET", "/cli/catalog", 200, "<html>"), ""},
      {"connection cut", cutOff("/cli/catalog"), ""},
      // An answer that holds no list of workspaces is no catalogue: it must
      // not read as one in which every linked site is gone.
      {"data null", answerOnce("GET", "/cli/catalog", 200, R"({"data": null})"),
       "failed to fetch sites from Tovrel: failed to parse catalog: expected an object with a list of workspaces, "
       "got null"},
      {"data empty", answerOnce("GET", "/cli/catalog", 200, R"({"data": {}})"),
       "failed to fetch sites from Tovrel: failed to parse catalog: \"workspaces\": expected a list of workspaces, "
       "found none"},
      {"no data", answerOnce("GET", "/cli/catalog", 200, R"({"message": "ok"})"), ""},
      {"another key", answerOnce("GET", "/cli/catalog", 200, R"({"data": {"sites": []}})"), ""},
      {"workspaces null", answerOnce("GET", "/cli/catalog", 200, R"({"data": {"workspaces": null}})"),
       "failed to fetch sites from Tovrel: failed to parse catalog: \"workspaces\": expected a list of workspaces, "
       "got null"},
      {"workspaces an object", answerOnce("GET", "/cli/catalog", 200, R"({"data": {"workspaces": {}}})"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    config::ProjectConfig link = writeAndLoad(kThreeSitesTwoGone);
    // Kept for comparing after the call, together with the check on the file's time.
    std::string before = readFile(linkPath());
    ASSERT_TRUE(service.server().addFault(c.rule));

    auto status = syncProjectConfigWithServer(ctx, link, creds);

    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().text().starts_with("failed to fetch sites from Tovrel: ")) << status.error().text();
    if (!c.error.empty()) {
      EXPECT_EQ(status.error().text(), c.error);
    }
    EXPECT_EQ(out.str(), "");
    // All three sites are still in memory, even the two the real catalogue does not have.
    EXPECT_EQ(link.Sites.size(), 3u);
    EXPECT_EQ(link.Default, "b");
    EXPECT_EQ(readFile(linkPath()), before);
    EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
    // No backup either: one is made for a removal, and here it never came to that.
    EXPECT_FALSE(std::filesystem::exists(backupPath()));
    // A rule that was not used up would otherwise answer in the next case.
    service.server().clearFaults();
  }
}

TEST(RemoteSiteIDs, EverySiteOfEveryWorkspaceAsSent) {
  auto site = [](const std::string& id, const std::string& workspaceID) {
    api::Site s;
    s.ID = id;
    s.WorkspaceID = workspaceID;
    return s;
  };
  auto workspace = [](const std::string& id, std::vector<api::Site> sites) {
    api::CatalogWorkspace w;
    w.ID = id;
    w.Sites = std::move(sites);
    return w;
  };
  api::Catalog catalog;
  // One site with spaces around its ID, one workspace without sites, and one site, s3, that names
  // another workspace than the one listing it. The IDs are taken as sent: " s2 " keeps its spaces,
  // and s3 counts whatever its own workspace field says.
  catalog.Workspaces = {workspace("w1", {site("s1", ""), site(" s2 ", "")}), workspace("w2", {}),
                        workspace("w3", {site("s3", "w1")})};
  EXPECT_EQ(remoteSiteIDsFromCatalog(catalog), (std::set<std::string>{" s2 ", "s1", "s3"}));
  // An empty catalogue gives an empty set, against which every linked site would look stale. That
  // is why an answer without a proper list has to fail before it gets this far.
  EXPECT_TRUE(remoteSiteIDsFromCatalog(api::Catalog{}).empty());
}

// Two aliases of sites the service gives the same branch: the first in
// alias order takes it, the second is a conflict and stays missing.
TEST_F(ServerSync, ASharedServiceBranchGoesToTheFirstAlias) {
  // The file lists b before a, so the result shows that alias order decides and not the order in
  // the file.
  config::ProjectConfig link = writeAndLoad(R"({"default": "a", "sites": {
    "b": {"site_id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-acme"},
    "a": {"site_id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-acme"}}})");

  auto status = syncBranchesFromServerOnly(ctx, link, creds);

  // One alias is still without a branch, so the call fails, although the branch found for the
  // other has been saved.
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errBranchMappingsIncomplete()));
  EXPECT_EQ(out.str(),
            "  shop.acme.test → main (from Tovrel)\n"
            "  shop.acme.test: Tovrel branch 'main' conflicts with site 'a' — needs manual mapping.\n");
  // Loaded again from disk, to show that the partial result was written despite the error.
  auto saved = config::LoadProjectConfig("");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Sites.at("a").DeployBranch, "main");
  EXPECT_EQ(saved->Sites.at("b").DeployBranch, "");
}

TEST_F(ServerSync, ABranchTheLinkAlreadyCarriesIsAConflictWhateverItsCase) {
  // The service's branch for site-api is develop. The link already has it as " DEVELOP ", so
  // spaces and case must both be ignored for the conflict to be seen.
  config::ProjectConfig link = writeAndLoad(R"({"default": "api", "sites": {
    "api": {"site_id": "site-api", "domain": "api.beta.test", "workspace_id": "ws-beta"},
    "other": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": " DEVELOP "}}})");

  // The inner step, called with the aliases to fill. It reports through its result what changed
  // and what is still missing, and leaves it to the caller to turn that into an error.
  BranchSyncResult result = syncDeployBranchesFromServer(ctx, link, creds, {"api"});

  EXPECT_FALSE(result.changed);
  EXPECT_EQ(result.stillMissing, std::vector<std::string>{"api"});
  EXPECT_EQ(out.str(),
            "  api.beta.test: Tovrel branch 'develop' conflicts with site 'other' — needs manual mapping.\n");
  // The conflicting branch must not be left in memory either, or a later save would write it.
  EXPECT_EQ(link.Sites.at("api").DeployBranch, "");
}

TEST_F(ServerSync, UnresolvableOrUnreadableSitesStayMissingWithAWarning) {
  // Three reasons to stay missing: blog has no branch on the service, lost names an unknown
  // workspace, and shop gets an error when its details are fetched.
  config::ProjectConfig link = writeAndLoad(R"({"default": "blog", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
    "lost": {"site_id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-nowhere"},
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-acme"}}})");
  // Both lost and shop point at this site, but the rule answers once. lost fails on its workspace
  // before it asks for the details, so the error is left for shop.
  ASSERT_TRUE(
      service.server().addFault(answerOnce("GET", "/cli/sites/site-shop/info", 500, R"({"message": "Info is off."})")));

  BranchSyncResult result = syncDeployBranchesFromServer(ctx, link, creds, {"blog", "lost", "shop"});

  EXPECT_FALSE(result.changed);
  // One unreadable site does not stop the others: each is tried, and the missing ones come back in
  // the order given.
  EXPECT_EQ(result.stillMissing, (std::vector<std::string>{"blog", "lost", "shop"}));
  // The blog's service branch is blank: missing, silently.
  EXPECT_EQ(out.str(),
            "  Could not resolve workspace for shop.acme.test: workspace not found: ws-nowhere (run: tovrel workspace "
            "list)\n"
            "  Could not fetch branch for shop.acme.test: Info is off.\n");
}

TEST_F(ServerSync, BranchFillingSavesWhatItFoundAndSpeaksOnlyWhenAsked) {
  struct Case {
    std::string name;
    bool quiet;
    bool verbose;
    std::string output;
  };
  // Without flags the branch found is printed; quiet prints nothing; verbose adds a line before
  // and one after.
  const std::vector<Case> cases = {
      {"default", false, false, "  api.beta.test → develop (from Tovrel)\n"},
      {"quiet", true, false, ""},
      {"verbose", false, true,
       "Checking branch mappings from Tovrel...\n"
       "  api.beta.test → develop (from Tovrel)\n"
       "✓ Branch mappings synced from Tovrel to .tovrel.json\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    // Written anew in each round, since the one before has filled in the branch of api and would
    // leave nothing to do.
    config::ProjectConfig link = writeAndLoad(R"({"default": "api", "sites": {
      "api": {"site_id": "site-api", "domain": "api.beta.test", "workspace_id": "ws-beta"},
      "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main"}}})");
    // Both flags are set in each round, so those of the previous case do not carry over.
    ctx.global.quiet = c.quiet;
    ctx.global.verbose = c.verbose;

    auto status = syncBranchesFromServerOnly(ctx, link, creds);

    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(out.str(), c.output);
    // The same file is expected in all three cases: the flags change what is said, not what is
    // saved. The entry for shop already had a branch and stays as it was, without a workspace_id
    // being added.
    EXPECT_EQ(readFile(linkPath()),
              "{\n"
              "  \"default\": \"api\",\n"
              "  \"sites\": {\n"
              "    \"api\": {\n"
              "      \"site_id\": \"site-api\",\n"
              "      \"domain\": \"api.beta.test\",\n"
              "      \"deploy_branch\": \"develop\",\n"
              "      \"workspace_id\": \"ws-beta\"\n"
              "    },\n"
              "    \"shop\": {\n"
              "      \"site_id\": \"site-shop\",\n"
              "      \"domain\": \"shop.acme.test\",\n"
              "      \"deploy_branch\": \"main\"\n"
              "    }\n"
              "  }\n"
              "}");
  }
}

TEST_F(ServerSync, NothingMissingMeansNoCallAndNoWrite) {
  config::ProjectConfig link = writeAndLoad(R"({"default": "shop", "sites": {
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main"}}})");
  // Even with verbose on, the line about checking branches must not appear when there is nothing
  // to check.
  ctx.global.verbose = true;
  service.server().clearRequests();

  auto status = syncBranchesFromServerOnly(ctx, link, creds);

  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(service.server().requests().empty());
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

TEST_F(ServerSync, IncompleteMappingsWithNothingFoundLeaveTheFileAlone) {
  // Both sites lack a branch and neither gets one: blog because the service has none for it, shop
  // because its request is cut.
  std::string json = R"({"default": "blog", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-acme"}}})";
  config::ProjectConfig link = writeAndLoad(json);
  // Every time: a GET whose kept-open connection breaks is sent once more.
  devserver::FaultRule cut = cutOff("/cli/sites/site-shop/info");
  // Zero means without limit. A rule that cut just one request could let the repeated GET through,
  // and shop would then get its branch.
  cut.times = 0;
  ASSERT_TRUE(service.server().addFault(cut));

  auto status = syncBranchesFromServerOnly(ctx, link, creds);

  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(errBranchMappingsIncomplete()));
  EXPECT_EQ(status.error().text(), "branch mappings incomplete — run: tovrel link sync");
  // The warning for shop comes first in the output because blog's blank branch is passed over in
  // silence. Only the beginning is compared, as the rest describes how the connection failed.
  EXPECT_TRUE(out.str().starts_with("  Could not fetch branch for shop.acme.test: request failed: ")) << out.str();
  // With nothing found there is nothing to save, so the file keeps its text and its time although
  // the call returns an error.
  EXPECT_EQ(readFile(linkPath()), json);
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

}  // namespace
}  // namespace tovrel::cmd
