// Linking a project with the built program: answers piped on its standard
// input, the local service behind it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/project.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel {
namespace {

using testing::readFile;

TEST(LinkProgram, InitThenUseThenShowThroughPipedInput) {
  testing::ServiceFixture service;
  service.signIn();
  testing::RunOptions noGit;
  // Stop git at the scratch directories so "not a work tree" holds whatever
  // surrounds the temporary directory.
  noGit.env["GIT_CEILING_DIRECTORIES"] = std::filesystem::temp_directory_path().string();
  noGit.env["GIT_CONFIG_NOSYSTEM"] = "1";

  testing::RunOptions initRun = noGit;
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
  EXPECT_FALSE(std::filesystem::exists(service.projectFile(".gitignore")));

  testing::RunOptions useRun = noGit;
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

  std::string before = readFile(service.projectFile(".tovrel.json"));
  auto sync = service.runBinary({"link", "sync", "--quiet"}, noGit);
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(sync.out, "");
  EXPECT_EQ(readFile(service.projectFile(".tovrel.json")), before);
}

}  // namespace
}  // namespace tovrel
