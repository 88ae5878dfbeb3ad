// login, logout, whoami and profiles, run in-process against the local service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/client.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

using nlohmann::json;

// GoogleTest constructs a new Accounts object per test, so the service member starts fresh each
// time. Environment variables belong to the process and outlive the object, which is why they are
// cleared separately.
class Accounts : public ::testing::Test {
 protected:
  ServiceFixture service;

  // Runs that share a process must not see each other's selectors.
  void SetUp() override { clearSelectors(); }
  void TearDown() override { clearSelectors(); }
  // Runs on both sides of a test: before, to drop selectors inherited from the shell, and after,
  // so that a test which sets TOVREL_PROFILE does not steer the next one.
  static void clearSelectors() {
    for (const char* name : {"TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) tovrel::test::unsetEnv(name);
  }

  // The name "work" gives .tovrel/profiles/work.json under the service's home. The conversion goes
  // through utf8Path because names such as "zürich" are not ASCII, and a plain narrow string would
  // be read in the native encoding on some platforms.
  std::filesystem::path profileFile(const std::string& name) const {
    return service.home() / ".tovrel/profiles" / testing::utf8Path(name + ".json");
  }
  // The bytes are written unparsed, so a test can plant a damaged profile such as "{not json" as
  // easily as a valid one.
  void writeProfile(const std::string& name, const std::string& bytes) const { writeFile(profileFile(name), bytes); }
  // Meant for profiles expected to be valid: json::parse throws on malformed text, which ends the
  // test. Tests of damaged files compare readFile's bytes instead.
  json profile(const std::string& name) const { return json::parse(readFile(profileFile(name))); }

  // Every file under the home directory, concatenated.
  std::string everythingUnderHome() const {
    // Directory iteration has no defined order and nothing separates the files, so the result
    // suits a substring search and not a comparison.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service.home())) {
      if (entry.is_regular_file()) all += readFile(entry.path());
    }
    return all;
  }
};

// Expects the text twice on the error stream: first as "Error: email is required" and again,
// without the prefix, as the last line. One line cannot satisfy both checks, because the second
// needs a newline directly before the text.
void expectCommandError(const InProcessResult& r, const std::string& text) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("Error: " + text + "\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n" + text + "\n")) << r.err;
}

TEST_F(Accounts, LoginStoresOnlyTheReturnedToken) {
  auto r = service.run({"login"}, "  dev@tovrel.test \n", std::string(kTestPassword));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Email: Password: \n"
            "Authenticating...\n"
            "✓ Logged in as Dev Person (dev@tovrel.test)\n");

  json saved = profile("default");
  // Counted before the lookups below: operator[] on a non-const json object inserts a null for a
  // missing key, which would change the size. Three keys also means that no workspace is pinned by
  // a login.
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved["email"], "dev@tovrel.test");
  EXPECT_EQ(saved["name"], "Dev Person");
  // The conversion throws if the token is missing or not a string, so a bad profile stops the test
  // here.
  const std::string token = saved["token"];
  EXPECT_FALSE(token.empty());
  // Mode 0600 lets the owner read and write and gives nobody else access; the file holds a usable
  // token.
  EXPECT_MODE(profileFile("default"), 0600u);
  // Compares raw text because a parsed object cannot show layout: this fixes the key order, the
  // two-space indent and the absence of a final newline. The token is spliced in since its value
  // is not known beforehand.
  EXPECT_EQ(readFile(profileFile("default")),
            "{\n  \"token\": \"" + token + "\",\n  \"email\": \"dev@tovrel.test\",\n  \"name\": \"Dev Person\"\n}");
  // Searches all regular files under the home and not just the profile, so a password left in some
  // other file there would also be found.
  EXPECT_EQ(everythingUnderHome().find(kTestPassword), std::string::npos);

  // The e-mail went out trimmed, with neither a token nor a workspace.
  auto requests = service.server().requests();
  // ASSERT rather than EXPECT, because indexing requests[0] in an empty list would be undefined
  // behaviour.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/cli/auth/login");
  EXPECT_EQ(requests[0].body, R"({"email":"dev@tovrel.test","password":"correct horse battery"})");
  EXPECT_EQ(requests[0].authorization, "");
  EXPECT_FALSE(requests[0].hasWorkspaceHeader);
  EXPECT_EQ(requests[0].contentType, "application/json");

  // The stored token works.
  auto workspaces = api::NewClient(service.baseURL(), token).ListWorkspaces();
  EXPECT_TRUE(workspaces.has_value());
}

TEST_F(Accounts, LoginNamesEveryProfileButDefault) {
  struct Case {
    std::vector<std::string> words;
    std::string profile;
    std::string tail;
  };
  // The "Default" row shows that the comparison is case-sensitive: just the exact name "default"
  // goes without a Profile line.
  const std::vector<Case> cases = {
      {{"login"}, "default", ""},
      {{"login", "--profile", "work"}, "work", "  Profile: work\n"},
      {{"login", "--profile", "Default"}, "Default", "  Profile: Default\n"},
  };
  for (const Case& c : cases) {
    auto r = service.run(c.words, "dev@tovrel.test\n", std::string(kTestPassword));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Email: Password: \nAuthenticating...\n✓ Logged in as Dev Person (dev@tovrel.test)\n" + c.tail);
    EXPECT_TRUE(std::filesystem::exists(profileFile(c.profile))) << c.profile;
  }
  // Set after the loop so that the cases above run without it. Here no option is given, so the
  // name printed must come from the environment; TearDown removes the variable again.
  tovrel::test::setEnv("TOVREL_PROFILE", "env-profile");
  auto r = service.run({"login"}, "dev@tovrel.test\n", std::string(kTestPassword));
  EXPECT_TRUE(r.out.ends_with("  Profile: env-profile\n")) << r.out;
}

TEST_F(Accounts, LoginAgainClearsThePinnedWorkspace) {
  service.signIn();
  // Overwrites the signed-in profile with one of six keys. After the new login three must remain,
  // which shows that the file is replaced as a whole and the new fields are not merged into the
  // old ones.
  writeProfile("default", R"({"token": "old", "email": "dev@tovrel.test", "name": "Dev Person",
      "workspace_id": "ws-acme", "workspace_name": "Acme", "workspace_slug": "acme"})");
  auto r = service.run({"login"}, "dev@tovrel.test\n", std::string(kTestPassword));
  EXPECT_EQ(r.exitCode, 0);
  json saved = profile("default");
  EXPECT_EQ(saved.size(), 3u) << saved.dump();
  EXPECT_NE(saved["token"], "old");
}

TEST_F(Accounts, RefusedLoginKeepsTheOldProfileAndFails) {
  // Written on one line, unlike the indented form a login saves, so the byte comparison below
  // notices a rewrite even if the values stayed the same.
  const std::string before = R"({"token": "keep-me", "email": "x@y", "name": "X"})";
  writeProfile("default", before);
  // Blanks around a password are part of it.
  auto r = service.run({"login"}, "dev@tovrel.test\n", std::string(" correct horse battery "));
  EXPECT_EQ(r.exitCode, 1);
  // A refusal by the service is reported on standard output with exit code 1, whereas the
  // missing-input errors go through expectCommandError and the error stream.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Email: Password: \nAuthenticating...\nLogin failed: Invalid email or password.\n");
  EXPECT_EQ(readFile(profileFile("default")), before);
  auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"email":"dev@tovrel.test","password":" correct horse battery "})");
}

TEST_F(Accounts, LoginTransportFailureIsReportedInLine) {
  // Port 1 on the loopback address normally has no listener, so the connection fails without
  // leaving the machine.
  auto r = service.run({"login", "--api-url", "http://127.0.0.1:1"}, "dev@tovrel.test\n", std::string("pw"));
  EXPECT_EQ(r.exitCode, 1);
  // Just the beginning is compared, since the rest is the transport's own description of the
  // failure.
  EXPECT_TRUE(r.out.starts_with("Email: Password: \nAuthenticating...\nLogin failed: request failed: ")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
}

TEST_F(Accounts, LoginInputErrorsFailTheCommand) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string input;
    std::optional<std::string> password;
    std::string out;
    std::string error;
  };
  // The expected output shows how far each login got. A missing or blank e-mail stops it after
  // "Email: ", before the password prompt; an empty password is noticed after both prompts but
  // before "Authenticating...".
  const std::vector<Case> cases = {
      {"no e-mail", {"login"}, "", std::string("pw"), "Email: ", "email is required"},
      {"blank e-mail", {"login"}, " \t\n", std::string("pw"), "Email: ", "email is required"},
      {"empty password",
       {"login"},
       "dev@tovrel.test\n",
       std::string(""),
       "Email: Password: \n",
       "password is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.server().clearRequests();
    auto r = service.run(c.words, c.input, c.password);
    EXPECT_EQ(r.out, c.out);
    expectCommandError(r, c.error);
    // Checks the directory and not a single file: a login that fails on its input must not even
    // create the place where profiles are kept.
    EXPECT_FALSE(std::filesystem::exists(service.home() / ".tovrel/profiles"));
    EXPECT_TRUE(service.server().requests().empty());
  }
}

TEST_F(Accounts, WithoutATerminalLoginFailsAtOnceWithTheWaysThatWork) {
  service.server().clearRequests();
  // std::nullopt stands for no terminal and differs from an empty password, which is a terminal
  // where nothing was typed. An address is waiting on the input, yet the output has no "Email: ",
  // so the refusal comes before the first prompt.
  auto r = service.run({"login"}, "dev@tovrel.test\n", std::nullopt);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Cannot read a password without a terminal. Use: tovrel login --with-token, or set TOVREL_TOKEN\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(service.server().requests().empty());
}

TEST_F(Accounts, AProfileNameThatCannotBeSavedIsRefusedBeforeAnythingIsAskedOrSent) {
  // The first list spells out its type because the element type of the braced range is deduced
  // from it; the bare list after it then converts. The bad profile name must stay the last word,
  // as words.back() builds the expected message.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"login", "--profile", "a/b"}, {"login", "--with-token", "--profile", "../x"}}) {
    SCOPED_TRACE(words.back());
    service.server().clearRequests();
    // Input and password are both supplied, so neither way of logging in can fail merely for want
    // of them.
    auto r = service.run(words, "dev@tovrel.test\ntok\n", std::string(kTestPassword));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Login failed: invalid profile name \"" + words.back() + "\"\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(service.server().requests().empty());
    EXPECT_FALSE(std::filesystem::exists(service.home() / ".tovrel/profiles"));
  }
}

TEST_F(Accounts, LogoutRevokesTheTokenAndRemovesTheProfile) {
  service.signIn();
  // Read before the logout, which deletes the file; the token is needed afterwards to check the
  // header and the revocation.
  const std::string token = profile("default")["token"];
  auto r = service.run({"logout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "✓ Logged out successfully.\n");
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
  auto requests = service.server().requests();
  // One entry, the logout itself: signIn is expected to leave nothing in this log. With no pinned
  // workspace there is no lookup either.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/cli/auth/logout");
  EXPECT_EQ(requests[0].authorization, "Bearer " + token);
  EXPECT_FALSE(requests[0].hasWorkspaceHeader);
  // Removing the file would not prove a revocation, so the old token is presented to the service
  // once more and must be rejected.
  auto after = api::NewClient(service.baseURL(), token).ListWorkspaces();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "Authentication failed. Please run: tovrel login");
}

TEST_F(Accounts, LogoutSendsThePinnedWorkspace) {
  service.signIn("dev@tovrel.test", "work");
  auto pinned = service.run({"--profile", "work", "workspace", "use", "acme"});
  ASSERT_EQ(pinned.exitCode, 0);
  // Drops what "workspace use" sent, so that the two requests counted below belong to the logout.
  service.server().clearRequests();
  auto r = service.run({"logout", "--profile", "work"});
  EXPECT_EQ(r.out, "✓ Logged out successfully.\n");
  auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 2u);  // the workspace lookup, then the logout
  EXPECT_EQ(requests[0].path, "/cli/workspaces");
  EXPECT_EQ(requests[1].path, "/cli/auth/logout");
  // The workspace was chosen by its slug "acme", but the header carries the id "ws-acme".
  EXPECT_EQ(requests[1].workspaceId, "ws-acme");
}

// Logging out always ends the local session; a revoke the service could not
// take is said in yellow. The profile's workspace cannot be looked up
// offline, and must not keep the token either.
TEST_F(Accounts, LogoutWithoutTheServiceStillRemovesTheProfile) {
  const std::string revokeFailed = "Could not revoke the token at Tovrel: ";
  // One profile without a workspace and one with. Both are written inside the loop because each
  // logout deletes the file.
  for (const char* stored : {R"({"token": "t", "email": "dev@tovrel.test", "name": "Dev Person"})",
                             R"({"token": "t", "email": "dev@tovrel.test", "name": "Dev Person",
                                 "workspace_id": "ws-acme", "workspace_name": "Acme", "workspace_slug": "acme"})"}) {
    SCOPED_TRACE(stored);
    writeProfile("default", stored);
    auto offline = service.run({"logout", "--api-url", "http://127.0.0.1:1"});
    EXPECT_EQ(offline.exitCode, 0);
    EXPECT_TRUE(offline.out.starts_with(revokeFailed)) << offline.out;
    EXPECT_TRUE(offline.out.ends_with("\n✓ Logged out successfully.\n")) << offline.out;
    // Exactly two lines, the warning and the success message: in the pinned case the failed
    // workspace lookup must not add a third.
    EXPECT_EQ(std::count(offline.out.begin(), offline.out.end(), '\n'), 2) << offline.out;
    EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
  }

  // A token the service already forgot needs no revoking: nothing to say.
  writeProfile("default", R"({"token": "expired", "email": "dev@tovrel.test", "name": "Dev Person"})");
  auto expired = service.run({"logout"});
  EXPECT_EQ(expired.out, "✓ Logged out successfully.\n");
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));

  // A refusal of another kind is reported, and the profile still goes.
  service.signIn();
  // Asserted because without the fault the logout would simply succeed and the refusal would go
  // untested. The text after the prefix is the "message" field of this answer.
  ASSERT_TRUE(
      service.server().addFault(answerOnce("POST", "/cli/auth/logout", 500, R"({"message": "Revocation is down."})")));
  auto refused = service.run({"logout"});
  EXPECT_EQ(refused.out, revokeFailed + "Revocation is down.\n✓ Logged out successfully.\n");
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
}

TEST_F(Accounts, LogoutWithAWorkspaceThatCannotBeResolvedStillRevokes) {
  service.signIn();
  const std::string token = profile("default")["token"];
  // The service is reachable here but has no workspace "gone". The lookup is made, finds nothing,
  // and the revoke then goes out without a workspace header.
  auto r = service.run({"logout", "--workspace", "gone"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "✓ Logged out successfully.\n");
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
  auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 2u);  // the workspace lookup, then the logout
  EXPECT_EQ(requests[1].path, "/cli/auth/logout");
  EXPECT_FALSE(requests[1].hasWorkspaceHeader);
  EXPECT_FALSE(api::NewClient(service.baseURL(), token).ListWorkspaces());
}

TEST_F(Accounts, LogoutReportsWhatStopsIt) {
  auto none = service.run({"logout"});
  // Having nothing to log out of is no failure: the exit code is 0, while whoami returns 1 in the
  // same situation.
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "You are not logged in.\n");

  writeProfile("default", "{not json");
  auto damaged = service.run({"logout"});
  EXPECT_EQ(damaged.out, "You are not logged in.\n");
  // A profile that cannot be parsed counts as not logged in, but its bytes are left as they were.
  EXPECT_EQ(readFile(profileFile("default")), "{not json");
  // Other requests would be tolerated; what must not appear is a revoke, as neither run had a
  // token to send.
  for (const auto& request : service.server().requests()) EXPECT_NE(request.path, "/cli/auth/logout");
}

TEST_F(Accounts, WhoamiReadsTheProfileOnly) {
  writeProfile("default", R"({"token": "t", "email": "dev@tovrel.test", "name": "Dev Person"})");
  // Has a slug but no workspace_name, so the "acme" expected below comes from the slug. A profile
  // without workspace fields shows "personal (default)".
  writeProfile("work", R"({"token": "t", "email": "w@corp.test", "name": "Wanda",
      "workspace_id": "ws-acme", "workspace_slug": "acme"})");
  struct Case {
    std::vector<std::string> words;
    std::string name, email, profile, workspace;
  };
  const std::vector<Case> cases = {
      {{"whoami"}, "Dev Person", "dev@tovrel.test", "default", "personal (default)"},
      {{"--profile", "work", "whoami"}, "Wanda", "w@corp.test", "work", "acme"},
  };
  for (const Case& c : cases) {
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "\nLogged in as:\n"
              "  Name:    " +
                  c.name +
                  "\n"
                  "  Email:     " +
                  c.email +
                  "\n"
                  "  Profile:   " +
                  c.profile +
                  "\n"
                  "  Workspace: " +
                  c.workspace + "\n\n");
  }
  EXPECT_TRUE(service.server().requests().empty());

  // "nobody" has no file and "broken" has one that does not parse; both must give the same message
  // and exit code.
  for (const char* missing : {"nobody", "broken"}) {
    writeProfile("broken", "[1, 2");
    auto r = service.run({"whoami", "--profile", missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "You are not logged in. Run: tovrel login\n");
  }
}

TEST_F(Accounts, ProfilesMarksTheActiveOneAndSkipsDamagedFiles) {
  auto none = service.run({"profiles"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "No profiles found. Run: tovrel login\n");

  writeProfile("default", R"({"token": "t", "email": "dev@tovrel.test", "name": "Dev Person"})");
  writeProfile("work", R"({"token": "t", "email": "w@corp.test", "name": "Wanda"})");
  // Left out of the listing without a message; it would sort between "a-rather-long-profile" and
  // "default".
  writeProfile("damaged", "{");
  writeProfile("a-rather-long-profile", R"({"token": "t", "email": "l@x.test", "name": "Long"})");
  writeProfile("zürich", R"({"token": "t", "email": "z@x.test", "name": "Züri"})");
  const std::string rule = "──────────────────────────────────────────────────\n";
  const std::string tail =
      rule + "\nSwitch profile: tovrel --profile <name> <command>\nOr set:         TOVREL_PROFILE=<name>\n\n";
  auto r = service.run({"profiles", "--profile", "work"});
  EXPECT_EQ(r.exitCode, 0);
  // Names are padded to 15 characters plus a space: "work" gets 12 blanks, and the 21 characters
  // of "a-rather-long-profile" overflow with a single one. Padding counts characters, not bytes,
  // so "zürich" gets 10 blanks although its ü takes two bytes in UTF-8.
  EXPECT_EQ(r.out, "\nProfiles:\n" + rule +
                       "  a-rather-long-profile Long (l@x.test)\n"
                       "  default         Dev Person (dev@tovrel.test)\n"
                       "▸ work            Wanda (w@corp.test)\n"
                       "  zürich          Züri (z@x.test)\n" +
                       tail);

  // The active profile has no file: nobody is marked.
  auto unmarked = service.run({"profiles", "--profile", "ghost"});
  // Selecting a profile that does not exist only leaves the marker out; no other entry takes its
  // place.
  EXPECT_EQ(unmarked.out.find("▸"), std::string::npos) << unmarked.out;
}

}  // namespace
}  // namespace tovrel::testing
