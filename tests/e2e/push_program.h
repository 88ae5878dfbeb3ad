/*
 * Gives each test a signed-in home, a git project with one commit and a link to a site, so that a
 * push has something to pack and somewhere to send it. SetUp prepares these; run() then starts
 * tools such as git in the project, while pushArgv() and pushOptions() together describe a
 * background push. Its temporary files go to `tmp`, and leftovers() looks there for an archive
 * that was not deleted.
 */
#pragma once

// The built program pushing a small git project to the local service: the
// fixture of the end-to-end push tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {

class PushProgram : public ::testing::Test {
 protected:
  ServiceFixture service;
  ScratchDir tmp;

  void SetUp() override {
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    service.signIn();
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    writeFile(service.projectFile("css/site.css"), "body { margin: 0 }\n");
    GitRepo(service.project()).init().commitAll("First");
    // Written after the commit, but ignored through .gitignore, so the working tree still counts
    // as unchanged.
    service.writeLink(kShopLink);
  }

  std::string run(const std::vector<std::string>& argv) {
    RunOptions options;
    options.cwd = service.project();
    for (const auto& [name, value] : homeAndTemp(service.home())) options.env[name] = value;
    auto r = runProgram(argv, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  std::map<std::string, std::string> env() const {
    auto variables = homeAndTemp(service.home(), tmp.path());
    variables["TOVREL_SKIP_UPDATE"] = "1";
    variables["NO_COLOR"] = "1";
    return variables;
  }

  // `tovrel push --yes` in the project, started in the background.
  std::vector<std::string> pushArgv() const { return {tovrelBinary(), "push", "--yes"}; }
  RunOptions pushOptions() const {
    RunOptions options;
    options.cwd = service.project();
    for (const auto& [name, value] : env()) options.env[name] = value;
    return options;
  }

  // Sees only what a program put into `tmp`, so the run under test must have its temporary
  // directory set there.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

}  // namespace tovrel::testing
