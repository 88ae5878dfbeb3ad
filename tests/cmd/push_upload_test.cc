// What a push puts in the upload, run in-process against the local service
// in real git repositories: nothing the user did not mean to publish, and a
// word for everything left out or changed on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/text.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

namespace fs = std::filesystem;
using testing::kShopLink;
using testing::readFile;
using testing::withoutSpinnerFrames;
using testing::writeFile;

class PushUpload : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  testing::GitRepo repo{service.project()};
  testing::ScratchDir tmp;

  void SetUp() override {
    tovrel::test::setHome(service.home().string());
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setTempDir(tmp.path().string());
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    service.signIn();
    service.clock.sleep = [this](std::chrono::milliseconds) {
      for (const auto& d : service.server().deployments("site-shop")) {
        if (d.status == "queued" || d.status == "deploying") {
          ASSERT_TRUE(service.server().waitForDeployment(d.id, std::chrono::seconds(60)));
        }
      }
    };
  }
  void TearDown() override { tovrel::test::resetTempDir(); }

  void makeRepo() {
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n.env\nnode_modules/\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    writeFile(service.projectFile(".env"), "SECRET=1\n");
    writeFile(service.projectFile("node_modules/x/index.js"), "x\n");
    repo.init().commitAll("First");
    service.writeLink(kShopLink);
  }

  // The entries of the site's newest upload; none when nothing was sent.
  std::optional<std::vector<std::string>> uploaded() {
    auto list = service.server().deployments("site-shop");
    if (list.empty()) return std::nullopt;
    auto received = service.server().received(list.front().id);
    if (!received) return std::nullopt;
    return received->entries;
  }

  static bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

TEST_F(PushUpload, AGitThatFailsInsideTheRepositoryStopsThePushBeforeAnythingIsPacked) {
  makeRepo();
  struct Case {
    std::string name;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
    std::string line;
  };
  const std::string project = service.project().string();
  std::vector<Case> cases = {
      {"git missing from PATH", [] { tovrel::test::setEnv("PATH", "/nonexistent"); }, [] {},
       "Failed to package project: start git: no such file or directory\n"},
      {"a damaged index", [&] { writeFile(service.projectFile(".git/index"), "DIRC" + std::string(60, 'x')); },
       [&] {
         fs::remove(service.projectFile(".git/index"));
         repo.git({"reset", "-q"});
       },
       "Failed to package project: fatal: index file corrupt\n"},
  };
  if (tovrel::test::isSuperuser()) {
    // The everyday case in CI containers: a checkout owned by another user.
    cases.push_back({"a checkout owned by someone else", [&] { ASSERT_TRUE(tovrel::test::giveToNobody(project)); },
                     [&] { ASSERT_TRUE(tovrel::test::giveToSuperuser(project)); },
                     "Failed to package project: fatal: detected dubious ownership in repository at '" + project +
                         "'\n  To add an exception for this directory, call:\n"
                         "  git config --global --add safe.directory " +
                         project + "\n"});
  }
  const std::string path = std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakIt();
    auto r = service.run({"push", "--yes"});
    tovrel::test::setEnv("PATH", path.c_str());
    c.mendIt();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Project packaged"), std::string::npos) << r.out;
    EXPECT_FALSE(uploaded().has_value());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  // status reads the same working tree and says so too.
  tovrel::test::setEnv("PATH", "/nonexistent");
  auto r = service.run({"status"});
  tovrel::test::setEnv("PATH", path.c_str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Failed to read the git working tree: start git: no such file or directory\n");
}

TEST_F(PushUpload, TovrelsOwnFilesStayOutWhereverTheyLie) {
  // HOME and the temporary directory inside the project, as in images
  // with HOME=/app, named absolutely or relative to the directory tovrel
  // runs in; the link's backup left by a prune.
  makeRepo();
  const fs::path home = service.projectFile("home");
  fs::create_directories(home);
  fs::copy(service.home() / ".tovrel", home / ".tovrel", fs::copy_options::recursive);
  fs::create_directories(service.projectFile("tmp"));
  writeFile(service.projectFile(".tovrel.json.bak"), "{}\n");

  struct Case {
    std::string name, home, tmp;
  };
  const std::vector<Case> cases = {
      {"absolute", home.string(), service.projectFile("tmp").string()},
      {"relative", "home", "./tmp"},
      {"the project itself as home", ".", "tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.home == ".") {
      // The configuration directory moves to the project's top.
      fs::rename(home / ".tovrel", service.projectFile(".tovrel"));
      fs::remove(home);
    }
    // They are untracked changes to git; --force deploys the main branch anyway.
    testing::RunOptions options;
    options.env["HOME"] = c.home;
    options.env["TMPDIR"] = c.tmp;
    auto r = service.runBinary({"push", "--yes", "--force"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto names = uploaded();
    ASSERT_TRUE(names);
    EXPECT_TRUE(has(*names, "index.html"));
    for (const std::string& name : *names) {
      EXPECT_FALSE(name.starts_with("home/")) << name;
      EXPECT_FALSE(name.starts_with("tmp/")) << name;
      EXPECT_FALSE(name.starts_with(".tovrel/")) << name;
      EXPECT_NE(name, ".tovrel.json.bak");
      EXPECT_NE(name, ".env");
    }
  }
}

// Names beyond ASCII travel as UTF-8 (the zip's UTF-8 flag) and the
// service deploys them under the same name.
TEST_F(PushUpload, NamesBeyondASCIIReachTheSiteAsTheyAre) {
  makeRepo();
  writeFile(service.projectFile("caf\u00e9.html"), "<p>caf\u00e9</p>\n");
  writeFile(service.projectFile("\u65e5\u672c/\u7d22\u5f15.html"), "<p>index</p>\n");
  repo.commitAll("Names");

  auto r = service.run({"push", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto list = service.server().deployments("site-shop");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().status, "finished") << list.front().output;
  auto files = service.server().siteFiles("site-shop");
  EXPECT_TRUE(has(files, "caf\u00e9.html"));
  EXPECT_TRUE(has(files, "\u65e5\u672c/\u7d22\u5f15.html"));
}

TEST_F(PushUpload, WhatIsLeftOutOrChangedIsSaidOneLineEach) {
  if (core::kIsWindows) GTEST_SKIP() << "its files have names Windows cannot hold (a backslash, control characters)";
  makeRepo();
  repo.git({"config", "http.https://github.com/.extraheader", "AUTHORIZATION: basic c2VjcmV0"});
  writeFile(service.projectFile("dir\\page.html"), "impostor\n");
  // A link out whose name carries a terminal control sequence.
  fs::create_symlink("/etc/hostname", service.projectFile("evil\x1b]0;title\x07.txt"));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "More"});

  auto r = service.run({"push", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "Skipped dir\\page.html: a backslash in the name would become a folder on the server\n"
            "Skipped evil.txt: link points outside the project\n"
            "Removed credentials from .git/config in the upload\n");
  auto names = uploaded();
  ASSERT_TRUE(names);
  EXPECT_TRUE(has(*names, ".git/config"));
  EXPECT_FALSE(has(*names, "dir/page.html"));
  EXPECT_NE(readFile(service.projectFile(".git/config")).find("c2VjcmV0"), std::string::npos);
}

TEST_F(PushUpload, TheBackupOfAPrunedLinkIsNoUncommittedChange) {
  makeRepo();
  service.writeLink(R"({"default": "shop", "sites": {
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
    "gone": {"site_id": "site-gone", "domain": "gone.acme.test", "deploy_branch": "old", "workspace_id": "ws-acme"}}})");

  // On main (production) a dirty tree would stop a --yes push at its
  // question; the backup written by the prune must not count.
  auto r = service.run({"push", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The previous link is kept as .tovrel.json.bak"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Continue anyway?"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(service.projectFile(".tovrel.json.bak")));
  EXPECT_EQ(core::trim(repo.git({"status", "--porcelain"})), "");
  auto names = uploaded();
  ASSERT_TRUE(names);
  EXPECT_FALSE(has(*names, ".tovrel.json.bak"));
}

TEST_F(PushUpload, ARepositorysOwnCommandsNeverRun) {
  // A cloned repository's configuration names a program for git to start.
  makeRepo();
  const fs::path marker = tmp / "fsmonitor-ran";
  writeFile(service.projectFile("hook.sh"), "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(service.projectFile("hook.sh"), fs::perms(0755));
  repo.git({"config", "core.fsmonitor", service.projectFile("hook.sh").string()});
  repo.git({"config", "core.pager", "sh " + service.projectFile("hook.sh").string()});

  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"status"}, {"push", "--dry-run"}, {"push", "--yes", "--force"}}) {
    SCOPED_TRACE(words.back());
    auto r = service.run(words);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(PushUpload, AWordAfterPushOrStatusIsRefusedBeforeAnything) {
  // `tovrel push public` meant one folder; the whole project would go up.
  makeRepo();
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"push", "public"}, {"push", "--yes", "dist", "x"}, {"status", "public"}}) {
    SCOPED_TRACE(words.back());
    service.server().clearRequests();
    auto r = service.run(words);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string error = "accepts 0 arg(s), received " + std::to_string(words.size() - 1 - (words[1] == "--yes"));
    EXPECT_TRUE(r.err.starts_with("Error: " + error + "\n")) << r.err;
    EXPECT_TRUE(service.server().requests().empty());
    EXPECT_FALSE(uploaded().has_value());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

}  // namespace
}  // namespace tovrel::cmd
