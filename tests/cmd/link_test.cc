// The link commands: `use`, `link show` (offline, real git repositories where
// the current branch matters) and `link sync` against the local service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cmd/context.h"
#include "cmd/root.h"
#include "config/project.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

using testing::answerOnce;
using testing::readFile;
using testing::writeFile;

// A repository with one commit, on `branch`.
void makeRepo(const std::filesystem::path& dir, const std::string& branch) {
  // The commit gives the branch something to point at; without one, "git checkout --detach" would
  // fail in the detached-head test.
  testing::GitRepo(dir).init(branch).commitEmpty("start");
}

// The program's git and the set-up's git see no configuration of the machine
// and find no repository above the scratch directories.
void isolateGit() {
  tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
  // Git stops its upward search for a repository at this directory, so a project without a .git
  // counts as being outside any work tree even if the temporary directory lies inside one.
  tovrel::test::setEnv("GIT_CEILING_DIRECTORIES", std::filesystem::temp_directory_path().string());
  // GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE would point git at a fixed repository whatever the
  // current directory is, as happens when tests are started from a git hook. XDG_CONFIG_HOME would
  // lead it to another user configuration.
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "XDG_CONFIG_HOME"})
    tovrel::test::unsetEnv(name);
}

struct Ran {
  // The start value of -1 matches no exit code the tests expect, so a result that was never filled
  // in cannot pass.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// `use` and `link show` work offline: a project and a home, no service.
class OfflineLink : public ::testing::Test {
 protected:
  testing::ScratchDir home;
  testing::ScratchDir project;

  void SetUp() override {
    tovrel::test::setHome(home.path().string());
    tovrel::test::setEnv("TOVREL_SKIP_UPDATE", "1");
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    isolateGit();
    // The link is looked up from the current directory: the tests read it back with
    // LoadProjectConfig(""), which is given no path. The current directory is shared by the whole
    // process, so it is set anew before each test.
    std::filesystem::current_path(project.path());
  }

  std::filesystem::path linkPath() const { return project / ".tovrel.json"; }

  // Calls the program's entry point in-process with string streams in place of the terminal. With
  // the default empty input, the first read meets the end of input. The colour argument also makes
  // the context claim that standard output is a terminal.
  Ran run(const std::vector<std::string>& words, const std::string& input = "", bool colour = false) {
    std::istringstream in(input);
    std::ostringstream out, err;
    Context ctx;
    ctx.io.colour = colour;
    ctx.io.stdoutIsTerminal = colour;
    ctx.io.in = &in;
    ctx.io.out = &out;
    ctx.io.err = &err;
    // The first element stands for the program name, as in a real argument list, and the words of
    // the command follow it.
    ctx.argv = {"tovrel"};
    ctx.argv.insert(ctx.argv.end(), words.begin(), words.end());
    Ran ran;
    ran.exitCode = cmd::Run(ctx);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
  }
};

// Staging is written before prod and has no label. That makes two rules visible in the expected
// outputs: sites are listed in alias order, and a site without a label is headed by its alias.
const char* kTwoSites = R"({
  "default": "prod",
  "sites": {
    "staging": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "develop"},
    "prod": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "label": "Production"}
  }
})";

TEST_F(OfflineLink, WithoutAUsableLinkTheCommandsSayInitFirst) {
  // The empty string stands for no file at all. It has to come first, because the later rounds
  // leave a file behind.
  for (const char* content : {"", "{\"sites\": [1, 2]}", "not json"}) {
    SCOPED_TRACE(content);
    if (*content != '\0') writeFile(linkPath(), content);
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"use", "prod"}, {"use"}, {"link", "show"}, {"link", "list"}}) {
      Ran ran = run(words);
      EXPECT_EQ(ran.exitCode, 1);
      // Without --json this message goes to standard output and standard error stays empty.
      EXPECT_EQ(ran.out, "Project not initialized. Run: tovrel init\n");
      EXPECT_EQ(ran.err, "");
    }
  }
}

TEST_F(OfflineLink, UseSetsTheDefaultForAnExactAlias) {
  writeFile(linkPath(), kTwoSites);

  Ran ran = run({"use", "staging"});

  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out, "✓ Default site set to: staging\n");
  // The link is loaded again from disk, so the check covers what was stored and not just what was
  // printed.
  auto link = config::LoadProjectConfig("");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Default, "staging");
  // The rewrite must keep the site that was not chosen.
  EXPECT_EQ(link->Sites.size(), 2u);
}

TEST_F(OfflineLink, UseRejectsAnAliasThatDiffersInCaseOrBlanks) {
  for (const char* alias : {"Staging", " staging ", "nope"}) {
    SCOPED_TRACE(alias);
    writeFile(linkPath(), kTwoSites);
    // Comparing the content would miss a rewrite with identical bytes. Ageing the file just before
    // the run lets untouchedSinceAged() detect that too, so nothing may write to the file in
    // between.
    testing::ageFile(linkPath());

    Ran ran = run({"use", alias});

    EXPECT_EQ(ran.exitCode, 1);
    // The alias is quoted exactly as typed, blanks included, so the second round prints "Site '
    // staging ' not found".
    EXPECT_EQ(ran.out, std::string("Site '") + alias +
                           "' not found in .tovrel.json\n"
                           "Available sites:\n"
                           "  • prod\n"
                           "  • staging\n");
    EXPECT_EQ(readFile(linkPath()), kTwoSites);
    EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
  }
}

TEST_F(OfflineLink, UseWithoutSitesSaysSo) {
  // This link is readable but holds no sites, which is a different case from an unusable file and
  // gets its own message.
  writeFile(linkPath(), R"({"default": "", "sites": {}})");
  Ran ran = run({"use"});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.out, "No sites configured. Run: tovrel init\n");
}

// The arrow marks the current default, and the numbers follow alias order, so 2 means staging. The
// prompt ends without a newline; as the input is not echoed, the next message continues on the
// same line.
const char* kUseList =
    "\n"
    "Configured sites:\n"
    "--------------------------------------------------\n"
    "▸ 1) prod (shop.acme.test)\n"
    "  2) staging (blog.example.test)\n"
    "--------------------------------------------------\n"
    "\n"
    "Select site number: ";

TEST_F(OfflineLink, UseWithoutAnAliasPicksFromTheNumberedList) {
  writeFile(linkPath(), kTwoSites);

  // The blanks around the number are ignored, so this answer counts as 2 and picks staging.
  Ran ran = run({"use"}, " 2 \n");

  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out, std::string(kUseList) + "✓ Default site set to: staging\n");
  EXPECT_EQ(config::LoadProjectConfig("")->Default, "staging");
}

TEST_F(OfflineLink, UseWithABadNumberChangesNothing) {
  // With two sites, 1 and 2 are valid, so 0 and 3 lie just outside the range. The others are a
  // word, a fraction, an empty line and the end of input; none of them falls back to the current
  // default.
  for (const char* answer : {"0\n", "3\n", "two\n", "1.5\n", "\n", ""}) {
    SCOPED_TRACE(answer);
    writeFile(linkPath(), kTwoSites);
    testing::ageFile(linkPath());

    Ran ran = run({"use"}, answer);

    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.out, std::string(kUseList) + "Invalid selection.\n");
    EXPECT_EQ(readFile(linkPath()), kTwoSites);
    EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
  }
}

// The asterisk marks the default site. A site with a label is headed by that label and gets an
// extra alias line, as Production does; staging is headed by its alias and needs none. The text
// stops before the closing blank line so that tests can append the branch line.
const char* kShowSites =
    "\n"
    "Project link (.tovrel.json):\n"
    "  Default: prod\n"
    "\n"
    "* Production — shop.acme.test\n"
    "     branch: main\n"
    "     alias:  prod\n"
    "  staging — blog.example.test\n"
    "     branch: develop\n";

TEST_F(OfflineLink, ShowOutsideARepositoryListsSitesOnly) {
  writeFile(linkPath(), kTwoSites);
  testing::ageFile(linkPath());

  Ran ran = run({"link", "show"});

  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out, std::string(kShowSites) + "\n");
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

TEST_F(OfflineLink, ShowNamesTheSitesOfTheCurrentBranch) {
  struct Case {
    std::string branch;
    std::string line;
  };
  // DEVELOP matches the mapped branch develop, so case is ignored in the comparison, while the
  // output keeps the spelling git reports.
  const std::vector<Case> cases = {
      {"main", "  Current git branch 'main' → Production (shop.acme.test)\n"},
      {"DEVELOP", "  Current git branch 'DEVELOP' → staging (blog.example.test)\n"},
      {"feature/x", "  Current git branch 'feature/x' has no site mapping.\n"},
  };
  writeFile(linkPath(), kTwoSites);
  // The repository begins on a branch named start, which no site is mapped to, and each round then
  // moves to its own branch.
  makeRepo(project.path(), "start");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    // The option -B creates the branch, or resets it if it exists, so a round does not depend on
    // the one before. The link file is untracked and stays in place through the checkout.
    testing::GitRepo(project.path()).git({"checkout", "-q", "-B", c.branch});

    Ran ran = run({"link", "show"});

    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out, std::string(kShowSites) + "\n" + c.line + "\n");
  }
}

TEST_F(OfflineLink, ShowOnADetachedHeadHasNoBranchLine) {
  writeFile(linkPath(), kTwoSites);
  makeRepo(project.path(), "main");
  // HEAD now points straight at a commit, so there is no branch name. The expected output is then
  // the same as outside a repository.
  testing::GitRepo(project.path()).git({"checkout", "-q", "--detach"});

  Ran ran = run({"link", "show"});

  EXPECT_EQ(ran.out, std::string(kShowSites) + "\n");
}

TEST_F(OfflineLink, ShowReportsSeveralMatchesBlankBranchesAndAStaleDefault) {
  // The default "ghost" names no site, so no entry gets the asterisk. "Main" and " main" both
  // match the branch main, since case and outer blanks are ignored. The branch of c is just blanks
  // and d has none, which makes the count of 2 missing. The blank label of c is treated as no
  // label, so its alias is shown.
  writeFile(linkPath(), R"({"default": "ghost", "sites": {
    "b": {"site_id": "s-b", "domain": "b.test", "deploy_branch": "Main"},
    "a": {"site_id": "s-a", "domain": "a.test", "deploy_branch": " main"},
    "c": {"site_id": "s-c", "domain": "c.test", "deploy_branch": "   ", "label": "  "},
    "d": {"site_id": "s-d", "domain": "d.test"}}})");
  makeRepo(project.path(), "main");

  Ran ran = run({"link", "show"});

  EXPECT_EQ(ran.exitCode, 0);
  // Branch values are printed as stored: a keeps its leading blank and c shows its three blanks,
  // while d, which has no value, reads "(not mapped)". The several matches are named in alias
  // order, [a b].
  EXPECT_EQ(ran.out,
            "\n"
            "Project link (.tovrel.json):\n"
            "  Default: ghost\n"
            "\n"
            "  a — a.test\n"
            "     branch:  main\n"
            "  b — b.test\n"
            "     branch: Main\n"
            "  c — c.test\n"
            "     branch:    \n"
            "  d — d.test\n"
            "     branch: (not mapped)\n"
            "\n"
            "  Current git branch 'main' matches multiple sites: [a b]\n"
            "\n"
            "  2 site(s) missing deploy_branch. Run: tovrel link sync\n"
            "\n");
}

TEST_F(OfflineLink, ShowWithoutSites) {
  // A null value for sites is accepted as an empty list, unlike the array of numbers that makes
  // the link unusable in the first test. Showing such a link succeeds, whereas "use" fails on a
  // link without sites.
  writeFile(linkPath(), R"({"sites": null})");
  Ran ran = run({"link", "show"});
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out,
            "\n"
            "Project link (.tovrel.json):\n"
            "  Default: (not set)\n"
            "\n"
            "  No sites configured.\n");
}

// On a terminal only the lines meant to stand out carry colour.
TEST_F(OfflineLink, OnATerminalOnlyTheNamedLinesAreColoured) {
  writeFile(linkPath(), R"({"default": "a", "sites": {
    "a": {"site_id": "s-a", "domain": "a.test", "deploy_branch": "main"},
    "b": {"site_id": "s-b", "domain": "b.test"}}})");
  makeRepo(project.path(), "main");

  Ran show = run({"link", "show"}, "", true);

  // Code 36 is cyan for the current branch and 33 is yellow for the missing mapping. The reset
  // comes before the newline, so the colour does not run into the following line.
  EXPECT_EQ(show.out,
            "\n"
            "Project link (.tovrel.json):\n"
            "  Default: a\n"
            "\n"
            "* a — a.test\n"
            "     branch: main\n"
            "  b — b.test\n"
            "     branch: (not mapped)\n"
            "\n"
            "\x1b[36m  Current git branch 'main' → a (a.test)\x1b[0m\n"
            "\n"
            "\x1b[33m  1 site(s) missing deploy_branch. Run: tovrel link sync\x1b[0m\n"
            "\n");

  // Success is printed in green, code 32. In the failure below, just the first line is red, code
  // 31, and the list of aliases stays plain.
  Ran use = run({"use", "b"}, "", true);
  EXPECT_EQ(use.out, "\x1b[32m✓ Default site set to: b\x1b[0m\n");
  Ran wrong = run({"use", "c"}, "", true);
  EXPECT_EQ(wrong.out,
            "\x1b[31mSite 'c' not found in .tovrel.json\x1b[0m\n"
            "Available sites:\n"
            "  • a\n"
            "  • b\n");
}

// `link sync` against the local service.
class LinkSync : public ::testing::Test {
 protected:
  testing::ServiceFixture service;

  void SetUp() override {
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    isolateGit();
    // Git also reads its user configuration from the home directory, so this completes the
    // isolation for the repositories that makeRepo() sets up.
    tovrel::test::setHome(service.home().string());
  }

  std::filesystem::path linkPath() const { return service.projectFile(".tovrel.json"); }

  // Ageing must be the last thing done to the file before the command runs; a later write would
  // itself count as touching it.
  void writeAgedLink(const std::string& json) {
    service.writeLink(json);
    testing::ageFile(linkPath());
  }
};

// Both sites already have a branch, so a sync has nothing to fetch a mapping for and nothing to
// ask. The compact layout differs from the indented one the program writes, so a rewrite would
// also show in the content.
const char* kMappedLink = R"({"default": "shop", "sites": {
  "blog": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "develop"},
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"}}})";

TEST_F(LinkSync, InStepAlreadyItOnlyShowsTheLink) {
  service.signIn();
  writeAgedLink(kMappedLink);

  auto ran = service.run({"link", "sync"});

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // There is no "Checking branch mappings" line, because no site lacks a branch.
  EXPECT_EQ(ran.out,
            "\n"
            "\n"
            "Project link (.tovrel.json):\n"
            "  Default: shop\n"
            "\n"
            "  blog — blog.example.test\n"
            "     branch: develop\n"
            "* shop — shop.acme.test\n"
            "     branch: main\n"
            "\n");
  EXPECT_EQ(readFile(linkPath()), kMappedLink);
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));

  // The option leaves out the closing display of the link, which was the whole output of the first
  // run. It does not silence questions, as BranchAnswersThatConflictAreAskedAgain shows.
  auto quiet = service.run({"link", "sync", "--quiet"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

TEST_F(LinkSync, FailsWithPushCancelledWithoutLoginOrLink) {
  struct Case {
    std::string name;
    bool signedIn;
    std::string line;
  };
  // The order of the two cases matters: the fixture stays signed in after the second, so the case
  // without a login has to run first.
  for (const Case& c : {Case{"no login", false, "You are not logged in. Run: tovrel login\n"},
                        Case{"no link", true, "Project not initialized. Run: tovrel init\n"}}) {
    SCOPED_TRACE(c.name);
    if (c.signedIn) service.signIn();

    auto ran = service.run({"link", "sync"});

    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.out, c.line);
    // The reason is on standard output, while standard error both starts and ends with the general
    // message. What stands between the two is not compared.
    EXPECT_TRUE(ran.err.starts_with("Error: push cancelled\n")) << ran.err;
    EXPECT_TRUE(ran.err.ends_with("\npush cancelled\n")) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(linkPath()));
  }
}

TEST_F(LinkSync, ALinkWithoutSitesBeforeOrAfterPruning) {
  service.signIn();
  // Here the link is empty from the start, so nothing is pruned and the command fails with the
  // single line about missing sites.
  service.writeLink(R"({"default": "", "sites": {}})");
  auto empty = service.run({"link", "sync"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "No sites configured. Run: tovrel init\n");

  // The service does not know this site, so it is pruned. It was also the default, which is why
  // the rewritten file has an empty default.
  service.writeLink(R"({"default": "gone", "sites": {"gone": {"site_id": "site-deleted", "domain": "gone.test"}}})");
  auto pruned = service.run({"link", "sync"});
  EXPECT_EQ(pruned.exitCode, 1);
  EXPECT_EQ(pruned.out,
            "\n"
            "Removed stale sites from .tovrel.json (no longer on Tovrel):\n"
            "  • gone\n"
            "  The previous link is kept as .tovrel.json.bak\n"
            "✓ Updated .tovrel.json\n"
            "\n"
            "No sites configured. Run: tovrel init\n");
  // The program writes the link with two-space indentation and no newline at the end.
  EXPECT_EQ(readFile(linkPath()), "{\n  \"default\": \"\",\n  \"sites\": {}\n}");
  // The backup holds the earlier text exactly, in its original layout, so the removed site can be
  // recovered.
  EXPECT_EQ(readFile(service.projectFile(".tovrel.json.bak")),
            R"({"default": "gone", "sites": {"gone": {"site_id": "site-deleted", "domain": "gone.test"}}})");
}

TEST_F(LinkSync, AServiceFailureFailsTheCommandAndLeavesTheFile) {
  service.signIn();
  // The site "gone" would be pruned if the catalog had been answered. An unchanged file therefore
  // shows that a failed request is not mistaken for a list without that site.
  std::string json = R"({"default": "blog", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
    "gone": {"site_id": "site-deleted", "domain": "gone.test"}}})";
  writeAgedLink(json);
  // The fault must be in place before the run, otherwise the request would succeed. The message in
  // its body is what the command is expected to repeat after its own prefix.
  ASSERT_TRUE(service.server().addFault(answerOnce("GET", "/cli/catalog", 500, R"({"message": "Try later."})")));

  auto ran = service.run({"link", "sync"});

  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("Error: failed to fetch sites from Tovrel: Try later.\n")) << ran.err;
  EXPECT_EQ(readFile(linkPath()), json);
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

// One site left without a branch after the service was asked: the current
// git branch is offered and Enter takes it.
TEST_F(LinkSync, TheOneMissingSiteIsOfferedTheCurrentBranch) {
  service.signIn();
  makeRepo(service.project(), "feature");
  // Neither site has a branch. The service supplies main for shop, which leaves blog as the one
  // site to ask about.
  service.writeLink(R"({"default": "blog", "sites": {
    "blog": {"site_id": "site-blog", "domain": "blog.example.test"},
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-acme"}}})");

  // A single empty line is the whole input, so the command may ask one question, and the answer
  // takes the suggested 'feature'.
  auto ran = service.run({"link", "sync"}, "\n");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // The mapping is saved in two steps with a message for each: first the branch from the service,
  // then the answer. The link shown at the end already contains both, so the current branch
  // resolves to blog.
  EXPECT_EQ(ran.out,
            "\n"
            "Checking branch mappings from Tovrel...\n"
            "  shop.acme.test → main (from Tovrel)\n"
            "✓ Branch mappings synced from Tovrel to .tovrel.json\n"
            "\n"
            "\n"
            "Some sites still need a git branch mapping in .tovrel.json.\n"
            "  Map each site to a git branch so tovrel push picks the right target automatically.\n"
            "  Example: develop → staging, main → production.\n"
            "\n"
            "  Git branch for blog.example.test (Enter for 'feature'): "
            "✓ Branch mappings saved to .tovrel.json\n"
            "\n"
            "\n"
            "\n"
            "Project link (.tovrel.json):\n"
            "  Default: blog\n"
            "\n"
            "* blog — blog.example.test\n"
            "     branch: feature\n"
            "  shop — shop.acme.test\n"
            "     branch: main\n"
            "\n"
            "  Current git branch 'feature' → blog (blog.example.test)\n"
            "\n");
  auto link = config::LoadProjectConfig("");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Sites.at("blog").DeployBranch, "feature");
  EXPECT_EQ(link->Sites.at("shop").DeployBranch, "main");
}

// Several sites without a branch: no suggestion; a branch that another site
// carries (in any case, also one given a moment ago) is refused and asked
// again; an empty answer then gives up without a "Skipped" line, while an
// empty first answer skips.
TEST_F(LinkSync, BranchAnswersThatConflictAreAskedAgain) {
  service.signIn();
  makeRepo(service.project(), "main");
  // The aliases b and c point to the same site, so their prompts look alike and can be told apart
  // by the order of aliases alone. live already carries main, which is what the first answer
  // collides with.
  service.writeLink(R"({"default": "a", "sites": {
    "a": {"site_id": "site-blog", "domain": "blog.example.test"},
    "b": {"site_id": "site-docs", "domain": "docs.acme.test", "workspace_id": "ws-acme"},
    "c": {"site_id": "site-docs", "domain": "docs.acme.test", "workspace_id": "ws-acme"},
    "live": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"}}})");

  // The answers are used up in alias order. For a, MAIN is refused because live has main, then
  // staging is taken. For b, Staging is refused because a has just received staging, and the empty
  // line gives up. For c, the last empty line is a first answer and skips the site.
  auto ran = service.run({"link", "sync", "--quiet"}, "MAIN\nstaging\nStaging\n\n\n");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // Questions and refusals appear even with --quiet; what is left out is the display of the link
  // at the end. One accepted answer is enough for the line saying that the mappings were saved.
  EXPECT_EQ(ran.out,
            "\n"
            "Checking branch mappings from Tovrel...\n"
            "\n"
            "Some sites still need a git branch mapping in .tovrel.json.\n"
            "  Map each site to a git branch so tovrel push picks the right target automatically.\n"
            "  Example: develop → staging, main → production.\n"
            "\n"
            "  Git branch for blog.example.test (e.g. main, develop): "
            "  Branch 'MAIN' is already mapped to 'live'.\n"
            "  Git branch for blog.example.test (e.g. main, develop): "
            "  Git branch for docs.acme.test (e.g. main, develop): "
            "  Branch 'Staging' is already mapped to 'a'.\n"
            "  Git branch for docs.acme.test (e.g. main, develop): "
            "  Git branch for docs.acme.test (e.g. main, develop): "
            "  Skipped c — no branch saved.\n"
            "✓ Branch mappings saved to .tovrel.json\n"
            "\n");
  auto link = config::LoadProjectConfig("");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Sites.at("a").DeployBranch, "staging");
  // A refused answer leaves no trace: b stays without a branch, just like c, which was skipped.
  EXPECT_EQ(link->Sites.at("b").DeployBranch, "");
  EXPECT_EQ(link->Sites.at("c").DeployBranch, "");
  EXPECT_EQ(link->Sites.at("live").DeployBranch, "main");
}

TEST_F(LinkSync, EndOfInputStoresNothing) {
  service.signIn();
  std::string json = R"({"default": "a", "sites": {
    "a": {"site_id": "site-blog", "domain": "blog.example.test"},
    "b": {"site_id": "site-docs", "domain": "docs.acme.test", "workspace_id": "ws-acme"}}})";
  writeAgedLink(json);

  // Empty input means that the first read already meets the end. Both sites are then skipped, as
  // if an empty line had been entered, and the command still succeeds instead of asking again
  // forever.
  auto ran = service.run({"link", "sync", "--quiet"}, "");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // The output must end with the second skip, which rules out a message about saved mappings after
  // it.
  EXPECT_TRUE(
      ran.out.ends_with("  Git branch for blog.example.test (e.g. main, develop): "
                        "  Skipped a — no branch saved.\n"
                        "  Git branch for docs.acme.test (e.g. main, develop): "
                        "  Skipped b — no branch saved.\n"))
      << ran.out;
  // With no branch to store, the file is not rewritten, not even with the same content.
  EXPECT_EQ(readFile(linkPath()), json);
  EXPECT_TRUE(testing::untouchedSinceAged(linkPath()));
}

}  // namespace
}  // namespace tovrel::cmd
