// The built program as a CI job runs it: no terminal, no profile, the token
// in TOVREL_TOKEN. A push whose --json result is read by a JSON parser, a
// push that does not wait followed by `logs --follow`, a time limit that
// passes, and Ctrl-C while following, against the local service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/git_repo.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class CIJob : public ::testing::Test {
 protected:
  ServiceFixture service;
  ScratchDir tmp;
  std::string token;

  void SetUp() override {
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    auto issued = service.server().issueToken(kTestEmail);
    ASSERT_TRUE(issued) << issued.error();
    token = *issued;
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    GitRepo(service.project()).init().commitAll("First");
    service.writeLink(kShopAndApiLink);
  }

  // What a CI runner sets: the token, a temporary directory, no update
  // check; no terminal and no colour settings of a person's shell.
  std::map<std::string, std::string> env() const {
    return {{"HOME", service.home().string()},
            {"TMPDIR", tmp.path().string()},
            {"TOVREL_SKIP_UPDATE", "1"},
            {"TOVREL_TOKEN", token},
            {"TERM", "dumb"}};
  }

  RunResult tovrel(const std::vector<std::string>& args) {
    RunOptions options;
    for (const auto& [name, value] : env()) options.env[name] = value;
    // NO_COLOR gets nullopt and not a string, so the check for missing escape codes does not lean
    // on that variable being set.
    options.env["NO_COLOR"] = std::nullopt;
    return service.runBinary(args, options);
  }

  std::string latestID(const std::string& site) {
    // The first entry of the service's list is taken as the newest deployment. A site with none
    // gives an empty string, so a comparison with a real id fails instead of front() being called
    // on an empty list.
    auto list = service.server().deployments(site);
    return list.empty() ? "" : list.front().id;
  }

  bool nothingLeftBehind() const {
    // The first half covers TMPDIR, where temporary files would go. The second makes sure that a
    // token given by environment is not saved as a profile.
    return fs::is_empty(tmp.path()) && !fs::exists(service.home() / ".tovrel/profiles");
  }
};

TEST_F(CIJob, PushJSONIsOneDocumentForAParser) {
  // With --verbose any extra lines have to stay off standard output as well, or the parse below
  // fails.
  auto r = tovrel({"push", "--json", "--yes", "--verbose"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // accept() reports malformed text without throwing, so a failure shows the output itself instead
  // of an exception from parse().
  ASSERT_TRUE(json::accept(r.out)) << r.out;
  const json result = json::parse(r.out);
  const std::string id = latestID("site-shop");
  const auto deployment = service.server().deployment(id);
  ASSERT_TRUE(deployment);
  EXPECT_EQ(deployment->status, "finished");
  // JSON objects compare without regard to key order, but a missing or additional key makes them
  // unequal. The id and finishing time come from the service's record, not from the output under
  // test.
  EXPECT_EQ(result, json({{"site_alias", "shop"},
                          {"site_id", "site-shop"},
                          {"site_name", "shop.acme.test"},
                          {"branch", "main"},
                          {"commit", GitRepo(service.project()).head()},
                          {"deployment_id", id},
                          {"status", "finished"},
                          {"finished_at", deployment->finishedAt}}));
  // The deployment's log and every other line for people went to standard
  // error: plain lines, no spinner, no colour.
  EXPECT_NE(r.err.find(deployment->output), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("✓ Deployment completed successfully!\n  Finished at: " + deployment->finishedAt + "\n"))
      << r.err;
  // A carriage return would betray a line redrawn in place, and an escape byte a colour or
  // clearing code.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  // The token went to the service and nowhere else.
  for (const auto& request : service.server().requests()) EXPECT_EQ(request.authorization, "Bearer " + token);
  EXPECT_EQ((r.out + r.err).find(token), std::string::npos);
  EXPECT_TRUE(nothingLeftBehind());

  auto who = tovrel({"whoami", "--json", "--verbose"});
  ASSERT_EQ(who.exitCode, 0) << who.err;
  EXPECT_EQ(json::parse(who.out)["token_source"], "environment");
  EXPECT_EQ(who.out.find(token), std::string::npos);
}

TEST_F(CIJob, PushWithoutWaitingThenFollowTheLogToTheEnd) {
  auto started = tovrel({"push", "--yes", "--no-wait"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  std::smatch hint;
  ASSERT_TRUE(std::regex_search(started.out, hint, std::regex("\n  Follow it: (tovrel logs (\\S+) --follow)\n$")))
      << started.out;
  EXPECT_EQ(hint[2].str(), latestID("site-shop"));
  EXPECT_EQ(started.out.find("Waiting for deployment"), std::string::npos);

  // The printed command, as a script would run it.
  std::vector<std::string> words = core::split(hint[1].str(), ' ');
  words.erase(words.begin());
  auto followed = tovrel(words);
  EXPECT_EQ(followed.exitCode, 0) << followed.out << followed.err;
  const auto deployment = service.server().deployment(hint[2].str());
  ASSERT_TRUE(deployment);
  EXPECT_EQ(deployment->status, "finished");
  EXPECT_TRUE(followed.out.starts_with("⟳ Waiting for deployment to complete...\n\n")) << followed.out;
  for (const std::string& line : core::split(core::trim(deployment->output), '\n')) {
    EXPECT_NE(followed.out.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_TRUE(
      followed.out.ends_with("\n✓ Deployment completed successfully!\n  Finished at: " + deployment->finishedAt + "\n"))
      << followed.out;

  // Once over, the log reads the same without following.
  auto shown = tovrel({"logs"});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out, deployment->output +
                           "\n✓ Deployment completed successfully!\n  Finished at: " + deployment->finishedAt + "\n");
  EXPECT_TRUE(nothingLeftBehind());
}

TEST_F(CIJob, ATimeLimitThatPassesFailsTheJob) {
  service.keepDeploying("site-shop", "Working\n");
  const auto started = std::chrono::steady_clock::now();
  auto pushed = tovrel({"push", "--yes", "--timeout", "3s"});
  EXPECT_EQ(pushed.exitCode, 1);
  EXPECT_TRUE(endsWithTimeOut(pushed.out) && pushed.out.find("Working\n" + kTimedOut) != std::string::npos)
      << pushed.out;
  // Two polls, two seconds apart, then the limit: not the default two hours.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  auto followed = tovrel({"logs", "--follow", "--timeout", "1s"});
  EXPECT_EQ(followed.exitCode, 1);
  EXPECT_TRUE(endsWithTimeOut(followed.out)) << followed.out;

  auto malformed = tovrel({"push", "--yes", "--timeout", "soon"});
  EXPECT_EQ(malformed.exitCode, 1);
  EXPECT_TRUE(malformed.err.starts_with("Error: invalid argument \"soon\" for \"--timeout\" flag: not a duration"))
      << malformed.err;
}

TEST_F(CIJob, CtrlCWhileFollowingLeavesTheDeploymentRunning) {
  if (core::kIsWindows) GTEST_SKIP() << kNoSignals;
  service.keepDeploying("site-shop", "Working\n");
  service.keepDeploying("site-api", "Working\n");
  struct Case {
    std::vector<std::string> args;
    std::string site;
    bool json;
    std::string siteOption;
  };
  const std::vector<Case> cases = {
      {{"push", "--yes"}, "site-shop", false, ""},
      {{"push", "--yes", "--json", "--site", "api"}, "site-api", true, " --site api"},
      {{"logs", "-f"}, "site-shop", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.args, " "));
    RunOptions options;
    options.cwd = service.project();
    for (const auto& [name, value] : env()) options.env[name] = value;
    std::vector<std::string> argv = {tovrelBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunningProgram run(argv, options);
    const bool following = c.json ? run.waitForErr("Working\n", 120s) : run.waitForOut("Working\n", 120s);
    ASSERT_TRUE(following) << run.out << run.err;
    run.signal(SIGINT);
    EXPECT_EQ(run.finish(120s).exitCode, 130);
    const std::string id = latestID(c.site);
    const std::string hint = "\nDeployment " + id + " goes on at Tovrel. Follow it again: tovrel logs " + id +
                             " --follow" + c.siteOption + "\n";
    if (c.json) {
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.ends_with(hint)) << run.err;
    } else {
      EXPECT_TRUE(run.out.ends_with(hint)) << run.out;
    }
    EXPECT_TRUE(nothingLeftBehind());
  }
}

// The job script of README.md's "Using tovrel in CI", as printed there.
std::string readmeJobScript() {
  const std::string readme = readFile(fs::path(TOVREL_SOURCE_DIR) / "README.md");
  const auto intro = readme.find("A complete job script");
  const auto start = readme.find("```sh\n", intro);
  const auto end = readme.find("```\n", start + 6);
  // If start is npos, start + 6 wraps round to 5 and end may still be found. All three positions
  // therefore have to be tested before the slice is taken.
  if (intro == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
  // The opening fence "```sh\n" is 6 characters long, so the slice holds the script without either
  // fence.
  return readme.substr(start + 6, end - start - 6);
}

// A job cannot type a password: login says what works instead.
TEST(NoTerminal, PipedInputCannotGiveThePassword) {
  ServiceFixture service;
  RunOptions options;
  options.input = std::string(kTestEmail) + "\n" + kTestPassword + "\n";
  auto r = service.runBinary({"login"}, options);
  // One line that says what works instead, at once; no usage block.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Cannot read a password without a terminal. Use: tovrel login --with-token, or set TOVREL_TOKEN\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(service.home() / ".tovrel/profiles"));
  EXPECT_TRUE(service.server().requests().empty());
}

// The README's example, run by sh as a runner would, against the local
// service's demo account that its site ids name.
TEST(ReadmeJobScript, DeploysTheBranchAndFailsTheJobWithTheDeployment) {
  if (core::kIsWindows) GTEST_SKIP() << "the README's job script runs in bash: " << kNeedsLinux;
  ServiceFixture service(readFile(fs::path(TOVREL_SOURCE_DIR) / "tools/devserver/demo-seed.json"));
  ScratchDir runner;
  const std::string script = readmeJobScript();
  ASSERT_FALSE(script.empty());
  writeFile(runner / "deploy.sh", script);
  fs::create_directories(runner / "tmp");
  auto token = service.server().issueToken("demo@tovrel.test");
  ASSERT_TRUE(token) << token.error();
  RunOptions options;
  options.cwd = service.project();
  options.env = {{"HOME", service.home().string()},
                 {"TMPDIR", (runner / "tmp").string()},
                 {"TOVREL_DEPLOY_TOKEN", *token},
                 {"CI_BRANCH", "main"},
                 {"PATH", fs::path(tovrelBinary()).parent_path().string() + ":" + std::getenv("PATH")}};
  // The project as committed, with a .gitignore that does not list the link
  // (on main, a production branch, where an uncommitted change would stop
  // the push).
  writeFile(service.projectFile(".gitignore"), "node_modules/\n");
  writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
  const GitRepo repo(service.project());
  repo.init().commitAll("Shop");
  // A runner checks out the commit, not the branch.
  repo.git({"checkout", "-q", "--detach"});

  auto deployed = runProgram({"sh", (runner / "deploy.sh").string()}, options);
  EXPECT_EQ(deployed.exitCode, 0) << deployed.out << deployed.err;
  const auto list = service.server().deployments("01J0DEMOSITE000000000000002");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status, "finished");
  EXPECT_TRUE(deployed.out.ends_with("Deployment " + list[0].id + " of shop.acme.test: finished\n")) << deployed.out;
  EXPECT_EQ(core::trim(repo.git({"status", "--porcelain"})), "");
  // The result file goes with the job.
  EXPECT_TRUE(fs::is_empty(runner.path() / "tmp")) << deployed.err;

  // develop maps to the staging site, found through the branch alone.
  options.env["CI_BRANCH"] = "develop";
  auto staged = runProgram({"sh", (runner / "deploy.sh").string()}, options);
  EXPECT_EQ(staged.exitCode, 0) << staged.out << staged.err;
  EXPECT_TRUE(staged.out.ends_with(" of landing.acme.test: finished\n")) << staged.out;
  options.env["CI_BRANCH"] = "main";

  // A wrong secret fails the job before anything is packed.
  options.env["TOVREL_DEPLOY_TOKEN"] = "revoked";
  auto refused = runProgram({"sh", (runner / "deploy.sh").string()}, options);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("The service refused the token in TOVREL_TOKEN."), std::string::npos) << refused.out;
  options.env["TOVREL_DEPLOY_TOKEN"] = *token;

  service.server().failNextDeployment("01J0DEMOSITE000000000000002", "Tests failed.");
  auto failed = runProgram({"sh", (runner / "deploy.sh").string()}, options);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(failed.out.ends_with(": failed\n")) << failed.out;

  options.env["CI_BRANCH"] = "feature/x";
  auto skipped = runProgram({"sh", (runner / "deploy.sh").string()}, options);
  EXPECT_EQ(skipped.exitCode, 0);
  EXPECT_EQ(skipped.out, "Nothing to deploy from feature/x.\n");
  EXPECT_EQ(service.server().deployments("01J0DEMOSITE000000000000002").size(), 2u);
  EXPECT_TRUE(fs::is_empty(runner.path() / "tmp"));
}

}  // namespace
}  // namespace tovrel::testing
