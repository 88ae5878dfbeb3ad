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
TEST(LinkProgram, PipedAnswersGoToTheCommandNotToTheUpdatePrompt) {
  if (update::shouldSkipVersionCheck(build::kVersion)) GTEST_SKIP() << "a development build never checks";
  testing::ServiceFixture service;
  service.signIn();
  // The handler and the test body both touch the list, hence the lock. Both objects are declared
  // before the server, so they are destroyed after it and the handler's references stay valid.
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
  // All three release addresses lead to the same local server, so a request to any of them is
  // recorded in the list checked at the end.
  options.env["TOVREL_RELEASE_BASE_URL"] = releases.baseURL() + "/cli";
  options.env["TOVREL_GITHUB_API_URL"] = releases.baseURL();
  options.env["TOVREL_GITHUB_URL"] = releases.baseURL();
  options.env["GIT_CEILING_DIRECTORIES"] = std::filesystem::temp_directory_path().string();
  const std::string notice = "\n⚠ A new version of tovrel is available: v99.0.0 (you have " +
                             update::normalizeVersion(build::kVersion) + ")\n\n";

  // If an update question took the first line, the site choice 1 would be lost and init would see
  // only the blank. The single linked site checked below shows that the choice arrived.
  options.input = "1\n\n";
  auto init = service.runBinary({"init"}, options);
  ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  EXPECT_TRUE(init.out.starts_with(notice + "Fetching your sites across all workspaces...\n")) << init.out;
  EXPECT_EQ(init.out.find("Would you like to update now?"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("✓ Project initialized!"), std::string::npos) << init.out;
  auto link = nlohmann::json::parse(readFile(service.projectFile(".tovrel.json")));
  EXPECT_EQ(link["sites"].size(), 1u) << link.dump();

  // The show command needs no answers, so this y could only be taken by an update question. The
  // absence of "Updating" shows that nobody accepted it.
  options.input = "y\n";
  auto show = service.runBinary({"link", "show"}, options);
  ASSERT_EQ(show.exitCode, 0) << show.out << show.err;
  EXPECT_TRUE(show.out.starts_with(notice + "\nProject link (.tovrel.json):\n")) << show.out;
  EXPECT_EQ(show.out.find("Updating"), std::string::npos) << show.out;

  // With a JSON document on standard output, the notice goes with the lines
  // for people, however the option was written.
  options.input = "";
  auto sites = service.runBinary({"sites", "--json=true"}, options);
  ASSERT_EQ(sites.exitCode, 0) << sites.out << sites.err;
  // The whole of standard output must parse as one document, so even a single notice line ahead of
  // it would fail.
  EXPECT_TRUE(nlohmann::json::accept(sites.out)) << sites.out;
  EXPECT_TRUE(sites.err.starts_with(notice)) << sites.err;
  // Several runs have added to the list by now. Every entry must be the small version file, so no
  // run went on to ask for anything else.
  std::lock_guard lock(mu);
  for (const std::string& path : asked) EXPECT_EQ(path, "/cli/latest.txt");
}

}  // namespace
}  // namespace tovrel
