// Signing in without a terminal: a token from TOVREL_TOKEN standing in for
// the profile's, and what whoami and logout make of it. Run in-process
// against the local service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/client.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

// Runs commands in-process with TOVREL_TOKEN set and checks three things: what they print, what
// the service received, and what is left on disk. SetUp has the local service issue a token and
// exports it without signing in, so a test starts with a working token but no profile; tests that
// need a profile write one or call signIn. The environment belongs to the whole process, so it is
// cleared both before and after a test. Since `token` keeps the issued value, a test can change
// the variable and still compare against the original.
class EnvironmentToken : public ::testing::Test {
 protected:
  ServiceFixture service;
  std::string token;

  void SetUp() override {
    clearVariables();
    auto issued = service.server().issueToken(kTestEmail);
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // with an empty token.
    ASSERT_TRUE(issued) << issued.error();
    token = *issued;
    tovrel::test::setEnv("TOVREL_TOKEN", token.c_str());
  }
  void TearDown() override { clearVariables(); }
  static void clearVariables() {
    for (const char* name : {"TOVREL_TOKEN", "TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) {
      tovrel::test::unsetEnv(name);
    }
  }

  std::filesystem::path profileFile(const std::string& name) const {
    return service.home() / ".tovrel/profiles" / (name + ".json");
  }

  // Every file under the home and project directories, concatenated.
  std::string everythingWritten() const {
    // Only file contents are collected, not names. Both roots must exist, because the directory
    // iterator throws on a missing one.
    std::string all;
    for (const auto& root : {service.home(), service.project()}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) all += readFile(entry.path());
      }
    }
    return all;
  }

  // Asks through the API client with the given token, so neither TOVREL_TOKEN nor a profile plays
  // a part. A failure of another kind also gives false.
  bool tokenWorks(const std::string& t) const {
    return api::NewClient(service.baseURL(), t).ListWorkspaces().has_value();
  }
};

TEST_F(EnvironmentToken, StandsInForAMissingProfile) {
  service.writeLink(R"({"default": "shop", "sites": {"shop": {"site_id": "site-shop", "domain": "shop.acme.test",
    "deploy_branch": "main", "workspace_id": "ws-acme"}}})");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"sites", "--verbose"}, {"workspace", "list"}, {"deployments"}, {"link", "sync", "--verbose"}}) {
    SCOPED_TRACE(words.front());
    service.server().clearRequests();
    auto r = service.run(words);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Both streams are searched, and two of the commands run with --verbose, so the extra output
    // is covered as well.
    EXPECT_EQ((r.out + r.err).find(token), std::string::npos);
    auto requests = service.server().requests();
    // Without this the loop below would pass for a command that sent nothing.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_EQ(request.authorization, "Bearer " + token) << request.path;
  }
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
  EXPECT_EQ(everythingWritten().find(token), std::string::npos);

  auto who = service.run({"whoami"});
  EXPECT_EQ(who.exitCode, 0);
  // Name and email stay unknown although the token was issued for kTestEmail: there is no profile
  // to read them from, and a plain whoami does not ask the service.
  EXPECT_EQ(who.out,
            "\nLogged in as:\n"
            "  Name:    (unknown)\n"
            "  Email:     (unknown)\n"
            "  Profile:   default\n"
            "  Workspace: personal (default)\n"
            "  Token:     from TOVREL_TOKEN\n"
            "\n");
}

TEST_F(EnvironmentToken, ReplacesOnlyTheStoredToken) {
  // The stored token is one the service never issued, so a request that carried it would differ
  // from the expected Bearer value below.
  writeFile(profileFile("work"), R"({"token": "stale-token", "email": "w@corp.test", "name": "Wanda",
    "workspace_id": "ws-acme", "workspace_name": "Acme", "workspace_slug": "acme"})");
  auto who = service.run({"whoami", "--profile", "work"});
  EXPECT_EQ(who.out,
            "\nLogged in as:\n"
            "  Name:    Wanda\n"
            "  Email:     w@corp.test\n"
            "  Profile:   work\n"
            "  Workspace: Acme\n"
            "  Token:     from TOVREL_TOKEN\n"
            "\n");

  // The profile still pins the workspace; the variable's token is the one sent.
  auto current = service.run({"workspace", "current", "--profile", "work"});
  EXPECT_EQ(current.exitCode, 0) << current.out;
  EXPECT_NE(current.out.find("  Resolved: Acme (ws-acme)\n"), std::string::npos) << current.out;
  for (const auto& request : service.server().requests()) EXPECT_EQ(request.authorization, "Bearer " + token);
  EXPECT_EQ(readFile(profileFile("work")).find(token), std::string::npos);

  // A blank variable counts as unset.
  tovrel::test::setEnv("TOVREL_TOKEN", " ");
  // No --profile is given, so the missing default profile is looked up, not the "work" one written
  // above. With the blank token ignored, nothing is left to sign in with.
  auto unset = service.run({"whoami"});
  EXPECT_EQ(unset.exitCode, 1);
  EXPECT_EQ(unset.out, "You are not logged in. Run: tovrel login\n");
}

TEST_F(EnvironmentToken, LogoutWithoutAProfileRevokesTheToken) {
  auto r = service.run({"logout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "✓ Token from TOVREL_TOKEN revoked.\n  Unset TOVREL_TOKEN to finish logging out.\n");
  // Copied before tokenWorks makes a call of its own, so the log holds just what logout sent.
  auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/cli/auth/logout");
  EXPECT_EQ(requests[0].authorization, "Bearer " + token);
  EXPECT_FALSE(tokenWorks(token));
  EXPECT_FALSE(std::filesystem::exists(service.home() / ".tovrel/profiles"));

  // A revoke the service does not take is a failed logout: the token lives on.
  auto fresh = service.server().issueToken(kTestEmail);
  ASSERT_TRUE(fresh);
  tovrel::test::setEnv("TOVREL_TOKEN", fresh->c_str());
  // The fault covers a single POST to the logout path, so the workspace listing in tokenWorks
  // still gets a real answer. The message in its body is what the command prints after its own
  // prefix.
  ASSERT_TRUE(
      service.server().addFault(answerOnce("POST", "/cli/auth/logout", 500, R"({"message": "Revocation is down."})")));
  auto refused = service.run({"logout"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "Could not revoke the token at Tovrel: Revocation is down.\n");
  EXPECT_TRUE(tokenWorks(*fresh));
}

TEST_F(EnvironmentToken, LogoutOfAStoredProfileActsAsWithoutTheVariable) {
  service.signIn();
  // Read before logout, which deletes the file. From here two tokens are live, the profile's and
  // the variable's, and only the first may be revoked.
  const std::string stored = nlohmann::json::parse(readFile(profileFile("default")))["token"];
  auto r = service.run({"logout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "✓ Logged out successfully.\n");
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
  EXPECT_FALSE(tokenWorks(stored));
  EXPECT_TRUE(tokenWorks(token));
}

TEST_F(EnvironmentToken, WhoamiCheckAsksTheServiceWhetherItTakesTheToken) {
  // Accepted: the usual lines and one more, after one request.
  service.server().clearRequests();
  auto accepted = service.run({"whoami", "--check"});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.out << accepted.err;
  EXPECT_TRUE(accepted.out.ends_with("  Token:     from TOVREL_TOKEN\n  Token:     accepted by the service\n\n"))
      << accepted.out;
  auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/cli/workspaces/current");

  auto json = service.run({"whoami", "--check", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["token_accepted"], true);
  // The key is absent rather than false when --check is not given, so "not asked" cannot be
  // mistaken for "refused".
  EXPECT_FALSE(nlohmann::json::parse(service.run({"whoami", "--json"}).out).contains("token_accepted"));

  // A wrong secret in the job: the words say which token was refused.
  tovrel::test::setEnv("TOVREL_TOKEN", "not-a-token");
  auto refused = service.run({"whoami", "--check"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out,
            "Token check failed\n"
            "  Authentication failed. The service refused the token in TOVREL_TOKEN.\n"
            "\n"
            "What you can do:\n"
            "  → Check the token the job passes in TOVREL_TOKEN\n"
            "  → Or unset TOVREL_TOKEN and run: tovrel login\n");
  // The refusal is printed on standard output; the exit code is what marks the failure.
  EXPECT_EQ(refused.err, "");
  // Without --check nothing is asked, so nothing is refused.
  EXPECT_EQ(service.run({"whoami"}).exitCode, 0);

  // The same words wherever the service refuses it.
  auto sites = service.run({"sites"});
  EXPECT_EQ(sites.exitCode, 1);
  EXPECT_NE(sites.out.find("The service refused the token in TOVREL_TOKEN."), std::string::npos) << sites.out;

  // A profile's token the service no longer takes: signing in again helps.
  tovrel::test::unsetEnv("TOVREL_TOKEN");
  service.signIn();
  const std::string stored = nlohmann::json::parse(readFile(profileFile("default")))["token"];
  // Logging out through the client revokes the token at the service but leaves the profile file,
  // so the command still finds a token, now a dead one.
  ASSERT_TRUE(api::NewClient(service.baseURL(), stored).Logout());
  auto revoked = service.run({"whoami", "--check"});
  EXPECT_EQ(revoked.exitCode, 1);
  EXPECT_TRUE(revoked.out.starts_with("Token check failed\n  Authentication failed. Please run: tovrel login\n"))
      << revoked.out;
}

}  // namespace
}  // namespace tovrel::testing
