// Linking a project with the built program: answers piped on its standard
// input, the local service behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_info.h"
#include "config/project.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/service/service.h"
#include "update/version.h"

namespace tovrel {
namespace {

using testing::readFile;

// One project is carried through init, use, show and sync, each run as a separate process, so
// .tovrel.json is what hands the state on. The order matters: use changes the default that init
// saved, and show and sync then depend on that change.
TEST(LinkProgram, InitThenUseThenShowThroughPipedInput) {
  testing::ServiceFixture service;
  service.signIn();
  testing::RunOptions noGit;
  // Stop git at the scratch directories so "not a work tree" holds whatever
  // surrounds the temporary directory.
  noGit.env["GIT_CEILING_DIRECTORIES"] = std::filesystem::temp_directory_path().string();
  noGit.env["GIT_CONFIG_NOSYSTEM"] = "1";

  testing::RunOptions initRun = noGit;
  // The answers are consumed in order: two sites are picked, then three lines go to each, then one
  // to the final default-site question. For the first site, shop ends up as the alias and
  // Production as the mapping name, while the blank line leaves the branch at main. For the
  // second, api is followed by two blanks, which give branch develop and the name api.
  initRun.input = "2,4\nshop\n\nProduction\napi\n\n\napi\n";
  auto init = service.runBinary({"init"}, initRun);
  ASSERT_EQ(init.exitCode, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_NE(init.out.find("Select default site for 'tovrel push' (enter alias): "
                          "✓ Project initialized! Config saved to .tovrel.json\n"
                          "  Default site: api\n"
                          "  Branch mappings:\n"
                          "    • api → api.beta.test [branch: develop]\n"
                          "    • Production → shop.acme.test [branch: main]\n"),
            std::string::npos)
      << init.out;
  // The project is outside any work tree here, so init must not create an ignore file.
  EXPECT_FALSE(std::filesystem::exists(service.projectFile(".gitignore")));

  testing::RunOptions useRun = noGit;
  // The menu numbers follow the printed list, where api is 1 and marked as the current default, so
  // 2 moves the default to shop.
  useRun.input = "2\n";
  auto use = service.runBinary({"use"}, useRun);
  ASSERT_EQ(use.exitCode, 0) << use.err;
  EXPECT_EQ(use.out,
            "\n"
            "Configured sites:\n"
            "--------------------------------------------------\n"
            "▸ 1) api (api.beta.test)\n"
            "  2) shop (shop.acme.test)\n"
            "--------------------------------------------------\n"
            "\n"
            "Select site number: ✓ Default site set to: shop\n");

  // The star follows the default by alias: the default is shop, and Production carries that alias.
  // The api entry has no alias line, its name and alias being the same.
  auto show = service.runBinary({"link", "show"}, noGit);
  ASSERT_EQ(show.exitCode, 0) << show.err;
  EXPECT_EQ(show.out,
            "\n"
            "Project link (.tovrel.json):\n"
            "  Default: shop\n"
            "\n"
            "  api — api.beta.test\n"
            "     branch: develop\n"
            "* Production — shop.acme.test\n"
            "     branch: main\n"
            "     alias:  shop\n"
            "\n");

  // Taken after use has rewritten the file, so the comparison shows that a sync with nothing to
  // change leaves every byte alone, including the new default.
  std::string before = readFile(service.projectFile(".tovrel.json"));
  auto sync = service.runBinary({"link", "sync", "--quiet"}, noGit);
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(sync.out, "");
  EXPECT_EQ(readFile(service.projectFile(".tovrel.json")), before);
}

// A newer release is announced, but piped input belongs to the command: the
// update question is not asked, and the command gets every answer.
TEST(LinkProgram, TheUpdateCheckRunsOnlyWhereSomeoneCanAnswer) {
  if (core::kIsWindows) GTEST_SKIP() << "gives the program a terminal through python3: " << testing::kNeedsLinux;
  if (update::shouldSkipVersionCheck(build::kVersion)) GTEST_SKIP() << "a development build never checks";
  testing::ServiceFixture service;
  service.signIn();
  std::mutex mu;
  std::vector<std::string> asked;
  testing::LoopbackServer releases([&](const testing::LoopbackRequest& req, testing::LoopbackResponse& res) {
    std::lock_guard lock(mu);
    asked.push_back(req.path);
    if (req.path == "/cli/latest.txt") {
      res.setContent("v99.0.0\n", "text/plain");
    } else {
      res.status = 404;
    }
  });
  releases.start();
  testing::RunOptions options;
  options.env["TOVREL_SKIP_UPDATE"] = std::nullopt;
  options.env["CI"] = std::nullopt;
  options.env["TOVREL_RELEASE_BASE_URL"] = releases.baseURL() + "/cli";
  options.env["TOVREL_GITHUB_API_URL"] = releases.baseURL();
  options.env["TOVREL_GITHUB_URL"] = releases.baseURL();
  options.env["GIT_CEILING_DIRECTORIES"] = std::filesystem::temp_directory_path().string();
  const std::string notice = "\n⚠ A new version of tovrel is available: v99.0.0 (you have " +
                             update::normalizeVersion(build::kVersion) + ")\n";

  // Answers piped in belong to the command: no question, not even a request.
  options.input = "1\n\n";
  auto init = service.runBinary({"init"}, options);
  ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  EXPECT_TRUE(init.out.starts_with("Fetching your sites across all workspaces...\n")) << init.out;
  EXPECT_NE(init.out.find("✓ Project initialized!"), std::string::npos) << init.out;
  auto link = nlohmann::json::parse(readFile(service.projectFile(".tovrel.json")));
  EXPECT_EQ(link["sites"].size(), 1u) << link.dump();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, std::vector<std::string>{});
  }

  // At a terminal the notice and question come, on standard error when the
  // command writes a JSON document, however the option was written; in a CI
  // job (CI set) nothing is asked even at a terminal. Standard input is a
  // pseudo-terminal here, the output pipes of our own.
  const std::string atATerminal =
      "import os, pty, subprocess, sys\n"
      "master, slave = pty.openpty()\n"
      "os.write(master, b'n\\n')\n"
      "done = subprocess.run(sys.argv[1:], stdin=slave, capture_output=True)\n"
      "sys.stdout.buffer.write(done.stdout)\n"
      "sys.stderr.buffer.write(done.stderr)\n"
      "sys.exit(done.returncode)\n";
  options.input = "";
  auto run = [&](const std::vector<std::string>& words, std::optional<std::string> ci) {
    testing::RunOptions o = testing::tovrelRunOptions(service.home(), options);
    o.cwd = service.project();
    o.env["CI"] = std::move(ci);
    std::vector<std::string> argv = {"python3", "-c", atATerminal, testing::tovrelBinary()};
    argv.insert(argv.end(), words.begin(), words.end());
    return testing::runProgram(argv, o);
  };
  auto json = run({"sites", "--json=true"}, std::nullopt);
  ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
  EXPECT_TRUE(nlohmann::json::accept(json.out)) << json.out;
  EXPECT_TRUE(json.err.starts_with(notice + "Would you like to update now? [y/N]: \n")) << json.err;

  {
    std::lock_guard lock(mu);
    asked.clear();
  }
  auto ci = run({"sites"}, "true");
  ASSERT_EQ(ci.exitCode, 0) << ci.out << ci.err;
  EXPECT_EQ(ci.out.find("A new version"), std::string::npos) << ci.out;
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrel
