// How the commands use their connections to the service: each command,
// however many clients it builds and requests it makes, talks over one
// connection; a service that closes connections left idle between polls
// does not disturb following a deployment; and a login that the service
// redirects to another origin is refused where the user sees it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/loopback_server.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::cmd {
namespace {

using testing::kShopLink;
using testing::writeFile;

std::set<std::int64_t> connectionsOf(const std::vector<devserver::LoggedRequest>& log) {
  std::set<std::int64_t> out;
  for (const auto& r : log) out.insert(r.connection);
  return out;
}

std::string deployingStatus(const std::string& output) {
  return nlohmann::json{{"status", 200}, {"message", ""}, {"data", {{"status", "deploying"}, {"output", output}}}}
      .dump();
}

class Connections : public ::testing::Test {
 protected:
  testing::ServiceFixture service;
  testing::ScratchDir tmp;  // the push's temporary directory

  void SetUp() override {
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setTempDir(tmp.path().string());
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
    service.signIn();
    // A poll's pause waits for the deployment instead of the clock.
    service.clock.sleep = [this](std::chrono::milliseconds) { settle(); };
  }

  void TearDown() override { tovrel::test::resetTempDir(); }

  void settle() {
    for (const auto& d : service.server().deployments("site-shop")) {
      if (d.status == "queued" || d.status == "deploying") {
        ASSERT_TRUE(service.server().waitForDeployment(d.id, std::chrono::seconds(60)));
      }
    }
  }

  void makeProject() {
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    testing::GitRepo(service.project()).init().commitAll("First");
    service.writeLink(kShopLink);
  }

  // The next `polls` status answers of the shop's deployments say it is
  // still deploying, so following it takes that many polls more.
  void deployingFor(int polls) {
    auto rule = devserver::answer("GET", "/cli/sites/site-shop/deployments/.*/status", 200,
                                  deployingStatus("Received project.zip.\n"), "application/json", polls);
    ASSERT_TRUE(service.server().addFault(rule));
  }
};

TEST_F(Connections, EachCommandTalksOverOneConnection) {
  struct Case {
    std::string name;
    std::function<void()> before;  // runs before the request log is cleared
    std::vector<std::string> words;
    std::string input;
    std::size_t leastRequests;  // so that one connection means reuse
    std::string shows;
  };
  const std::vector<Case> cases = {
      // Sync, site info, upload, then a status poll after each pause.
      {"push", [&] { deployingFor(3); }, {"push", "--yes"}, "", 8, "✓ Deployment completed successfully!\n"},
      {"logs --follow",
       [&] { deployingFor(3); },
       {"logs", "--follow"},
       "",
       5,
       "✓ Deployment completed successfully!\n"},
      {"sites", [] {}, {"sites"}, "", 1, "shop.acme.test"},
      {"init", [] {}, {"init"}, "2\n\n", 1, "✓ Project initialized!"},
  };
  makeProject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    service.server().clearRequests();
    auto r = service.run(c.words, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    auto log = service.server().requests();
    EXPECT_GE(log.size(), c.leastRequests);
    EXPECT_EQ(connectionsOf(log).size(), 1u);
    service.server().clearFaults();
  }
}

// The service here drops a connection after one second without a request;
// the polls come two seconds apart (a real pause), so each finds its
// connection closed and opens another, unnoticed by the user.
TEST_F(Connections, AServiceClosingIdleConnectionsBetweenPollsDoesNotDisturbTheFollow) {
  testing::ScratchDir data;
  auto service1s = testing::startTestService(testing::defaultTestSeed(), data.path(), std::chrono::seconds(1));
  testing::TestService& server = *service1s;
  auto token = server.issueToken(testing::kTestEmail);
  ASSERT_TRUE(token) << token.error();
  writeFile(service.home() / ".tovrel/profiles/default.json",
            "{\n  \"token\": \"" + *token + "\",\n  \"email\": \"" + testing::kTestEmail + "\"\n}");
  ASSERT_TRUE(server.addFault(devserver::answer("GET", "/cli/sites/site-shop/deployments/.*/status", 200,
                                                deployingStatus("Received project.zip.\n"), "application/json", 1)));
  makeProject();
  service.clock.sleep = core::Clock::systemSleep;

  auto r = service.run({"--api-url", server.baseURL(), "push", "--yes"});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("✓ Deployment completed successfully!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Checking status... (retrying)"), std::string::npos) << r.out;
  // Each poll on a connection of its own. (One connection up to the upload
  // is the other tests' matter: here a slow machine may pack for longer
  // than the service's second.)
  std::vector<devserver::LoggedRequest> before, polls;
  for (const auto& request : server.requests()) (request.path.ends_with("/status") ? polls : before).push_back(request);
  ASSERT_GE(before.size(), 3u);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(before.back().path, "/cli/sites/site-shop/deploy");
  EXPECT_EQ(connectionsOf(polls).size(), 2u);
  EXPECT_FALSE(connectionsOf(polls).contains(before.back().connection));
}

// The service answers the login with a redirect to another port of the same
// host: the e-mail and password must not follow it.
TEST_F(Connections, ALoginRedirectedElsewhereIsRefused) {
  std::atomic<int> elsewhere = 0;
  testing::LoopbackServer other([&](const testing::LoopbackRequest&, testing::LoopbackResponse&) { ++elsewhere; });
  other.start();
  const std::string target = other.baseURL() + "/cli/auth/login";
  devserver::FaultRule rule = devserver::answer("POST", "/cli/auth/login", 307, "{}", "application/json", 1);
  rule.headers = {{"Location", target}};
  ASSERT_TRUE(service.server().addFault(rule));

  auto r = service.run({"login"}, testing::kTestEmail + std::string("\n"), testing::kTestPassword);

  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Login failed: request failed: refusing to follow a redirect to " + target + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace tovrel::cmd
