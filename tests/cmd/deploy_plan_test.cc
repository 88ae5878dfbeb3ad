// The deploy plan: what it holds for real working trees and server records,
// the box line by line, every path of the decision with its answers (against
// the local service, which switches git merge), and the status command.
#include "cmd/deploy_plan.h"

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

// The working-tree state of `dir`, as push and status read it.
std::optional<git::WorkingTreeStatus> treeOf(const std::filesystem::path& dir) {
  // The outer result carries a failure to read, the inner optional a tree that has no status. A
  // failure marks the test as failed but still returns nullopt, so the caller goes on as if there
  // were no status. The error text is read only when the expectation fails.
  auto tree = git::WorkingTreeStatusIn(dir.string());
  EXPECT_TRUE(tree) << tree.error().text();
  return tree ? *tree : std::nullopt;
}

namespace fs = std::filesystem;
using testing::answerOnce;
using testing::writeFile;

// No --branch, no --site.
const std::string kNoBranchOption;
const std::string kNoSiteOption;

// Each test gets its own service, project directory and streams. Tests call the plan functions
// directly with ctx and read out, or run a whole command through service.run, which hands back the
// exit code and the printed text. SetUp changes settings of the whole process (environment,
// working directory), so these tests must not run on parallel threads of one process.
class Plan : public ::testing::Test {
 protected:
  // Must stay above repo: members are built in the order of declaration, and the initializer of
  // repo asks the service for its project directory.
  testing::ServiceFixture service;
  testing::GitRepo repo{service.project()};  // the project as a git work tree
  // Scripted answers, one line for each question asked. An empty text means end of input at the
  // first question, which is not the same as an empty line.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // Holds plain pointers to the three streams above, set in SetUp. It is usable only while the
  // fixture lives.
  Context ctx;

  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    // Makes git skip the system-wide configuration, so that settings of the machine do not change
    // what the tests see.
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setEnv("TOVREL_SKIP_UPDATE", "1");
    // Values left over from the calling shell would otherwise carry into the commands under test.
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    std::filesystem::current_path(service.project());
    service.signIn();
    ctx.io.in = &in;
    ctx.io.out = &out;
    ctx.io.err = &err;
    ctx.argv = {"tovrel"};
    // Replaces the pause between two polls. Rather than letting time pass, it blocks until the
    // service has finished its open deployments, so the next poll finds a final state and the test
    // does not depend on the interval asked for.
    service.clock.sleep = [this](std::chrono::milliseconds) { settle(); };
  }

  // Waits for every deployment of the four listed sites that is queued or deploying, up to 60
  // seconds each. A site added to the tests has to be added here too, or polling it would spin
  // without waiting.
  void settle() {
    for (const char* site : {"site-blog", "site-shop", "site-docs", "site-api"}) {
      for (const auto& d : service.server().deployments(site)) {
        if (d.status == "queued" || d.status == "deploying") {
          // A timeout is recorded as a fatal failure but leaves only settle; the code that asked
          // for the sleep carries on polling.
          ASSERT_TRUE(service.server().waitForDeployment(d.id, std::chrono::seconds(60)));
        }
      }
    }
  }

  // Leaves a clean tree with one commit. The link file is ignored because the tests write it after
  // the commit; as an untracked file it would count as an uncommitted change and turn every clean
  // case into a dirty one.
  void makeRepo(const std::string& branch = "main") {
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Hello</h1>\n");
    repo.init(branch).commitAll("First");
  }

  // Git ends the hash with a newline, which has to go before the hash is compared or cut to seven
  // characters.
  std::string head() { return core::trim(repo.git({"rev-parse", "HEAD"})); }

  // Issues a fresh token for the test account on each call. An empty workspace stands for the
  // personal one. The function returns a value, so it cannot use ASSERT: without a token it
  // records the failure and goes on with an empty one.
  api::Client clientFor(const std::string& workspace) {
    auto token = service.server().issueToken(testing::kTestEmail);
    EXPECT_TRUE(token);
    api::Client c = api::NewClient(service.baseURL(), token ? *token : "");
    c.WorkspaceID = workspace;
    return c;
  }

  // Prints into a context of its own, so the box does not end up in the output that a test is
  // about to compare. The decision tests use it for their expected text; the literal content of
  // the box is pinned down only in TheBoxLineByLine.
  std::string boxOf(const deployPlan& plan) {
    std::ostringstream box;
    Context boxCtx;
    boxCtx.io.out = &box;
    printDeployPlan(boxCtx, plan);
    return box.str();
  }
};

// --- the box ------------------------------------------------------------------

TEST_F(Plan, TheBoxLineByLine) {
  struct Case {
    std::string name;
    deployPlan plan;
    std::string box;
  };
  // Branch, label and commit stay empty, so the box has no Branch line and the Alias line shows
  // the bare alias.
  deployPlan minimal;
  minimal.Target.Alias = "docs";
  minimal.Target.Site.Domain = "docs.acme.test";
  minimal.FirstDeploy = true;

  // Sets every condition that adds or changes a line. The resulting order is Match, Branch, Mode,
  // Git, the two warnings, then Server.
  deployPlan everything;
  everything.Target.Alias = "prod";
  everything.Target.Site.Domain = "shop.acme.test";
  // The spaces are trimmed for display. As the trimmed label differs from the alias, both appear:
  // "Production (prod)".
  everything.Target.Site.Label = "  Production ";
  everything.AutoResolved = true;
  everything.Branch = "main";
  everything.CommitShort = "1a2b3c4";
  everything.GitMergeDisabled = true;
  everything.FirstDeploy = false;
  everything.DirtyCount = 3;
  everything.BranchMismatch = true;
  everything.ProductionRisk = true;
  everything.HasActiveDeploy = true;
  // The second field is the status that appears in brackets on the Server line, here "(queued)".
  everything.SiteInfo.ActiveDeployment = api::ActiveDeployment{"dep-9", "queued", "", ""};

  // The counterpart of the plan above: a label equal to the alias is printed once, a branch
  // without a commit has no "@", and with neither git merge off nor a first deploy the mode is
  // "git merge".
  deployPlan merging;
  merging.Target.Alias = "shop";
  merging.Target.Site.Domain = "shop.acme.test";
  merging.Target.Site.Label = "shop";
  merging.Branch = "feature/x";
  merging.DirtyCount = 1;

  deployPlan disabledFirst = minimal;  // git merge off wins over first deploy in the mode line
  disabledFirst.GitMergeDisabled = true;

  const std::vector<Case> cases = {
      {"the fewest lines", minimal,
       "\n"
       "┌─ Deploy plan ──────────────────────────────────────────────\n"
       "│ Site:     docs.acme.test\n"
       "│ Alias:    docs\n"
       "│ Mode:     first deploy\n"
       "│ Git:      clean\n"
       "│ Server:   idle\n"
       "└───────────────────────────────────────────────────────────\n"},
      {"every line", everything,
       "\n"
       "┌─ Deploy plan ──────────────────────────────────────────────\n"
       "│ Site:     shop.acme.test\n"
       "│ Alias:    Production (prod)\n"
       "│ Match:    git branch mapping\n"
       "│ Branch:   main @ 1a2b3c4\n"
       "│ Mode:     full replace (git merge off)\n"
       "│ Git:      3 uncommitted change(s) ⚠\n"
       "│ Warning:  checked-out branch differs from mapped branch ⚠\n"
       "│ Warning:  deploying production branch with local changes ⚠\n"
       "│ Server:   deployment in progress (queued) ⚠\n"
       "└───────────────────────────────────────────────────────────\n"},
      {"a branch without a commit, git merge on", merging,
       "\n"
       "┌─ Deploy plan ──────────────────────────────────────────────\n"
       "│ Site:     shop.acme.test\n"
       "│ Alias:    shop\n"
       "│ Branch:   feature/x\n"
       "│ Mode:     git merge\n"
       "│ Git:      1 uncommitted change(s) ⚠\n"
       "│ Server:   idle\n"
       "└───────────────────────────────────────────────────────────\n"},
      {"git merge off comes before first deploy", disabledFirst,
       "\n"
       "┌─ Deploy plan ──────────────────────────────────────────────\n"
       "│ Site:     docs.acme.test\n"
       "│ Alias:    docs\n"
       "│ Mode:     full replace (git merge off)\n"
       "│ Git:      clean\n"
       "│ Server:   idle\n"
       "└───────────────────────────────────────────────────────────\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boxOf(c.plan), c.box);
  }
  // The box begins and ends with a newline, so the first and last pieces are empty: index 1 is the
  // top edge and size - 2 the bottom edge.
  const auto lines = core::split(cases[1].box, '\n');
  // Counted in characters, not bytes, since the line-drawing characters take three bytes each in
  // UTF-8. The top edge is one character longer than the bottom one, and that is part of the
  // expected output.
  EXPECT_EQ(core::charCount(lines[1]), 61u);
  EXPECT_EQ(core::charCount(lines[lines.size() - 2]), 60u);
}

// --- what the plan holds --------------------------------------------------------

TEST_F(Plan, BuiltFromTheWorkingTreeAndTheServerRecord) {
  // The plan is built repeatedly against one repository whose state moves on: first clean on main,
  // then dirty on feature. The order of the blocks matters, since each relies on the tree left by
  // the one before.
  makeRepo();
  const std::string commit = head();
  // Reads the head anew at every call, so a target made after the checkout below sees feature, not
  // main.
  auto targetFor = [&](const std::string& mapped, bool autoResolved) {
    pushTarget t;
    t.Alias = "shop";
    t.Site.ID = "site-shop";
    t.Site.Domain = "shop.acme.test";
    t.Site.DeployBranch = mapped;
    t.Head = git::CurrentHead(service.project().string());
    t.AutoResolved = autoResolved;
    return t;
  };
  // A non-empty setup type marks a site that has been deployed to before; together with GitMerge
  // it gives a plan that is neither a first deploy nor a full replace.
  api::SiteInfo setUpMerging;
  setUpMerging.SetupType = "upload";
  setUpMerging.GitMerge = true;

  // Clean, mapped branch Main with main checked out: not a mismatch.
  deployPlan p = buildDeployPlan(targetFor("Main", true), setUpMerging, service.project().string(), kNoBranchOption,
                                 treeOf(service.project()));
  // The branch keeps the spelling of the mapping, "Main", although main is checked out; only the
  // comparison ignores case.
  EXPECT_EQ(p.Branch, "Main");
  EXPECT_EQ(p.CommitShort, commit.substr(0, 7));
  EXPECT_EQ(p.CWD, service.project().string());
  EXPECT_EQ(p.DirtyCount, 0);
  EXPECT_FALSE(p.BranchMismatch);
  // A production branch alone is no risk. It takes uncommitted changes as well, and the tree is
  // still clean here.
  EXPECT_FALSE(p.ProductionRisk);
  EXPECT_FALSE(p.HasActiveDeploy);
  EXPECT_FALSE(p.GitMergeDisabled);
  EXPECT_FALSE(p.FirstDeploy);
  EXPECT_TRUE(p.AutoResolved);
  // Silent, because the target was auto-resolved and nothing in the plan calls for a question.
  EXPECT_TRUE(p.canSilentDeploy(kNoSiteOption));

  // Two changes on a feature branch while the site maps main: a mismatch,
  // and deploying main with changes is a production risk.
  repo.git({"checkout", "-q", "-b", "feature"});
  // One tracked file is modified and one untracked file is added. Both count, which gives the
  // DirtyCount of 2 below.
  writeFile(service.projectFile("index.html"), "<h1>Changed</h1>\n");
  writeFile(service.projectFile("new.txt"), "new\n");
  p = buildDeployPlan(targetFor("main", false), setUpMerging, service.project().string(), kNoBranchOption,
                      treeOf(service.project()));
  // The mapping decides the branch of the plan, not the checkout, which is on feature.
  EXPECT_EQ(p.Branch, "main");
  EXPECT_EQ(p.DirtyCount, 2);
  EXPECT_TRUE(p.BranchMismatch);
  EXPECT_TRUE(p.ProductionRisk);
  EXPECT_FALSE(p.canSilentDeploy(kNoSiteOption));

  // --branch main on that dirty tree with no mapping: still a production risk.
  p = buildDeployPlan(targetFor("", false), setUpMerging, service.project().string(), "main",
                      treeOf(service.project()));
  // With no mapping there is nothing to differ from, so naming main while feature is checked out
  // is not a mismatch.
  EXPECT_FALSE(p.BranchMismatch);
  EXPECT_TRUE(p.ProductionRisk);
  // Without it, the checked-out branch decides: feature is not production.
  p = buildDeployPlan(targetFor("", false), setUpMerging, service.project().string(), kNoBranchOption,
                      treeOf(service.project()));
  EXPECT_EQ(p.Branch, "feature");
  EXPECT_FALSE(p.ProductionRisk);

  // The server record's side.
  api::SiteInfo neverSetUp;  // git merge off, but never set up: first deploy only
  p = buildDeployPlan(targetFor("", false), neverSetUp, service.project().string(), kNoBranchOption,
                      treeOf(service.project()));
  // A record without a setup type counts as a first deploy, and that keeps GitMergeDisabled false
  // even though GitMerge is false. With a setup type and the same GitMerge value, the next plan
  // has it the other way round.
  EXPECT_TRUE(p.FirstDeploy);
  EXPECT_FALSE(p.GitMergeDisabled);
  api::SiteInfo replacing;
  replacing.SetupType = "upload";
  replacing.ActiveDeployment = api::ActiveDeployment{"dep-1", "deploying", "", ""};
  p = buildDeployPlan(targetFor("", false), replacing, service.project().string(), kNoBranchOption,
                      treeOf(service.project()));
  EXPECT_FALSE(p.FirstDeploy);
  EXPECT_TRUE(p.GitMergeDisabled);
  // Follows from the active deployment in the site record; the working tree plays no part in it.
  EXPECT_TRUE(p.HasActiveDeploy);
}

// The project is not made a repository here, and the target's Head stays at its default. The
// mapped branch still gives the plan its branch, but with no checked-out branch and no changes
// there can be neither a mismatch nor a production risk.
TEST_F(Plan, OutsideGitThereIsNoCommitAndNoChange) {
  writeFile(service.projectFile("index.html"), "x\n");
  pushTarget t;
  t.Alias = "shop";
  t.Site.DeployBranch = "main";
  api::SiteInfo info;
  info.SetupType = "upload";
  info.GitMerge = true;
  deployPlan p = buildDeployPlan(t, info, service.project().string(), kNoBranchOption, treeOf(service.project()));
  EXPECT_EQ(p.Branch, "main");
  EXPECT_EQ(p.CommitShort, "");
  EXPECT_EQ(p.DirtyCount, 0);
  EXPECT_FALSE(p.BranchMismatch);
  EXPECT_FALSE(p.ProductionRisk);
}

// Every case starts from an auto-resolved plan with no warnings and changes at most one field, so
// each refusal can be put down to that field alone. A target that is not auto-resolved is still
// silent when --site named it.
TEST_F(Plan, WhenAPushMayGoAheadSilently) {
  struct Case {
    std::string name;
    std::function<void(deployPlan&)> change;
    std::string siteOption;
    bool silent;
  };
  const std::vector<Case> cases = {
      {"auto-resolved and clean", [](deployPlan&) {}, "", true},
      {"named with --site", [](deployPlan& p) { p.AutoResolved = false; }, "shop", true},
      {"picked from the menu", [](deployPlan& p) { p.AutoResolved = false; }, "", false},
      {"changes", [](deployPlan& p) { p.DirtyCount = 1; }, "", false},
      {"mismatch", [](deployPlan& p) { p.BranchMismatch = true; }, "", false},
      {"running deployment", [](deployPlan& p) { p.HasActiveDeploy = true; }, "", false},
      {"git merge off", [](deployPlan& p) { p.GitMergeDisabled = true; }, "", false},
      {"production risk", [](deployPlan& p) { p.ProductionRisk = true; }, "", false},
      {"first deploy is no reason to stop", [](deployPlan& p) { p.FirstDeploy = true; }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deployPlan p;
    // Set before the change is applied, so that a case can take it back.
    p.AutoResolved = true;
    c.change(p);
    EXPECT_EQ(p.canSilentDeploy(c.siteOption), c.silent);
  }
}

// --- the decision ---------------------------------------------------------------

const std::string kActiveMenu =
    "  [D] Deploy now (queue new deployment)\n"
    "  [W] Watch current deployment\n"
    "  [C] Cancel\n"
    "\n"
    "  Choose an option [D/w/c]: ";
// The capital letter marks what an empty line picks: here E, which switches git merge on. End of
// input is not an empty line; it deploys without switching anything.
const std::string kGitMergeMenu =
    "  Git merge is disabled — upload replaces all code on the server.\n"
    "  [E] Enable git merge and deploy\n"
    "  [D] Deploy with full replace\n"
    "  [C] Cancel\n"
    "\n"
    "  Choose an option [E/d/c]: ";
// The default is no: an empty line and end of input both cancel.
const std::string kProduction =
    "  You are deploying a production branch with uncommitted changes.\n"
    "  Continue anyway? [y/N]: ";
// The default is yes, but an answer that is neither empty nor a form of yes cancels, so "sure"
// does not deploy.
const std::string kConfirm = "  Deploy now? [Y/n]: ";

// The questions come in a fixed order: the production question first, then the git-merge menu; the
// menu for a running deployment also comes before the git-merge one. The final confirmation is
// asked only if the git-merge menu was not shown and --yes was not given. Each case checks the
// exact output, the decision and the state of the service afterwards.
TEST_F(Plan, EveryPathOfTheDecision) {
  // Names the plan a case runs against; the loop below turns it into fields. menuPicked differs
  // from clean only in not being auto-resolved, and the last two shapes combine two conditions to
  // show how the questions follow one another.
  enum Shape { clean, menuPicked, dirty, production, active, mergeOff, activeAndMergeOff, productionMergeOff };
  struct Case {
    std::string name;
    Shape shape;
    PlanFlags flags;
    bool quiet;
    // One line per question, in the order asked. Surplus lines stay unread, as in the dry run that
    // is given "y" but asks nothing.
    std::string answers;
    // Whether the box is printed. It is left out only when the push goes ahead without any
    // question; a dry run shows it as well.
    bool box;
    std::string afterBox;  // after the box and its empty line, or all that is printed
    PlanAction action;
    // Compared twice: with the decision returned and with the setting the service reports
    // afterwards.
    bool enabled;
    // Tells a cancel caused by an error or an unusable answer from one the user chose.
    bool failed;
  };
  // Printed in place of the box when nothing is asked, and dropped under quiet. Domain, branch and
  // commit must match the plan built in the loop.
  const std::string deploying = "→ Deploying blog.example.test (main @ 1a2b3c4)...\n";
  // Example with two menus and the answers "\nd\n": the empty line takes the default D of the
  // first menu, "d" picks full replace in the second, and no confirmation follows. The menus treat
  // unknown answers differently: "x" deploys in the menu for a running deployment but cancels with
  // failed set in the git-merge menu. Answers are trimmed and ignore case, so "YES " and "  Watch
  // " are accepted.
  const std::vector<Case> cases = {
      {"dry run",
       clean,
       {.dryRun = true},
       false,
       "",
       true,
       "  Dry run — no deployment started.\n",
       PlanAction::Cancel,
       false,
       false},
      {"dry run asks nothing",
       production,
       {.yes = true, .dryRun = true},
       false,
       "y\n",
       true,
       "  Dry run — no deployment started.\n",
       PlanAction::Cancel,
       false,
       false},
      {"silent", clean, {}, false, "", false, deploying, PlanAction::Deploy, false, false},
      {"silent and quiet", clean, {}, true, "", false, "", PlanAction::Deploy, false, false},
      {"yes with changes", dirty, {.yes = true}, false, "", false, deploying, PlanAction::Deploy, false, false},
      {"yes and force with a production risk",
       production,
       {.yes = true, .force = true},
       false,
       "",
       false,
       deploying,
       PlanAction::Deploy,
       false,
       false},
      {"yes with git merge off and nothing else",
       mergeOff,
       {.yes = true},
       false,
       "",
       false,
       deploying,
       PlanAction::Deploy,
       false,
       false},
      {"menu-picked and clean: confirm", menuPicked, {}, false, "\n", true, kConfirm, PlanAction::Deploy, false, false},
      {"changes: confirm with yes", dirty, {}, false, "YES \n", true, kConfirm, PlanAction::Deploy, false, false},
      {"changes: declined", dirty, {}, false, "n\n", true, kConfirm, PlanAction::Cancel, false, false},
      {"changes: anything else is no", dirty, {}, false, "sure\n", true, kConfirm, PlanAction::Cancel, false, false},
      {"production: yes, then confirm",
       production,
       {},
       false,
       "y\n\n",
       true,
       kProduction + kConfirm,
       PlanAction::Deploy,
       false,
       false},
      {"production: the default is no",
       production,
       {},
       false,
       "\n",
       true,
       kProduction,
       PlanAction::Cancel,
       false,
       false},
      {"production under yes: one question",
       production,
       {.yes = true},
       false,
       "y\n",
       true,
       kProduction,
       PlanAction::Deploy,
       false,
       false},
      {"production under yes: declined",
       production,
       {.yes = true},
       false,
       "",
       true,
       kProduction,
       PlanAction::Cancel,
       false,
       false},
      {"production with force: only the confirmation",
       production,
       {.force = true},
       false,
       "\n",
       true,
       kConfirm,
       PlanAction::Deploy,
       false,
       false},
      {"running deployment: empty answer deploys",
       active,
       {},
       false,
       "\n\n",
       true,
       kActiveMenu + kConfirm,
       PlanAction::Deploy,
       false,
       false},
      {"running deployment: d deploys",
       active,
       {},
       false,
       "d\ny\n",
       true,
       kActiveMenu + kConfirm,
       PlanAction::Deploy,
       false,
       false},
      {"running deployment: anything else deploys",
       active,
       {},
       false,
       "x\n\n",
       true,
       kActiveMenu + kConfirm,
       PlanAction::Deploy,
       false,
       false},
      {"running deployment: watch",
       active,
       {},
       false,
       "  Watch \n",
       true,
       kActiveMenu,
       PlanAction::Watch,
       false,
       false},
      {"running deployment: W", active, {}, false, "W\n", true, kActiveMenu, PlanAction::Watch, false, false},
      {"running deployment: cancel", active, {}, false, "c\n", true, kActiveMenu, PlanAction::Cancel, false, false},
      {"running deployment: cancel spelt out",
       active,
       {},
       false,
       "Cancel\n",
       true,
       kActiveMenu,
       PlanAction::Cancel,
       false,
       false},
      {"running deployment under yes: no confirmation",
       active,
       {.yes = true},
       false,
       "d\n",
       false,
       deploying,
       PlanAction::Deploy,
       false,
       false},
      {"git merge off: empty answer enables",
       mergeOff,
       {},
       false,
       "\n",
       true,
       kGitMergeMenu + "✓ Git merge enabled.\n",
       PlanAction::Deploy,
       true,
       false},
      {"git merge off: enable spelt out",
       mergeOff,
       {},
       false,
       "Enable\n",
       true,
       kGitMergeMenu + "✓ Git merge enabled.\n",
       PlanAction::Deploy,
       true,
       false},
      {"git merge off: enabling, quiet",
       mergeOff,
       {},
       true,
       "e\n",
       true,
       kGitMergeMenu,
       PlanAction::Deploy,
       true,
       false},
      {"git merge off: full replace",
       mergeOff,
       {},
       false,
       "d\n",
       true,
       kGitMergeMenu,
       PlanAction::Deploy,
       false,
       false},
      {"git merge off: deploy spelt out",
       mergeOff,
       {},
       false,
       "deploy\n",
       true,
       kGitMergeMenu,
       PlanAction::Deploy,
       false,
       false},
      {"git merge off: cancel", mergeOff, {}, false, "c\n", true, kGitMergeMenu, PlanAction::Cancel, false, false},
      {"git merge off: end of input deploys without enabling",
       mergeOff,
       {},
       false,
       "",
       true,
       kGitMergeMenu,
       PlanAction::Deploy,
       false,
       false},
      {"git merge off under yes: end of input does not enable either",
       productionMergeOff,
       {.yes = true},
       false,
       "y\n",
       true,
       kProduction + kGitMergeMenu,
       PlanAction::Deploy,
       false,
       false},
      {"git merge off: an answer the menu does not have",
       mergeOff,
       {},
       false,
       "x\n",
       true,
       kGitMergeMenu,
       PlanAction::Cancel,
       false,
       true},
      {"both menus, no confirmation",
       activeAndMergeOff,
       {},
       false,
       "\nd\n",
       true,
       kActiveMenu + kGitMergeMenu,
       PlanAction::Deploy,
       false,
       false},
      {"both menus, watch ends it",
       activeAndMergeOff,
       {},
       false,
       "w\n",
       true,
       kActiveMenu,
       PlanAction::Watch,
       false,
       false},
      {"production under yes, then the git-merge menu",
       productionMergeOff,
       {.yes = true},
       false,
       "y\ne\n",
       true,
       kProduction + kGitMergeMenu + "✓ Git merge enabled.\n",
       PlanAction::Deploy,
       true,
       false},
  };
  api::Client client = clientFor("");  // site-blog is in the personal workspace
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with git merge off on the service.
    auto info = client.GetSiteInfo("site-blog");
    ASSERT_TRUE(info) << info.error().text();
    // The service call flips the setting, so it may be made only when git merge is on; an
    // unconditional call would switch it on for every other case.
    if (info->GitMerge) {
      ASSERT_TRUE(client.ToggleGitMerge("site-blog"));
    }

    deployPlan plan;
    plan.Target.Alias = "blog";
    plan.Target.Site.ID = "site-blog";
    plan.Target.Site.Domain = "blog.example.test";
    plan.Branch = "main";
    plan.CommitShort = "1a2b3c4";
    plan.AutoResolved = c.shape != menuPicked;
    // The dirty shape gives 2 changes, the two production shapes 1, the others 0. The production
    // shapes need at least one, because the risk stands for a production branch with uncommitted
    // changes.
    plan.DirtyCount = c.shape == dirty ? 2 : (c.shape == production || c.shape == productionMergeOff) ? 1 : 0;
    plan.ProductionRisk = c.shape == production || c.shape == productionMergeOff;
    plan.HasActiveDeploy = c.shape == active || c.shape == activeAndMergeOff;
    if (plan.HasActiveDeploy) plan.SiteInfo.ActiveDeployment = api::ActiveDeployment{"dep-1", "deploying", "", ""};
    // The plan states git merge off only for these shapes, while the service has it off in every
    // case. The decision therefore has to go by the plan for its questions.
    plan.GitMergeDisabled = c.shape == mergeOff || c.shape == activeAndMergeOff || c.shape == productionMergeOff;

    // The context is shared by all cases, so this is set each time and does not linger from a
    // quiet case.
    ctx.global.quiet = c.quiet;
    in.str(c.answers);
    // Replacing the text does not reset the stream's state. A case that ran into end of input
    // would leave its flags set, and every read in the next case would fail at once.
    in.clear();
    out.str("");
    PlanDecision d = resolveDeployPlan(ctx, client, plan, c.flags, kNoSiteOption);

    // The box is followed by one empty line. Quiet drops the confirming messages but not the box
    // or the menus, since the user still has to answer.
    EXPECT_EQ(out.str(), (c.box ? boxOf(plan) + "\n" : std::string()) + c.afterBox);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.gitMergeEnabled, c.enabled);
    EXPECT_EQ(d.failed, c.failed);
    // Asks the service again rather than relying on the decision, which shows that a full replace
    // or a cancel has left the setting alone.
    auto after = client.GetSiteInfo("site-blog");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->GitMerge, c.enabled);
  }
}

// The service refuses the one request that switches git merge. The user asked for merging, so the
// deployment must not fall back to a full replace: the decision is Cancel with failed set, and the
// message of the reply is shown.
TEST_F(Plan, AFailedSwitchOfGitMergeCancels) {
  // The fault has to be in place before the decision, which sends the request as soon as "e" is
  // read.
  ASSERT_TRUE(service.server().addFault(answerOnce("POST", "/cli/sites/site-blog/toggle-git-merge", 403,
                                                   R"({"message": "Only admins may change this.", "status": 403})")));
  deployPlan plan;
  plan.Target.Alias = "blog";
  plan.Target.Site.ID = "site-blog";
  plan.Target.Site.Domain = "blog.example.test";
  plan.AutoResolved = true;
  plan.GitMergeDisabled = true;
  in.str("e\n");

  PlanDecision d = resolveDeployPlan(ctx, clientFor(""), plan, {}, kNoSiteOption);

  EXPECT_EQ(out.str(),
            boxOf(plan) + "\n" + kGitMergeMenu + "Failed to enable git merge: Only admins may change this.\n");
  EXPECT_EQ(d.action, PlanAction::Cancel);
  EXPECT_FALSE(d.gitMergeEnabled);
  EXPECT_TRUE(d.failed);
}

// The function sends a flip, not a fixed value, and reports whether the service accepted it. The
// confirmation depends on the new state in the reply, so one function call prints it and the next
// does not.
TEST_F(Plan, EnablingGitMerge) {
  api::Client client = clientFor("");
  // Off to on: confirmed, unless quiet.
  EXPECT_TRUE(enableGitMergeOnServer(ctx, client, "site-blog"));
  EXPECT_EQ(out.str(), "✓ Git merge enabled.\n");
  // On to off (the service flips it): nothing to confirm, still accepted.
  out.str("");
  EXPECT_TRUE(enableGitMergeOnServer(ctx, client, "site-blog"));
  EXPECT_EQ(out.str(), "");
  // From here the output stays empty even though this third call switches git merge on again.
  ctx.global.quiet = true;
  EXPECT_TRUE(enableGitMergeOnServer(ctx, client, "site-blog"));
  EXPECT_EQ(out.str(), "");
  auto info = client.GetSiteInfo("site-blog");
  ASSERT_TRUE(info);
  // Three flips starting from off: on, off, on.
  EXPECT_TRUE(info->GitMerge);
}

// --- through push -------------------------------------------------------------

const char* kBlogAndShop = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "blog": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "blog"}}})";

// The checked-out branch picks the site through the mappings of the link file: main leads to shop
// and its production question, blog to the site whose git merge is off and thus to the git-merge
// menu. A cancelled push ends with exit code 1, whether the user declined or gave an unusable
// answer.
TEST_F(Plan, PushFollowsTheDecision) {
  struct Case {
    std::string name;
    std::string branch;
    std::vector<std::string> words;
    std::string answers;
    int exitCode;
    bool deployed;
    std::string ending;  // the end of what is printed, up to the result of the deployment
    bool mergeOnAfter;   // site-blog's git merge afterwards
  };
  const std::vector<Case> cases = {
      {"declining ends with one: nothing was deployed",
       "main",
       {"push"},
       "n\n",
       1,
       false,
       kProduction + "Cancelled.\n",
       false},
      {"cancelling the git-merge menu ends with one",
       "blog",
       {"push"},
       "c\n",
       1,
       false,
       kGitMergeMenu + "Cancelled.\n",
       false},
      {"an answer the git-merge menu does not have ends with one",
       "blog",
       {"push"},
       "maybe\n",
       1,
       false,
       kGitMergeMenu + "Cancelled.\n",
       false},
      {"full replace deploys", "blog", {"push"}, "d\n", 0, true, "✓ Deployment completed successfully!\n", false},
      {"enabling deploys", "blog", {"push"}, "\n", 0, true, "✓ Deployment completed successfully!\n", true},
      {"yes and force deploy a dirty main without a question",
       "main",
       {"push", "--yes", "--force"},
       "",
       0,
       true,
       "✓ Deployment completed successfully!\n",
       false},
  };
  makeRepo();
  // Written after the commit; the ignore rule from makeRepo keeps it out of the count of changes.
  service.writeLink(kBlogAndShop);
  api::Client blog = clientFor("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -B creates the branch or resets it to the current commit, so the same command serves a first
    // use of blog and a return to main.
    repo.git({"checkout", "-q", "-B", c.branch});
    // An untracked file is enough to make the tree dirty, which is what turns main into a
    // production risk.
    writeFile(service.projectFile("change.txt"), "dirty\n");
    auto info = blog.GetSiteInfo("site-blog");
    ASSERT_TRUE(info);
    // Enabling in an earlier case would otherwise carry over, and the git-merge menu would not
    // appear.
    if (info->GitMerge) {
      ASSERT_TRUE(blog.ToggleGitMerge("site-blog"));
    }
    // Counts both sites, so that a declined push is shown to have started a deployment on neither.
    std::size_t before =
        service.server().deployments("site-shop").size() + service.server().deployments("site-blog").size();

    auto r = service.run(c.words, c.answers);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    // Cuts off the finishing time, which differs from run to run. A cancelled push has no such
    // line; find then returns npos, and substr keeps the whole output.
    std::string upToResult = r.out.substr(0, r.out.find("  Finished at: "));
    EXPECT_TRUE(upToResult.ends_with(c.ending)) << r.out;
    std::size_t after =
        service.server().deployments("site-shop").size() + service.server().deployments("site-blog").size();
    EXPECT_EQ(after - before, c.deployed ? 1u : 0u);
    auto now = blog.GetSiteInfo("site-blog");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->GitMerge, c.mergeOnAfter);
  }
}

TEST_F(Plan, WatchingTheRunningDeploymentFollowsItWithoutUploading) {
  makeRepo();
  service.writeLink(kBlogAndShop);
  // A real deployment to watch, reported as still running.
  ASSERT_EQ(service.run({"push"}).exitCode, 0);
  auto past = service.server().deployments("site-shop");
  // Has to be fatal, because past[0] is read below.
  ASSERT_EQ(past.size(), 1u);
  // The deployment has already finished. The override makes the site record name it as running, so
  // that the next push offers the menu, while its log and result remain those of the real
  // deployment.
  service.server().setActiveDeployment("site-shop",
                                       devserver::ActiveDeploymentOverride{past[0].id, "deploying", "", ""});
  // Drops the requests of the first push; its upload would otherwise fail the check for POST at
  // the end.
  service.server().clearRequests();

  auto r = service.run({"push"}, "w\n");

  EXPECT_EQ(r.exitCode, 0);
  // The whole output arrives with the one answer "finished", printed as
  // the log has it.
  EXPECT_TRUE(r.out.ends_with(kActiveMenu + "\n⟳ Waiting for deployment to complete...\n\n" + past[0].output +
                              "\n✓ Deployment completed successfully!\n  Finished at: " + past[0].finishedAt + "\n"))
      << r.out;
  // Watching must branch off before the project is packed, not merely before it is sent.
  EXPECT_EQ(r.out.find("Project packaged"), std::string::npos);
  EXPECT_EQ(service.server().deployments("site-shop").size(), 1u);
  // Starting a deployment takes a POST, so a run without one has only read from the service.
  for (const auto& request : service.server().requests()) EXPECT_NE(request.method, "POST") << request.path;
}

// --- status ----------------------------------------------------------------------

TEST_F(Plan, StatusShowsThePlanAndAVerdict) {
  makeRepo();
  // The part that all three cases share, up to the Mode line. Each case supplies the rest, from
  // the Git line on, so the whole output is compared. The Match line appears because the mapped
  // branch is the one checked out.
  const std::string box =
      "\n"
      "┌─ Deploy plan ──────────────────────────────────────────────\n"
      "│ Site:     shop.acme.test\n"
      "│ Alias:    shop\n"
      "│ Match:    git branch mapping\n"
      "│ Branch:   main @ " +
      head().substr(0, 7) +
      "\n"
      "│ Mode:     git merge\n";
  struct Case {
    std::string name;
    std::string link;
    bool dirty;
    std::string ending;
  };
  // The second case expects 2 sites to need a mapping: blog has no deploy_branch and api has a
  // blank one, which counts the same. That hint does not change the verdict. In the third case a
  // single new file on main brings both the change count and the production warning.
  const std::vector<Case> cases = {
      {"clean and mapped",
       R"({"default": "shop", "sites": {"shop": {"site_id": "site-shop", "domain": "shop.acme.test",
           "deploy_branch": "main", "workspace_id": "ws-acme"}}})",
       false,
       "│ Git:      clean\n"
       "│ Server:   idle\n"
       "└───────────────────────────────────────────────────────────\n"
       "\n"
       "  Ready to deploy — run: tovrel push\n"
       "\n"},
      {"a site without a mapping",
       R"({"default": "shop", "sites": {"shop": {"site_id": "site-shop", "domain": "shop.acme.test",
           "deploy_branch": "main", "workspace_id": "ws-acme"},
           "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
           "api": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": " ", "workspace_id": "ws-beta"}}})",
       false,
       "│ Git:      clean\n"
       "│ Server:   idle\n"
       "└───────────────────────────────────────────────────────────\n"
       "\n"
       "  Ready to deploy — run: tovrel push\n"
       "  2 site(s) need branch mapping — run: tovrel link sync\n"
       "\n"},
      {"changes",
       R"({"default": "shop", "sites": {"shop": {"site_id": "site-shop", "domain": "shop.acme.test",
           "deploy_branch": "main", "workspace_id": "ws-acme"}}})",
       true,
       "│ Git:      1 uncommitted change(s) ⚠\n"
       "│ Warning:  deploying production branch with local changes ⚠\n"
       "│ Server:   idle\n"
       "└───────────────────────────────────────────────────────────\n"
       "\n"
       "  Review warnings above — run: tovrel push\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.writeLink(c.link);
    // Nothing removes this file again, so the dirty case has to come last; a clean case after it
    // would find one change.
    if (c.dirty) writeFile(service.projectFile("new.txt"), "x\n");
    auto r = service.run({"status"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, box + c.ending);
    EXPECT_EQ(r.err, "");
  }
  // status changes nothing.
  EXPECT_TRUE(service.server().deployments("site-shop").empty());
}

TEST_F(Plan, StatusSiteOptionCountsAsNamingTheTarget) {
  // Outside git nothing is auto-resolved; naming the site makes it ready.
  service.writeLink(kBlogAndShop);
  // Only the end is compared: the idle server, the closing edge and the verdict. The plan may pass
  // as ready because --site stands in for auto-resolving, as it does for a silent push.
  auto r = service.run({"status", "--site", "shop"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(
      r.out.ends_with("│ Server:   idle\n"
                      "└───────────────────────────────────────────────────────────\n"
                      "\n"
                      "  Ready to deploy — run: tovrel push\n"
                      "\n"))
      << r.out;
}

// Every failure goes to standard output, with nothing on standard error, and ends with exit code
// 1.
TEST_F(Plan, StatusReportsItsFailuresAndEndsWithStatusOne) {
  const auto infoDown =
      answerOnce("GET", "/cli/sites/site-shop/info", 500, R"({"message": "Database unavailable.", "status": 500})");
  struct Case {
    std::string name;
    std::vector<std::string> words;
    // Breaks one thing after the common setup. An ASSERT inside it leaves only the lambda, so the
    // case still runs on.
    std::function<void()> arrange;
    std::string printed;
  };
  // The list of available sites is sorted by alias, blog before shop, although the link file names
  // shop first.
  const std::vector<Case> cases = {
      {"unknown site",
       {"status", "--site", "nope"},
       [] {},
       "Site 'nope' not found in .tovrel.json\nAvailable sites:\n  • blog\n  • shop\n"},
      {"site info",
       {"status", "--site", "shop"},
       [&] { ASSERT_TRUE(service.server().addFault(infoDown)); },
       "Failed to fetch site info\n  Database unavailable.\n"},
      {"not logged in",
       {"status"},
       [&] { fs::remove_all(service.home() / ".tovrel/profiles"); },
       "You are not logged in. Run: tovrel login\n"},
      {"not initialised",
       {"status"},
       [&] { fs::remove(service.projectFile(".tovrel.json")); },
       "Project not initialized. Run: tovrel init\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Login and link file are put back before each case, because cases delete them; without this
    // the removed profiles would carry over into the next case. arrange has to run afterwards, or
    // its damage would be undone.
    service.signIn();
    service.writeLink(kBlogAndShop);
    c.arrange();
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.err, "");
  }
}

// Calls runStatus directly, to show that the site in its options decides the target. A known alias
// succeeds without reading the answer, an unknown one fails, and an empty one leads to the menu,
// where 9 matches no site; the default in the link file does not step in.
TEST_F(Plan, StatusAimsAtItsOwnSiteOption) {
  service.writeLink(kBlogAndShop);
  struct Case {
    const char* statusSite;
    bool succeeds;  // the menu answer 9 is no site's number
  };
  for (const Case& t : {Case{"nope", false}, Case{"shop", true}, Case{"", false}}) {
    const char* statusSite = t.statusSite;
    SCOPED_TRACE(statusSite);
    // A new context and a new answer stream for each case, so an answer read by one is there again
    // for the next.
    Context c;
    std::istringstream answers("9\n");
    c.io.in = &answers;
    c.io.out = &out;
    c.io.err = &err;
    auto done = runStatus(c, StatusOptions{.site = statusSite}, {});
    EXPECT_EQ(done.has_value(), t.succeeds);
  }
}

}  // namespace
}  // namespace tovrel::cmd
