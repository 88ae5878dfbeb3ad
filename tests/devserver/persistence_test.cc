/*
 * Checks what a data directory keeps when its server stops and another starts on it. Tests change
 * state through requests, call restartServer or start a server themselves, then compare what the
 * new one reports. Because options() names the same directory each time, the restarted server
 * works on the state left by the first.
 */
#include <filesystem>

#include "fixture.h"

namespace tovrel::devserver::testing {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::readFile;

using PersistenceTest = ServerTest;

TEST_F(PersistenceTest, StateSurvivesARestart) {
  std::string token =
      post("/cli/auth/login", {}, json{{"email", kEmail}, {"password", kPassword}}).body["data"]["token"];
  ASSERT_EQ(post("/cli/sites/site-own/toggle-git-merge", {token}).status, 200);
  // site-fresh is seeded with an empty setup_type and no branch; this deployment sets the first to
  // "upload" and saves "main" as the second.
  ASSERT_EQ(deploy("site-fresh", {token, "ws-team"}, {{"branch", "main"}, {"save_branch_as_default", "1"}},
                   makeZip({{"a.txt", "a"}}))
                .status,
            "finished");
  // Copied before the restart, because the server it came from is gone afterwards.
  auto before = server().deployments("site-fresh");

  restartServer();

  EXPECT_EQ(get("/cli/workspaces", {token}).status, 200) << "tokens survive";
  EXPECT_EQ(get("/cli/sites/site-own/info", {token}).body["data"]["git_merge"], true);
  Reply fresh = get("/cli/sites/site-fresh/info", {token, "ws-team"});
  EXPECT_EQ(fresh.body["data"]["setup_type"], "upload");
  EXPECT_EQ(fresh.body["data"]["deploy_branch"], "main");
  auto after = server().deployments("site-fresh");
  // Stops the test here if the list is empty, as the lines below read its first element.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[0].output, before[0].output);
  EXPECT_EQ(server().siteFiles("site-fresh"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(server().received(after[0].id)->entries, (std::vector<std::string>{"a.txt"}));
}

TEST_F(PersistenceTest, TheStateFileHoldsNoPasswordOrToken) {
  std::string token =
      post("/cli/auth/login", {}, json{{"email", kEmail}, {"password", kPassword}}).body["data"]["token"];
  std::string state = readFile(server().dataDir() / "state.json");
  EXPECT_EQ(state.find(kPassword), std::string::npos);
  EXPECT_EQ(state.find(token), std::string::npos);
  // Shows that the file does hold a password hash, so the two searches above did not miss merely
  // because nothing was stored.
  EXPECT_NE(state.find("pbkdf2-sha256$"), std::string::npos);
}

TEST_F(PersistenceTest, TheSeedFillsOnlyAFreshDirectory) {
  // SetUp has already started a server on this directory, so the new seed comes too late: Ada
  // stays and C is not added.
  writeFile(scratch_ / "seed.json", R"({"accounts": [{"name": "C", "email": "c@tovrel.test", "password": "p"}]})");
  restartServer();
  EXPECT_TRUE(server().issueToken(kEmail).has_value());
  EXPECT_FALSE(server().issueToken("c@tovrel.test").has_value());
}

TEST_F(PersistenceTest, OnlyOneServerUsesADataDirectory) {
  // The fixture's server is still running on the directory these options name.
  auto second = DevServer::start(options());
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("in use by another server"), std::string::npos) << second.error();
}

TEST_F(PersistenceTest, QueuedDeploymentsResumeAndInterruptedOnesFail) {
  server_->stop();
  server_.reset();
  Options slow = options();
  // Longer steps leave time to see the first deployment running while the second still waits.
  slow.stepDelay = 150ms;
  startServer(slow);
  std::string token = tokenFor();
  Reply a = upload("site-own", {token}, {}, makeZip({{"a.txt", "a"}}));
  Reply b = upload("site-own", {token}, {}, makeZip({{"b.txt", "b"}}));
  std::string first = a.body["data"]["deployment_id"], second = b.body["data"]["deployment_id"];
  // Both states must hold before the restart: one deployment caught in the middle, one not yet
  // begun.
  ASSERT_TRUE(eventually([&] { return server().deployment(first)->status == "deploying"; }));
  ASSERT_EQ(server().deployment(second)->status, "queued");

  // Starts with options() again, so the resumed deployment runs with the short 5 ms steps.
  restartServer();

  auto interrupted = server().waitForDeployment(first, 30s);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->status, "failed");
  EXPECT_TRUE(
      interrupted->output.ends_with("Interrupted: the server stopped during this deployment.\nDeployment failed.\n"))
      << interrupted->output;
  auto resumed = server().waitForDeployment(second, 30s);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, "finished") << resumed->output;
  // The second deployment ran from the upload received before the restart, and only its file is
  // live.
  EXPECT_EQ(server().siteFiles("site-own"), (std::vector<std::string>{"b.txt"}));
}

}  // namespace
}  // namespace tovrel::devserver::testing
