// `init` against the local service, answers piped on standard input, in real
// git repositories where the current branch or .gitignore matters.
#include "cmd/init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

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
  // The empty commit gives HEAD something to point at; without it the branch would not exist yet
  // and could not be detached later.
  testing::GitRepo(dir).init(branch).commitEmpty("start");
}

// Keeps git from picking up the machine it runs on: system settings, a repository above the
// scratch folders, or variables left by a calling git process, such as a hook that runs the tests.
void isolateGit() {
  tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
  // Git stops its upward search for a repository at this folder. A scratch folder without its own
  // .git therefore counts as outside a work tree even if something above it is a repository.
  tovrel::test::setEnv("GIT_CEILING_DIRECTORIES", std::filesystem::temp_directory_path().string());
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "XDG_CONFIG_HOME"})
    tovrel::test::unsetEnv(name);
}

// The seeded catalogue as the picker numbers it: 1 blog.example.test
// (personal, no branch), 2 shop.acme.test (Acme, main), 3 docs.acme.test
// (Acme, no branch), 4 api.beta.test (Beta, develop).
const char* kPicker =
    "Fetching your sites across all workspaces...\n"
    "\n"
    "Select a site to link this project:\n"
    "\n";

// Begins with a line feed, so it is set off by a blank line from whatever summary comes before it.
const char* kNextStep =
    "\n"
    "Next step:\n"
    "  • Run: tovrel push\n";

// Also the mark at which afterPicker() cuts the output. The prompt has no line feed and piped
// answers are not echoed, so the next prompt or message follows it directly.
const char* kSelect = "Enter number (comma-separated for multiple): ";

// From the selection on, choosing shop.acme.test alone and keeping its
// catalogue branch.
std::string shopAloneDialogue() {
  // Exact for a link that ends up with this one site and for a run that adds nothing to
  // .gitignore; a second site or a git work tree would change the summary.
  return std::string(kSelect) +
         "Git branch for shop.acme.test (from Tovrel: 'main', Enter to keep): "
         "✓ Project initialized! Config saved to .tovrel.json\n"
         "  Default site: shop.acme.test\n"
         "  Deploy branch: main\n" +
         kNextStep;
}

// Runs the program's init as a user would, with the answers on standard input, and then checks the
// printed dialogue and the files it left in the project folder.
class Init : public ::testing::Test {
 protected:
  testing::ServiceFixture service;

  // The variables are cleared so that a developer's own settings do not reach the program. The
  // umask is fixed because the tests compare file modes: with 022, group and others get no write
  // permission, whatever the calling shell had set.
  void SetUp() override {
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    isolateGit();
    tovrel::test::setHome(service.home().string());
    ::umask(022);
  }

  std::filesystem::path linkPath() const { return service.projectFile(".tovrel.json"); }
  std::filesystem::path gitignorePath() const { return service.projectFile(".gitignore"); }

  // What init printed after the picker, which belongs to the catalogue's
  // own tests; the picker's opening is checked here.
  std::string afterPicker(const std::string& out) {
    // An expectation and not an assertion, because an assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(out.starts_with(kPicker)) << out;
    auto at = out.find(kSelect);
    // Without a selection prompt the whole output is returned, so the comparison in the test fails
    // and shows what was printed instead.
    return at == std::string::npos ? out : out.substr(at);
  }
};

TEST_F(Init, NotLoggedIn) {
  // Nobody is signed in here, and the check comes before the catalogue is fetched: the "Fetching
  // your sites" line is not in the expected output.
  auto ran = service.run({"init"}, "1\n");
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.out, "You are not logged in. Run: tovrel login\n");
  EXPECT_FALSE(std::filesystem::exists(linkPath()));
}

TEST_F(Init, ACatalogueFailureIsReportedAndFails) {
  service.signIn();
  // The text after "Failed to fetch sites:" is the message of this body, passed on as the service
  // sent it.
  ASSERT_TRUE(
      service.server().addFault(answerOnce("GET", "/cli/catalog", 500, R"({"message": "Catalogue is resting."})")));
  auto ran = service.run({"init"}, "1\n");
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.out,
            "Fetching your sites across all workspaces...\n"
            "Failed to fetch sites: Catalogue is resting.\n");
  EXPECT_FALSE(std::filesystem::exists(linkPath()));
}

TEST_F(Init, AnAccountWithoutSites) {
  service.signIn();
  ASSERT_TRUE(service.server().addFault(answerOnce("GET", "/cli/catalog", 200, R"({"data": {"workspaces": []}})")));
  auto ran = service.run({"init"}, "1\n");
  // An account without sites is not an error: the run ends with 0 and a hint, and the "1" waiting
  // on the input is not used.
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out,
            "Fetching your sites across all workspaces...\n"
            "No sites found. Create a site on Tovrel first.\n");
}

// One site: only the branch is asked; the catalogue's branch is kept on
// Enter; alias and default are the domain. Outside a work tree .gitignore is
// not touched.
TEST_F(Init, OneSiteKeepsTheCatalogueBranch) {
  service.signIn();

  // The blanks around the number are dropped. The empty second line answers the branch question
  // and keeps main.
  auto ran = service.run({"init"}, " 2 \n\n");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(afterPicker(ran.out), shopAloneDialogue());
  // Compared byte for byte, which also fixes the order of the keys, the two-space indent, the
  // missing line feed at the end and that an empty label is left out.
  EXPECT_EQ(readFile(linkPath()),
            "{\n"
            "  \"workspace_id\": \"ws-acme\",\n"
            "  \"default\": \"shop.acme.test\",\n"
            "  \"sites\": {\n"
            "    \"shop.acme.test\": {\n"
            "      \"site_id\": \"site-shop\",\n"
            "      \"domain\": \"shop.acme.test\",\n"
            "      \"deploy_branch\": \"main\",\n"
            "      \"workspace_id\": \"ws-acme\",\n"
            "      \"workspace_name\": \"Acme\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_MODE(linkPath(), 0644u);
  EXPECT_FALSE(std::filesystem::exists(gitignorePath()));
}

// The suggestion comes from the catalogue first, then from the branch checked out in the project.
// With neither, as on a detached head or without a repository, the prompt gives examples and Enter
// stores no branch.
TEST_F(Init, BranchPromptsOfferTheCurrentBranchOrNothing) {
  struct Case {
    std::string name;
    std::string repoBranch;  // empty: no repository
    // Detaches the head after the commit: the repository is still there, but it has no current
    // branch to suggest.
    bool detach;
    std::string input;
    std::string prompt;
    // The branch expected in the saved link; empty means none, and then the summary has no "Deploy
    // branch" line either.
    std::string stored;
  };
  // Site 1 has no catalogue branch, so it shows the local suggestion. Site 4 has develop, so it
  // shows how a typed answer replaces the catalogue's. The answer " release " is stored without
  // its blanks.
  const std::vector<Case> cases = {
      {"on develop, Enter", "develop", false, "1\n\n",
       "Git branch for blog.example.test (Enter for 'develop'): ", "develop"},
      {"on develop, typed", "develop", false, "1\n release \n",
       "Git branch for blog.example.test (Enter for 'develop'): ", "release"},
      {"detached", "develop", true, "1\n\n", "Git branch for blog.example.test (optional, e.g. develop or main): ", ""},
      {"no repository", "", false, "1\n\n", "Git branch for blog.example.test (optional, e.g. develop or main): ", ""},
      {"catalogue branch replaced", "", false, "4\nrelease\n",
       "Git branch for api.beta.test (from Tovrel: 'develop', Enter to keep): ", "release"},
  };
  service.signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty project. A link left over from an earlier case would be
    // extended instead of created, and with two sites the summary would list mappings. Removing
    // what is not there does no harm in the first pass.
    testing::removeAll(service.project() / ".git");
    std::filesystem::remove(linkPath());
    std::filesystem::remove(gitignorePath());
    if (!c.repoBranch.empty()) makeRepo(service.project(), c.repoBranch);
    if (c.detach) testing::GitRepo(service.project()).git({"checkout", "-q", "--detach"});

    auto ran = service.run({"init"}, c.input);

    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    std::string rest = afterPicker(ran.out);
    EXPECT_TRUE(rest.starts_with(kSelect + c.prompt + "✓ Project initialized!")) << rest;
    // The case's first digit is the chosen site, 4 or 1, and the alias is the domain, since a
    // single site is not asked for one.
    std::string domain = c.input.starts_with("4") ? "api.beta.test" : "blog.example.test";
    // Compares two truth values: the line is there exactly when a branch was stored.
    EXPECT_EQ(rest.find("  Deploy branch:") != std::string::npos, !c.stored.empty()) << rest;
    auto link = config::LoadProjectConfig("");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Sites.at(domain).DeployBranch, c.stored);
    EXPECT_EQ(link->Default, domain);
  }
}

// Several sites: alias, branch and label for each in the order typed, then
// the default; sites of different workspaces clear the link's workspace.
TEST_F(Init, SeveralSitesAskForAliasBranchLabelAndDefault) {
  service.signIn();
  makeRepo(service.project(), "develop");

  // The answers in order: blog gets the alias "blog", Enter for develop and the label "Staging";
  // docs gets Enter for its domain as alias, the branch "main" and Enter for no label. The last
  // line names "blog" as the default.
  auto ran = service.run({"init"}, "1, 3\nblog\n\nStaging\n\nmain\n\nblog\n");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // A mapping is listed under its label if it has one and under its alias otherwise, hence
  // "Staging" for the first site and "docs.acme.test" for the second.
  EXPECT_EQ(afterPicker(ran.out), std::string(kSelect) +
                                      "Alias for blog.example.test (press Enter for 'blog.example.test'): "
                                      "Git branch for blog.example.test (Enter for 'develop'): "
                                      "Label for blog.example.test (optional, e.g. Production): "
                                      "Alias for docs.acme.test (press Enter for 'docs.acme.test'): "
                                      "Git branch for docs.acme.test (Enter for 'develop'): "
                                      "Label for docs.acme.test (optional, e.g. Production): "
                                      "Select default site for 'tovrel push' (enter alias): "
                                      "✓ Project initialized! Config saved to .tovrel.json\n"
                                      "  Default site: blog\n"
                                      "  Branch mappings:\n"
                                      "    • Staging → blog.example.test [branch: develop]\n"
                                      "    • docs.acme.test → docs.acme.test [branch: main]\n"
                                      "  tovrel push auto-selects the site from your current git branch.\n"
                                      "  Use --site <alias> or 'tovrel use <alias>' to override the default.\n"
                                      "✓ Added .tovrel.json to .gitignore\n" +
                                      kNextStep);
  // There is no workspace_id at the top because the two sites do not share one. The personal site
  // has no workspace_id in its own entry either, just the name.
  EXPECT_EQ(readFile(linkPath()),
            "{\n"
            "  \"default\": \"blog\",\n"
            "  \"sites\": {\n"
            "    \"blog\": {\n"
            "      \"site_id\": \"site-blog\",\n"
            "      \"domain\": \"blog.example.test\",\n"
            "      \"deploy_branch\": \"develop\",\n"
            "      \"label\": \"Staging\",\n"
            "      \"workspace_name\": \"Dev Person\"\n"
            "    },\n"
            "    \"docs.acme.test\": {\n"
            "      \"site_id\": \"site-docs\",\n"
            "      \"domain\": \"docs.acme.test\",\n"
            "      \"deploy_branch\": \"main\",\n"
            "      \"workspace_id\": \"ws-acme\",\n"
            "      \"workspace_name\": \"Acme\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The project is a work tree here, so the link is added to .gitignore, which did not exist
  // before.
  EXPECT_EQ(readFile(gitignorePath()), ".tovrel.json\n");
  EXPECT_MODE(gitignorePath(), 0644u);
}

TEST_F(Init, AnInvalidSelectionWritesNothing) {
  service.signIn();
  makeRepo(service.project(), "main");
  // The layout differs from what init writes, so even a save with the same content would show up
  // in the byte comparison below.
  const std::string existing = R"({"default": "keep", "sites": {"keep": {"site_id": "site-blog", "domain": "b"}}})";
  struct Case {
    std::string input;
    std::string part;
  };
  // The second field is the part the message has to name: the first one that is no number from 1
  // to 4, without its blanks. In "2,x" that is "x" although 2 is valid; "1,,2" and "1, 2 ," fail
  // on an empty part. The twenty-digit number is refused as typed and does not wrap around into a
  // valid one.
  const std::vector<Case> cases = {
      {"2,x\n", "x"},   {"0\n", "0"},
      {"5\n", "5"},     {"-1\n", "-1"},
      {"\n", ""},       {"", ""},
      {"1,,2\n", ""},   {"1, 2 ,\n", ""},
      {"3.0\n", "3.0"}, {"99999999999999999999\n", "99999999999999999999"},
  };
  // The passes without a link have to run first, as they check that no link file exists, and the
  // later passes leave one behind.
  for (bool withLink : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.input + (withLink ? " (with a link)" : ""));
      if (withLink) service.writeLink(existing);

      // Answers that would follow a valid selection must not be asked for.
      auto ran = service.run({"init"}, c.input.empty() ? "" : c.input + "1\n1\n");

      EXPECT_EQ(ran.exitCode, 1);
      EXPECT_EQ(afterPicker(ran.out), std::string(kSelect) + "Invalid selection: " + c.part + "\n");
      // The project is a git work tree, so a run that got past the selection would have created
      // this file.
      EXPECT_FALSE(std::filesystem::exists(gitignorePath()));
      if (withLink) {
        EXPECT_EQ(readFile(linkPath()), existing);
      } else {
        EXPECT_FALSE(std::filesystem::exists(linkPath()));
      }
    }
  }
}

// Input that ends early takes the defaults: the domain as alias, the
// catalogue's branch or none, no label, and the first chosen site as default.
TEST_F(Init, EndOfInputTakesTheDefaults) {
  service.signIn();

  // The input ends right after the selection, without even a line feed, and the selection still
  // counts. Each question after it meets the end of input.
  auto ran = service.run({"init"}, "2,3");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  auto link = config::LoadProjectConfig("");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Default, "shop.acme.test");
  // Both chosen sites belong to Acme, so the link keeps that workspace at the top.
  EXPECT_EQ(link->WorkspaceID, "ws-acme");
  // The aliases come back sorted, so docs stands before shop here although shop was typed first
  // and is the default.
  ASSERT_EQ(config::SortedSiteAliases(&*link), (std::vector<std::string>{"docs.acme.test", "shop.acme.test"}));
  EXPECT_EQ(link->Sites.at("shop.acme.test").DeployBranch, "main");
  // The catalogue has no branch for this site and the project has no repository, so there is
  // nothing to fall back on.
  EXPECT_EQ(link->Sites.at("docs.acme.test").DeployBranch, "");
  EXPECT_EQ(link->Sites.at("docs.acme.test").Label, "");
}

TEST_F(Init, ADefaultAnswerThatNamesNoAliasTakesTheFirstChosenSite) {
  service.signIn();
  // After the selection, six empty lines answer alias, branch and label for the two sites, and the
  // last line answers the question about the default.
  auto ran = service.run({"init"}, "4,2\n\n\n\n\n\n\nnot-an-alias\n");
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // Site 4 was typed before site 2, so first means the order typed, not the order of the picker.
  EXPECT_EQ(config::LoadProjectConfig("")->Default, "api.beta.test");
}

// A second init extends the link: earlier sites stay; one chosen site
// becomes the default; several keep the earlier default without asking.
TEST_F(Init, RerunningExtendsTheLink) {
  service.signIn();
  // The branch "legacy" occurs nowhere in the catalogue, so finding it later proves that the old
  // entry was kept and not fetched again.
  const std::string earlier = R"({"workspace_id": "ws-beta", "default": "old", "sites": {
    "old": {"site_id": "site-blog", "domain": "blog.example.test", "deploy_branch": "legacy"}}})";

  service.writeLink(earlier);
  auto one = service.run({"init"}, "2\n\n");
  EXPECT_EQ(one.exitCode, 0) << one.err;
  auto link = config::LoadProjectConfig("");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Default, "shop.acme.test");
  // The workspace follows the sites chosen in this run: ws-beta is replaced although the old site
  // stays in the link.
  EXPECT_EQ(link->WorkspaceID, "ws-acme");
  EXPECT_EQ(config::SortedSiteAliases(&*link), (std::vector<std::string>{"old", "shop.acme.test"}));
  EXPECT_EQ(link->Sites.at("old").DeployBranch, "legacy");
  // With two sites in the link the summary lists the mappings.
  EXPECT_TRUE(
      afterPicker(one.out).ends_with("  Default site: shop.acme.test\n"
                                     "  Branch mappings:\n"
                                     "    • old → blog.example.test [branch: legacy]\n"
                                     "    • shop.acme.test → shop.acme.test [branch: main]\n"
                                     "  tovrel push auto-selects the site from your current git branch.\n"
                                     "  Use --site <alias> or 'tovrel use <alias>' to override the default.\n" +
                                     std::string(kNextStep)))
      << one.out;

  struct Case {
    std::string input;
    std::string workspace;
  };
  // Six empty answers follow each selection: alias, branch and label for two sites. Sites 2 and 3
  // share Acme, so the link gets ws-acme; 2 and 4 belong to different workspaces, so it gets none,
  // and the earlier ws-beta does not survive.
  for (const Case& c : {Case{"2,3\n\n\n\n\n\n\n", "ws-acme"}, Case{"2,4\n\n\n\n\n\n\n", ""}}) {
    SCOPED_TRACE(c.input);
    // Puts the link back to its single old site, so the second pass does not build on the sites
    // added by the first.
    service.writeLink(earlier);

    auto several = service.run({"init"}, c.input);

    EXPECT_EQ(several.exitCode, 0) << several.err;
    EXPECT_EQ(several.out.find("Select default site"), std::string::npos);
    link = config::LoadProjectConfig("");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Default, "old");
    EXPECT_EQ(link->WorkspaceID, c.workspace);
    // The old site and the two chosen ones.
    EXPECT_EQ(link->Sites.size(), 3u);
  }
}

// The same alias typed again replaces the site stored under it.
TEST_F(Init, AnAliasTypedTwiceKeepsTheLaterSite) {
  service.signIn();
  // Both sites get the alias "site", with Enter for branch and label each time. The input ends
  // there, so no answer is given for the default.
  auto ran = service.run({"init"}, "1,4\nsite\n\n\nsite\n\n\n");
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  auto link = config::LoadProjectConfig("");
  ASSERT_TRUE(link);
  ASSERT_EQ(link->Sites.size(), 1u);
  // Site 4 was stored last and replaced the blog under the shared alias.
  EXPECT_EQ(link->Sites.at("site").ID, "site-api");
  EXPECT_EQ(link->Default, "site");
  // One entry is left in the link, so the summary has the short form for a single site, with the
  // branch the catalogue gives for the API site.
  EXPECT_TRUE(afterPicker(ran.out).find("  Deploy branch: develop\n") != std::string::npos) << ran.out;
}

// A link that exists but cannot be read is the user's file: init refuses to
// replace it and asks nothing.
// The commands that need the link send the user to init when it cannot be
// read, so init starts a new one, after copying the user's bytes aside.
TEST_F(Init, AnUnreadableLinkIsBackedUpAndReplaced) {
  service.signIn();
  const std::string older = "an older backup";
  // Four ways to be unreadable: JSON that breaks off, an array where an object belongs, a site
  // that is no object, and bytes that are no text. The length of 3 is given because the last one
  // holds a zero byte, which would otherwise end the string early.
  for (const std::string& content : {std::string("{\"default\": "), std::string("[]"),
                                     std::string("{\"sites\": {\"a\": 1}}"), std::string("\xff\0{", 3)}) {
    SCOPED_TRACE(content);
    service.writeLink(content);
    // A mode that a newly created file would not get under the umask of 022, so the check on the
    // backup shows that the mode was carried over.
    std::filesystem::permissions(linkPath(), std::filesystem::perms(0640));
    // A backup from an earlier time is in the way and must be replaced by the current bytes.
    writeFile(service.projectFile(".tovrel.json.bak"), older);
    std::filesystem::current_path(service.project());
    // Loaded before init runs, because the notice quotes the reason and the file is replaced
    // afterwards.
    auto cause = config::LoadProjectConfig("");
    ASSERT_FALSE(cause);

    auto ran = service.run({"init"}, "2\n\n");

    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    const std::string notice = "Cannot read .tovrel.json (" + cause.error().text() +
                               "); starting a new link. The old file is kept as .tovrel.json.bak\n";
    // The notice has to stand directly before the selection prompt, after the list of sites, so
    // the user reads it before answering anything.
    EXPECT_NE(ran.out.find(notice + kSelect), std::string::npos) << ran.out;
    EXPECT_EQ(afterPicker(ran.out), shopAloneDialogue());
    EXPECT_EQ(readFile(service.projectFile(".tovrel.json.bak")), content);
    EXPECT_MODE(service.projectFile(".tovrel.json.bak"), 0640u);
    auto written = config::LoadProjectConfig("");
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(written->Default, "shop.acme.test");
    // Nothing is taken over from the unreadable file: the new link holds the chosen site alone.
    ASSERT_EQ(written->Sites.size(), 1u);
    EXPECT_EQ(written->Sites.at("shop.acme.test").ID, "site-shop");
  }
}

// A link to a file that cannot be read as a link: the backup is the link
// itself, the new link a regular file, and the file it named is untouched.
TEST_F(Init, AnUnreadableLinkThatIsASymbolicLinkIsBackedUpAsALink) {
  if (!testing::symlinksWork()) GTEST_SKIP() << testing::kNoSymlinks;
  service.signIn();
  // The file lives outside the project, as one shared between projects would.
  testing::ScratchDir shared;
  const std::filesystem::path target = shared / "team-link.json";
  writeFile(target, "{\"sites\": []}");
  std::filesystem::create_symlink(target, linkPath());

  auto ran = service.run({"init"}, "2\n\n");

  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_NE(ran.out.find("The old file is kept as .tovrel.json.bak\n"), std::string::npos) << ran.out;
  const std::filesystem::path backup = service.projectFile(".tovrel.json.bak");
  // The link itself was moved aside. Copying what it points to would have made a regular file
  // here.
  ASSERT_TRUE(std::filesystem::is_symlink(backup));
  EXPECT_EQ(std::filesystem::read_symlink(backup), target);
  // Writing the new link through the old one would have changed this file.
  EXPECT_EQ(readFile(target), "{\"sites\": []}");
  EXPECT_FALSE(std::filesystem::is_symlink(linkPath()));
  auto written = config::LoadProjectConfig("");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->Default, "shop.acme.test");
}

// A directory is no link to back up; init goes on and its save fails.
TEST_F(Init, ADirectoryInPlaceOfTheLinkFailsTheSave) {
  service.signIn();
  // The folder inside makes the directory non-empty, and the test can check at the end that it was
  // not removed to make room.
  std::filesystem::create_directories(linkPath() / "inside");

  auto ran = service.run({"init"}, "2\n\n");

  EXPECT_EQ(ran.exitCode, 1);
  // The questions are all asked before anything is saved, so the output stops after the last
  // prompt, without a success line.
  EXPECT_EQ(afterPicker(ran.out),
            std::string(kSelect) + "Git branch for shop.acme.test (from Tovrel: 'main', Enter to keep): ");
  // Windows refuses to replace a folder with a file as it refuses access.
  const std::string error = std::string("failed to save config: rename .tovrel.json: ") +
                            (core::kIsWindows ? "permission denied" : "is a directory");
  // The error text appears twice on the error stream: first after "Error: " and again by itself as
  // the last line.
  EXPECT_TRUE(ran.err.starts_with("Error: " + error + "\n")) << ran.err;
  EXPECT_TRUE(ran.err.ends_with("\n" + error + "\n")) << ran.err;
  EXPECT_TRUE(std::filesystem::is_directory(linkPath() / "inside"));
  EXPECT_FALSE(std::filesystem::exists(service.projectFile(".tovrel.json.bak")));
}

// ".tovrel.json" committed as a link to the user's credentials, or to a place
// that does not exist: init saves a regular file in the link's place, and the
// credentials stay as they were (the profile reads as a link with no sites).
TEST_F(Init, ALinkInTheLinksPlaceIsReplacedNotWrittenThrough) {
  if (!testing::symlinksWork()) GTEST_SKIP() << testing::kNoSymlinks;
  service.signIn();
  const std::filesystem::path profile = service.home() / ".tovrel/profiles/default.json";
  // Read before the loop, so both passes are compared with the credentials as the sign-in left
  // them.
  const std::string credentials = readFile(profile);
  struct Case {
    const char* name;
    std::filesystem::path target;
  };
  // The second target is relative and so resolves inside the project folder, where missing-dir
  // does not exist.
  const Case cases[] = {{"link to the credentials", profile}, {"dangling link", "missing-dir/link.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous pass left at this path. On a symbolic link this deletes the link
    // and not the file it names.
    std::filesystem::remove(linkPath());
    std::filesystem::create_symlink(c.target, linkPath());

    auto ran = service.run({"init"}, "2\n\n");

    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(ran.out.find("✓ Project initialized!"), std::string::npos) << ran.out;
    EXPECT_FALSE(std::filesystem::is_symlink(linkPath()));
    EXPECT_MODE(linkPath(), 0644u);
    auto saved = config::LoadProjectConfig("");
    ASSERT_TRUE(saved) << saved.error().text();
    // The chosen site is in the new file, although in the first case the old link led to a
    // readable file without sites.
    EXPECT_EQ(saved->Sites.at("shop.acme.test").ID, "site-shop");
    EXPECT_EQ(readFile(profile), credentials);
    // Following the dangling link would have needed this folder, so its absence shows that no save
    // went that way.
    EXPECT_FALSE(std::filesystem::exists(service.project() / "missing-dir"));
  }
}

// addToGitignore on its own, in a scratch directory.
class Gitignore : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::ostringstream out;
  Context ctx;

  // addToGitignore takes no path and works in the current directory, so the test moves there. The
  // home is set to the same folder to keep the user's own git settings out.
  void SetUp() override {
    isolateGit();
    tovrel::test::setHome(dir.path().string());
    ::umask(022);
    ctx.io.out = &out;
    std::filesystem::current_path(dir.path());
  }
};

TEST_F(Gitignore, AddsTheLinkOnceInAWorkTree) {
  struct Case {
    std::string name;
    // Tells a missing file from an empty one; both end up with the single line.
    std::optional<std::string> before;
    std::string after;
    bool added;
  };
  // A line counts as listed when it equals the name once blanks and a carriage return around it
  // are dropped. Patterns are not interpreted, so "/.tovrel.json" and "*.json" do not stop the
  // addition. A missing final line feed is added first, or "node_modules" and the new name would
  // run together into one pattern.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, ".tovrel.json\n", true},
      {"empty file", "", ".tovrel.json\n", true},
      {"no final line feed", "node_modules", "node_modules\n.tovrel.json\n", true},
      {"final line feed", "node_modules\n", "node_modules\n.tovrel.json\n", true},
      {"listed with blanks", "dist\n  .tovrel.json  \n", "dist\n  .tovrel.json  \n", false},
      {"listed, CRLF", "dist\r\n.tovrel.json\r\n", "dist\r\n.tovrel.json\r\n", false},
      {"listed last, no line feed", "dist\n.tovrel.json", "dist\n.tovrel.json", false},
      {"another pattern does not count", "/.tovrel.json\n*.json\n", "/.tovrel.json\n*.json\n.tovrel.json\n", true},
  };
  makeRepo(dir.path(), "main");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    std::filesystem::remove(dir / ".gitignore");
    if (c.before) writeFile(dir / ".gitignore", *c.before);

    addToGitignore(ctx);

    // Where the name is already listed the bytes must stay as they are, even the CRLF endings and
    // the missing final line feed.
    EXPECT_EQ(readFile(dir / ".gitignore"), c.after);
    EXPECT_EQ(out.str(), c.added ? "✓ Added .tovrel.json to .gitignore\n" : "");
  }
  EXPECT_MODE(dir / ".gitignore", 0644u);
}

TEST_F(Gitignore, UsesTheCurrentDirectoryNotTheTopLevel) {
  makeRepo(dir.path(), "main");
  std::filesystem::create_directories(dir / "app");
  // The folder lies inside the work tree but is not its top, so git still finds the repository
  // above it.
  std::filesystem::current_path((dir / "app"));

  addToGitignore(ctx);

  EXPECT_EQ(readFile(dir / "app/.gitignore"), ".tovrel.json\n");
  EXPECT_FALSE(std::filesystem::exists(dir / ".gitignore"));
}

TEST_F(Gitignore, OutsideAWorkTreeNothingHappens) {
  // No repository is made in this test, and isolateGit() keeps git from finding one further up.
  // The first call must not create the file and the second must not change an existing one, not
  // even by adding its missing line feed.
  addToGitignore(ctx);
  EXPECT_FALSE(std::filesystem::exists(dir / ".gitignore"));

  writeFile(dir / ".gitignore", "dist");
  addToGitignore(ctx);
  EXPECT_EQ(readFile(dir / ".gitignore"), "dist");
  EXPECT_EQ(out.str(), "");
}

TEST_F(Gitignore, AGitignoreThatIsNoRegularFileIsLeftAloneAndSaid) {
  makeRepo(dir.path(), "main");
  // The target of the link case is a settings file, where an appended line would do damage; it is
  // compared again after each case.
  writeFile(dir / "elsewhere/.gitconfig", "[user]\n\tname = Me\n");
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  // Each case makes its obstacle when its turn comes, since all of them use the same path.
  std::vector<Case> cases = {
      {"a directory", [&] { std::filesystem::create_directories(dir / ".gitignore"); }},
  };
  if (testing::symlinksWork()) {
    cases.push_back(
        {"a link to a file", [&] { std::filesystem::create_symlink("elsewhere/.gitconfig", dir / ".gitignore"); }});
    cases.push_back(
        {"a dangling link", [&] { std::filesystem::create_symlink("nowhere/new-file", dir / ".gitignore"); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    // Takes away either kind of obstacle. For a symbolic link it removes the link and leaves the
    // file behind it alone.
    std::filesystem::remove_all(dir / ".gitignore");
    c.make();

    addToGitignore(ctx);

    EXPECT_EQ(out.str(), ".gitignore is not a regular file; add .tovrel.json to it yourself\n");
    EXPECT_EQ(readFile(dir / "elsewhere/.gitconfig"), "[user]\n\tname = Me\n");
    // Opening the dangling link for writing could create its target, so nothing may appear under
    // this name.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  }
}

TEST_F(Gitignore, AFailedAppendIsSaidInsteadOfTheSuccessLine) {
  if (!tovrel::test::FileSizeLimit::available()) GTEST_SKIP() << "no file size limit to make a write fail";
  makeRepo(dir.path(), "main");
  writeFile(dir / ".gitignore", "dist\n");
  // No file may grow past its size now: the append fails as on a full disk.
  {
    // The file already has 5 bytes, "dist\n", so even the first appended byte goes past the limit.
    // The inner block keeps the limit to this one call, away from anything the checks below may
    // write.
    tovrel::test::FileSizeLimit full(5);
    addToGitignore(ctx);
  }
  EXPECT_EQ(out.str(), "Could not add .tovrel.json to .gitignore: file too large\n");
  // A failed append must leave no part of the line behind, as a cut-off name would be a pattern of
  // its own.
  EXPECT_EQ(readFile(dir / ".gitignore"), "dist\n");
}

}  // namespace
}  // namespace tovrel::cmd
