// Choosing the push target: --site, the branch mapping, the only site, the
// site menu and the offer to remember a menu choice as a branch mapping, in
// real git repositories (and, where the service is asked, the local one).
#include "cmd/push_target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cmd/handlers.h"
#include "cmd/push_follow.h"
#include "config/config.h"
#include "core/text.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The line expected above and below the entries of the site menu.
const std::string kRule = std::string(60, '-');

// Two sites mapped to main and develop, plus one without a branch.
const char* kThreeSites = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "api": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": "develop", "label": " Backend ",
          "workspace_id": "ws-beta"},
  "blog": {"site_id": "site-blog", "domain": "blog.example.test"}}})";

// Resolves targets in process, with string streams as the terminal and a local service behind the
// credentials. A test usually calls makeRepo() for the git state, link() for the site mapping and
// then resolve(). Tests of the mapping offer skip resolve() and call offerSaveDeployBranchMapping
// directly.
class Target : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  // Members are initialized in the order of declaration, so service has to stay above repo, which
  // takes its project path.
  testing::GitRepo repo{service.project()};  // the project as a git work tree
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Context ctx;
  PushOptions push;  // the push options the target is resolved with
  config::Credentials creds;

  // The home directory and the environment are set before signing in, and signing in comes before
  // loading the credentials. The context points at this fixture's own streams, so it is valid only
  // as long as the fixture.
  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setEnv("TOVREL_SKIP_UPDATE", "1");
    // Values from the developer's own shell would otherwise leak into the tests.
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    std::filesystem::current_path(service.project());
    service.signIn();
    auto loaded = config::LoadCredentials(core::Environment(), "default");
    ASSERT_TRUE(loaded) << loaded.error().text();
    creds = *loaded;
    ctx.io.in = &in;
    ctx.io.out = &out;
    ctx.io.err = &err;
    ctx.argv = {"tovrel"};
  }

  // The link file is ignored because the tests write it after the commit, and it would otherwise
  // show up as an untracked file. Committing .gitignore also gives HEAD a commit to point at.
  void makeRepo(const std::string& branch = "main") {
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    repo.init(branch).commitAll("First");
  }

  std::string head() { return core::trim(repo.git({"rev-parse", "HEAD"})); }

  // Writes the link file and reads it back through the real loader. ASSERT cannot be used in a
  // function that returns a value, so a failed load is recorded and an empty configuration
  // returned.
  config::ProjectConfig link(const std::string& json) {
    service.writeLink(json);
    auto loaded = config::LoadProjectConfig("");
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded ? *loaded : config::ProjectConfig{};
  }

  // Can be called repeatedly in one test. Replacing the text of a stream does not reset its
  // end-of-file state, hence the clear(), and out is emptied so that each check sees only the
  // latest call. The head is read anew each time, so a checkout made in between counts.
  core::Result<pushTarget> resolve(config::ProjectConfig& l, const std::string& answers = "") {
    in.str(answers);
    in.clear();
    out.str("");
    return resolvePushTarget(ctx, l, &creds, currentHeadOrNil(service.project().string()), push.site, push.yes);
  }
};

TEST_F(Target, SiteOptionWinsAndStillFillsTheHead) {
  makeRepo();
  auto l = link(kThreeSites);
  push.site = "api";  // although main maps to shop

  auto t = resolve(l);

  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Alias, "api");
  EXPECT_EQ(t->Site.ID, "site-api");
  EXPECT_EQ(t->Site.DeployBranch, "develop");
  // The flag is set only when the branch mapping made the choice, so an explicit --site leaves it
  // false.
  EXPECT_FALSE(t->AutoResolved);
  ASSERT_TRUE(t->Head);
  EXPECT_EQ(t->Head->Branch, "main");
  EXPECT_EQ(t->Head->Commit, head());
  EXPECT_EQ(out.str(), "");
}

TEST_F(Target, AnUnknownSiteOptionListsTheAliases) {
  makeRepo();
  auto l = link(kThreeSites);
  // Aliases are matched exactly: neither another case nor a trailing blank is forgiven, unlike
  // with branch names.
  for (const char* value : {"SHOP", "shop ", "nope"}) {
    SCOPED_TRACE(value);
    push.site = value;
    auto t = resolve(l);
    ASSERT_FALSE(t);
    // The explanation has already been printed, so the error says only that the push was
    // cancelled. The aliases come out sorted, although the link file lists shop first.
    EXPECT_TRUE(t.error().is(errPushCancelled()));
    EXPECT_EQ(out.str(), std::string("Site '") + value +
                             "' not found in .tovrel.json\nAvailable sites:\n  • api\n  • blog\n  • shop\n");
  }
}

TEST_F(Target, TheBranchMappingPicksOneSiteWithoutAQuestion) {
  // The capital D is deliberate: Develop has to match the mapped develop, while the head and the
  // message keep the spelling git reports.
  makeRepo("Develop");
  auto l = link(kThreeSites);
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    ctx.global.verbose = verbose;
    auto t = resolve(l);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->Alias, "api");
    EXPECT_TRUE(t->AutoResolved);
    ASSERT_TRUE(t->Head);
    EXPECT_EQ(t->Head->Branch, "Develop");
    // The match is announced only in verbose mode.
    EXPECT_EQ(out.str(), verbose ? "Matched git branch 'Develop' to site 'api'\n" : "");
  }
}

// " MAIN" equals main once trimmed and compared without case, so a and b both claim the branch and
// c does not. b stands first and is the default, which lets the tests tell alias order from file
// order.
const char* kTwoOnMain = R"({"default": "b", "sites": {
  "b": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "a": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": " MAIN", "label": "Blog"},
  "c": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": "develop", "workspace_id": "ws-beta"}}})";

TEST_F(Target, ABranchOfTwoSitesFailsUnderYes) {
  makeRepo();
  auto l = link(kTwoOnMain);
  push.yes = true;

  auto t = resolve(l);

  ASSERT_FALSE(t);
  // Unlike a cancelled choice, this error carries its own text and nothing is printed beforehand,
  // so the caller has to show it.
  EXPECT_FALSE(t.error().is(errPushCancelled()));
  EXPECT_EQ(t.error().text(), "branch 'main' maps to multiple sites (a, b); use --site");
  EXPECT_EQ(out.str(), "");
}

TEST_F(Target, ABranchOfTwoSitesAsksBetweenThem) {
  makeRepo();
  auto l = link(kTwoOnMain);

  // Blanks around the number are ignored. Entries are numbered from 1 in alias order, so 2 means
  // b.
  auto t = resolve(l, " 2 \n");

  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Alias, "b");
  EXPECT_FALSE(t->AutoResolved);
  // Only the two matching sites are offered. An entry shows its label, or the alias if it has
  // none, the star marks the default, and the branch appears as written in the file, leading blank
  // included.
  EXPECT_EQ(out.str(), "\nBranch 'main' matches multiple sites:\n" + kRule +
                           "\n"
                           "  1) Blog — blog.example.test [branch:  MAIN]\n"
                           "* 2) b — shop.acme.test [branch: main]\n" +
                           kRule + "\n\nSelect site number: ");
}

// blog's label is only blanks, so the menu falls back to its alias, and having no deploy_branch it
// is shown as open to any branch.
const char* kTwoUnmapped = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "blog": {"site_id": "site-blog", "domain": "blog.example.test", "label": "  "}}})";

TEST_F(Target, AnUnmappedBranchWithSeveralSitesShowsTheMenu) {
  makeRepo();
  repo.git({"checkout", "-q", "-b", "feature-x"});
  auto l = link(kTwoUnmapped);
  const std::string menu = "\nSelect site to deploy:\n" + kRule +
                           "\n"
                           "  1) blog — blog.example.test [branch: (any branch)]\n"
                           "* 2) shop — shop.acme.test [branch: main]\n" +
                           kRule + "\n\nSelect site number: ";
  struct Case {
    bool quiet;
    std::string answers;
    std::string alias;  // empty: cancelled
    std::string printedAfterMenu;
  };
  // With two entries 0 and 3 fall just outside the range, and 2x fails because the whole answer
  // must be a number, while +2 still reads as 2. An empty line and the end of input are both
  // invalid, even though a default is marked.
  const std::vector<Case> cases = {
      // The default is marked, never chosen on its own; shop has a branch, so no offer.
      {false, "2\n", "shop", ""},
      {true, "2\n", "shop", ""},
      {false, "0\n", "", "Invalid selection.\n"},
      {false, "3\n", "", "Invalid selection.\n"},
      {false, "2x\n", "", "Invalid selection.\n"},
      {false, "\n", "", "Invalid selection.\n"},
      {false, "", "", "Invalid selection.\n"},
      {false, "+2\n", "shop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    ctx.global.quiet = c.quiet;
    auto t = resolve(l, c.answers);
    // Quiet mode drops the notice but keeps the menu, which is still needed for the question.
    std::string notice = c.quiet ? "" : "No site is mapped to git branch 'feature-x'.\n";
    EXPECT_EQ(out.str(), notice + menu + c.printedAfterMenu);
    if (c.alias.empty()) {
      ASSERT_FALSE(t);
      EXPECT_TRUE(t.error().is(errPushCancelled()));
    } else {
      ASSERT_TRUE(t) << t.error().text();
      EXPECT_EQ(t->Alias, c.alias);
      EXPECT_FALSE(t->AutoResolved);
    }
  }
}

TEST_F(Target, AnUnmappedBranchUnderYesIsAnError) {
  makeRepo();
  repo.git({"checkout", "-q", "-b", "feature-x"});
  auto l = link(kTwoUnmapped);
  push.yes = true;

  auto t = resolve(l);

  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "multiple sites configured; use --site or map deploy_branch in .tovrel.json");
  // The notice comes before the check for --yes, so it is printed even though no menu follows.
  EXPECT_EQ(out.str(), "No site is mapped to git branch 'feature-x'.\n");
}

TEST_F(Target, TheOnlySiteIsTakenSilently) {
  makeRepo();
  repo.git({"checkout", "-q", "-b", "feature-x"});
  // The site is mapped to main while feature-x is checked out, and the default is empty. Being the
  // only one is enough, with neither a notice nor a question, even under --yes.
  auto l = link(R"({"default": "", "sites": {"shop": {"site_id": "site-shop", "domain": "shop.acme.test",
    "deploy_branch": "main", "workspace_id": "ws-acme"}}})");
  push.yes = true;

  auto t = resolve(l);

  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Alias, "shop");
  EXPECT_FALSE(t->AutoResolved);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Target, ADetachedHeadSkipsTheMappingAndTheOffer) {
  makeRepo();
  repo.git({"checkout", "-q", "--detach"});
  auto l = link(kTwoUnmapped);

  auto t = resolve(l, "1\n");

  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Alias, "blog");
  ASSERT_TRUE(t->Head);
  // A detached head still has a commit but an empty branch name, so there is nothing to look up in
  // the mapping.
  EXPECT_EQ(t->Head->Branch, "");
  EXPECT_EQ(t->Head->Commit, head());
  // Without a branch name there is no notice either, and the menu comes first.
  EXPECT_TRUE(out.str().starts_with("\nSelect site to deploy:\n")) << out.str();
  // blog has no deploy_branch, so on a named branch the offer to save one would follow here.
  // Ending at the prompt shows that it was skipped.
  EXPECT_TRUE(out.str().ends_with("Select site number: ")) << out.str();
}

TEST_F(Target, OutsideGitThereIsNoHead) {
  // makeRepo() is left out on purpose, so the project is no git work tree and the target has no
  // head at all, as opposed to a head with an empty branch.
  auto l = link(kTwoUnmapped);
  auto t = resolve(l, "2\n");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_FALSE(t->Head);
  EXPECT_TRUE(out.str().starts_with("\nSelect site to deploy:\n")) << out.str();
}

TEST_F(Target, NoLinkedSiteAtAll) {
  makeRepo();
  auto l = link(R"({"default": "", "sites": {}})");
  auto t = resolve(l, "1\n");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is(errPushCancelled()));
  // The waiting answer is not used: with no entries the menu ends before asking for a number.
  EXPECT_EQ(out.str(), "\nSelect site to deploy:\n" + kRule + "\nNo sites available to select.\n");

  push.yes = true;
  t = resolve(l);
  ASSERT_FALSE(t);
  // Zero sites take the same path as several under --yes, because only a single site is chosen
  // without asking.
  EXPECT_EQ(t.error().text(), "multiple sites configured; use --site or map deploy_branch in .tovrel.json");
}

TEST_F(Target, AMenuChoiceCanBecomeTheBranchMapping) {
  struct Case {
    std::string answers;
    bool saved;
  };
  // The first line picks blog and the second answers the offer. An empty line means yes, as the
  // capital Y in the prompt suggests, while ok does not count as a yes and leaves the file alone.
  for (const Case& c : {Case{"1\n\n", true}, Case{"1\nY\n", true}, Case{"1\nn\n", false}, Case{"1\nok\n", false}}) {
    SCOPED_TRACE(c.answers);
    // Without a new repository the checkout -b would fail from the second case on, as feature-x
    // would already exist. link() likewise overwrites a mapping saved by the case before.
    testing::removeAll(service.projectFile(".git"));
    makeRepo();
    repo.git({"checkout", "-q", "-b", "feature-x"});
    auto l = link(kTwoUnmapped);

    auto t = resolve(l, c.answers);

    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->Alias, "blog");
    // The returned target carries the new branch as well, so the running push need not read the
    // file again.
    EXPECT_EQ(t->Site.DeployBranch, c.saved ? "feature-x" : "");
    EXPECT_TRUE(
        out.str().ends_with("Select site number: Save branch 'feature-x' for site 'blog' in .tovrel.json? [Y/n]: " +
                            std::string(c.saved ? "✓ Saved deploy_branch for blog\n\n" : "")))
        << out.str();
    // Reading the file back proves that the mapping reached the disk and that saving blog left
    // shop's branch untouched.
    auto reread = config::LoadProjectConfig("");
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->Sites.at("blog").DeployBranch, c.saved ? "feature-x" : "");
    EXPECT_EQ(reread->Sites.at("shop").DeployBranch, "main");
  }
}

TEST_F(Target, TheMappingOfferStaysSilentWhenItHasNothingToAsk) {
  auto l = link(R"({"default": "shop", "sites": {
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
    "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
    "shop2": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "  ", "workspace_id": "ws-acme"}}})");
  const std::string before = readFile(service.projectFile(".tovrel.json"));
  struct Case {
    std::string name;
    std::string alias;
    std::string branch;
    bool withCredentials;
  };
  // Each case stops at a different condition. " Main " is trimmed and compared without case, so it
  // counts as shop's main. shop2 shares shop's site_id, so the branch the service reports for it
  // is one that shop already holds in the link file.
  const std::vector<Case> cases = {
      {"unknown alias", "nope", "feature", true},
      {"already mapped", "shop", "feature", true},
      {"the branch belongs to another site", "blog", " Main ", true},
      {"blank branch without credentials", "blog", "  ", false},
      {"blank branch, and the service has none either", "blog", "", true},
      {"blank branch, and the service's belongs to another site", "shop2", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    // A yes is waiting in the input, so a question asked by mistake would be accepted and would
    // show up both in the output and in the file.
    in.str("y\n");
    in.clear();
    // A null pointer stands for missing credentials, which rules out asking the service for a
    // branch.
    offerSaveDeployBranchMapping(ctx, l, c.withCredentials ? &creds : nullptr, c.alias, c.branch);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(readFile(service.projectFile(".tovrel.json")), before);
  }
}

TEST_F(Target, ABlankBranchIsLookedUpOnTheService) {
  // site-api is mapped to develop on the service.
  auto l = link(R"({"default": "api", "sites": {
    "api": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": "", "workspace_id": "ws-beta"}}})");
  // Both the branch passed in and the one in the link file are blank, so develop can come only
  // from the service. The empty line then accepts the offer.
  in.str("\n");
  offerSaveDeployBranchMapping(ctx, l, &creds, "api", " ");
  EXPECT_EQ(out.str(),
            "Save branch 'develop' for site 'api' in .tovrel.json? [Y/n]: ✓ Saved deploy_branch for api\n\n");
  auto reread = config::LoadProjectConfig("");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->Sites.at("api").DeployBranch, "develop");
}

TEST_F(Target, AFailedSaveKeepsTheMappingInMemory) {
  auto l = link(R"({"default": "blog", "sites": {"blog": {"site_id": "site-blog", "domain": "blog.example.test"}}})");
  // A directory where the link file should go: no privilege can write it.
  fs::remove(service.projectFile(".tovrel.json"));
  // This has to follow link(), which needs a regular file at that path. The inner directory keeps
  // the outer one from being empty.
  fs::create_directories(service.projectFile(".tovrel.json") / "taken");
  in.str("y\n");
  offerSaveDeployBranchMapping(ctx, l, &creds, "blog", "feature");
  EXPECT_TRUE(
      out.str().starts_with("Save branch 'feature' for site 'blog' in .tovrel.json? [Y/n]: "
                            "Failed to save .tovrel.json: "))
      << out.str();
  EXPECT_TRUE(out.str().ends_with("\n"));
  // The mapping stays in the loaded configuration despite the failed write, so the rest of the run
  // can use it.
  EXPECT_EQ(l.Sites.at("blog").DeployBranch, "feature");
}

TEST_F(Target, TheDeployBranchRule) {
  struct Case {
    std::string name;
    std::string option;
    std::string mapped;
    std::optional<std::string> headBranch;
    std::optional<std::string> serverBranch;
    std::string expected;
  };
  // The order is the option, the site's mapping, the checked-out branch, then the service's
  // record, and the result is trimmed. A blank value passes on to the next source except for the
  // option: once given, even as blanks, it ends the search, so "   " yields no branch although
  // main is mapped.
  const std::vector<Case> cases = {
      {"the option, trimmed", " release ", "main", "dev", "srv", "release"},
      {"an option of blanks gives none", "   ", "main", "dev", "srv", ""},
      {"the mapped branch, trimmed", "", " Main ", "dev", "srv", "Main"},
      {"a blank mapping falls through", "", "  ", "dev", "srv", "dev"},
      {"the checked-out branch", "", "", "dev", "srv", "dev"},
      {"a detached head falls through", "", "", "", " srv ", "srv"},
      {"no head", "", "", std::nullopt, "srv", "srv"},
      {"no server record", "", "", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    push.branch = c.option;
    pushTarget t;
    t.Site.DeployBranch = c.mapped;
    // The head is set only if the case has a branch, so an empty string means detached and nullopt
    // means no repository. The commit is a filler that no check here looks at.
    if (c.headBranch) t.Head = git::Head{*c.headBranch, "abc"};
    api::SiteInfo info;
    if (c.serverBranch) info.DeployBranch = *c.serverBranch;
    // A null pointer tells the function that there is no server record, which differs from a
    // record with an empty branch.
    EXPECT_EQ(resolveDeployBranch(t, push.branch, c.serverBranch ? &info : nullptr), c.expected);
  }
}

// Through the whole command: how the target's failures end a push.
class TargetThroughPush : public ::testing::Test {
 protected:
  testing::ServiceFixture service;

  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    service.signIn();
    // The command's pauses wait for the server's deployments of site-shop instead of for the time
    // asked for, at most 60 seconds for each. With no deployments the pause returns at once.
    service.clock.sleep = [this](std::chrono::milliseconds) {
      for (const auto& d : service.server().deployments("site-shop")) {
        service.server().waitForDeployment(d.id, std::chrono::seconds(60));
      }
    };
    // feature-x is mapped to none of the sites in kTwoOnMain, so commands run here start from the
    // unmapped case unless a test switches branches.
    testing::GitRepo(service.project()).init("feature-x").commitEmpty("First");
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    service.writeLink(kTwoOnMain);
  }
};

TEST_F(TargetThroughPush, HowEachOutcomeEnds) {
  struct Case {
    std::vector<std::string> words;
    std::string answers;
    int exitCode;
    std::string printedStart;
  };
  const std::string notice = "No site is mapped to git branch 'feature-x'.\n";
  // The menu lists three sites, so 9 is out of range, and the empty answer stands for the end of
  // input. status is included because it chooses its site through the same menu.
  const std::vector<Case> cases = {
      {{"push", "--yes"},
       "",
       1,
       notice + "multiple sites configured; use --site or map deploy_branch in .tovrel.json\n"},
      {{"push"}, "9\n", 1, notice + "\nSelect site to deploy:\n"},
      {{"push"}, "", 1, notice + "\nSelect site to deploy:\n"},
      {{"status"}, "9\n", 1, notice + "\nSelect site to deploy:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.words, " ") + " <<< " + c.answers);
    auto r = service.run(c.words, c.answers);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Failures of the choice go to standard output, so standard error has to stay empty in every
    // case.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.printedStart)) << r.out;
    // The --yes case never reaches the menu, so the check on the ending applies only where a menu
    // is expected.
    if (c.printedStart.find("Select site") != std::string::npos) {
      // A push adds its own closing line after the invalid selection, while status stops right
      // after it.
      EXPECT_TRUE(r.out.ends_with(c.words[0] == "push" ? "Select site number: Invalid selection.\nCancelled.\n"
                                                       : "Select site number: Invalid selection.\n"))
          << r.out;
    }
  }
}

TEST_F(TargetThroughPush, AnAmbiguousBranchUnderYesIsPrintedAndEndsWithOne) {
  // Moving to main makes a and b match at once, and --yes forbids asking between them. The error
  // that resolving only returned is printed here by the command, as the whole output.
  testing::GitRepo(service.project()).git({"checkout", "-q", "-b", "main"});
  auto r = service.run({"push", "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "branch 'main' maps to multiple sites (a, b); use --site\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tovrel::cmd
