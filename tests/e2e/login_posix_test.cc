// The built program's login through a real pseudo-terminal: the password is
// read without echo, never shown or stored, and the terminal is left as it
// was even when the user interrupts the prompt. POSIX only: Wine has no
// pseudo console to stand for a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/scratch.h"
#include "support/service/service.h"
#include "support/terminal.h"

namespace tovrel::testing {
namespace {

// Joins the contents of the regular files at any depth below dir into one string, so a single find
// can show that a text was written nowhere under it. Directories are skipped because they have no
// contents to read. A missing dir throws from the iterator and fails the test.
std::string everythingUnder(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) all += readFile(entry.path());
  }
  return all;
}

// GoogleTest constructs this anew for each test, so every test gets its own service fixture.
// profileFile() names the default profile only; a login with --profile is not covered by checks on
// it.
class TerminalLogin : public ::testing::Test {
 protected:
  ServiceFixture service;
  std::filesystem::path profileFile() const { return service.home() / ".tovrel/profiles/default.json"; }
};

TEST_F(TerminalLogin, ReadsThePasswordWithoutEchoAndStoresOnlyTheToken) {
  TerminalRun run({"login"}, service.home(), service.project());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
  run.type(std::string(kTestEmail) + "\n");
  ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
  // Seeing the prompt is not enough, since its text can arrive while echo is still on. A password
  // typed in that gap would be echoed by the terminal and break the exact output comparison below.
  ASSERT_TRUE(run.waitForEcho(false));
  run.type(std::string(kTestPassword) + "\n");
  // The output is drained before the exit status is collected, because a program blocked on a full
  // terminal buffer would never exit.
  run.readToEnd();
  auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // The terminal echoed the e-mail but not the password.
  EXPECT_EQ(run.output(),
            "Email: dev@tovrel.test\r\n"
            "Password: \r\n"
            "Authenticating...\r\n"
            "✓ Logged in as Dev Person (dev@tovrel.test)\r\n");
  auto after = run.terminalSettings();
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->c_lflag & ECHO, 0u);

  auto saved = nlohmann::json::parse(readFile(profileFile()));
  // Exactly email, name and token: an extra key, such as a stored password, fails here even if its
  // value were encoded.
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved["email"], kTestEmail);
  EXPECT_EQ(saved["name"], kTestName);
  EXPECT_FALSE(saved["token"].get<std::string>().empty());
  EXPECT_MODE(profileFile(), 0600u);
  // Searches the whole home directory, so a copy in a log or a second file would be found too.
  EXPECT_EQ(everythingUnder(service.home()).find(kTestPassword), std::string::npos);
}

// A login that did not sign in fails the command, so a script stops there.
TEST_F(TerminalLogin, ARefusedOrUnreachableLoginEndsWithStatusOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string password;
    // A prefix rather than the full output, because the text after "request failed: " is not fixed
    // by this test.
    std::string printed;  // the start of what the terminal shows
  };
  const std::string dialogue = "Email: dev@tovrel.test\r\nPassword: \r\nAuthenticating...\r\n";
  const std::vector<Case> cases = {
      {"wrong password", {"login"}, "not the password", dialogue + "Login failed: Invalid email or password.\r\n"},
      {"the service is not running",
       {"login", "--api-url", "http://127.0.0.1:1"},
       kTestPassword,
       dialogue + "Login failed: request failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run(c.args, service.home(), service.project());
    ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
    run.type(std::string(kTestEmail) + "\n");
    ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
    ASSERT_TRUE(run.waitForEcho(false));
    run.type(c.password + "\n");
    run.readToEnd();
    auto status = run.wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << run.output();
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(run.output().starts_with(c.printed)) << run.output();
    // Three newlines come from the dialogue (e-mail, password, authenticating) and one from the
    // failure message, which makes 4. This bounds the part that the prefix check leaves open.
    EXPECT_EQ(std::count(run.output().begin(), run.output().end(), '\n'), 4) << "one line after the dialogue";
    EXPECT_FALSE(std::filesystem::exists(profileFile()));
  }
}

TEST_F(TerminalLogin, InterruptAtThePasswordPromptRestoresTheTerminal) {
  TerminalRun run({"login"}, service.home(), service.project());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
  // Taken at the e-mail prompt, while echo is still on, so it is the state the interrupt must
  // bring back. A snapshot taken at the password prompt would compare the changed settings with
  // themselves.
  auto before = run.terminalSettings();
  ASSERT_TRUE(before.has_value());
  ASSERT_NE(before->c_lflag & ECHO, 0u);
  run.type(std::string(kTestEmail) + "\n");
  ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
  ASSERT_TRUE(run.waitForEcho(false));
  run.type("secret-so-far");
  // The interrupt character is read from the terminal's own settings instead of assuming a fixed
  // code. The terminal turns it into SIGINT for the foreground process group.
  run.type(std::string(1, static_cast<char>(before->c_cc[VINTR])));  // the user presses Ctrl-C
  auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  // The program has to die from the signal itself; a normal exit with a code such as 130 would
  // fail here. A calling shell can then tell that the user interrupted it.
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGINT);

  auto after = run.terminalSettings();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->c_lflag, before->c_lflag);
  EXPECT_EQ(after->c_iflag, before->c_iflag);
  EXPECT_EQ(after->c_oflag, before->c_oflag);
  EXPECT_EQ(run.output().find("secret-so-far"), std::string::npos) << run.output();
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
  // The interrupt comes before the password is complete, so nothing may have reached the service.
  EXPECT_TRUE(service.server().requests().empty());
}

// After a terminal login the rest of the account commands work from the
// built program with the stored profile.
TEST_F(TerminalLogin, TheStoredProfileServesTheOtherCommands) {
  {
    TerminalRun run({"login", "--profile", "work"}, service.home(), service.project());
    ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
    run.type(std::string(kTestEmail) + "\n");
    ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
    ASSERT_TRUE(run.waitForEcho(false));
    run.type(std::string(kTestPassword) + "\n");
    run.readToEnd();
    auto status = run.wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.output();
    EXPECT_TRUE(run.output().ends_with("  Profile: work\r\n")) << run.output();
  }
  // Login picked the profile by option; the commands below pick the same one through the
  // environment. Each runs as a separate process, so the sign-in and the chosen workspace must
  // outlive the process that set them.
  RunOptions work;
  work.env["TOVREL_PROFILE"] = "work";
  auto use = service.runBinary({"workspace", "use", "acme"}, work);
  EXPECT_EQ(use.exitCode, 0);
  EXPECT_EQ(use.out, "Active workspace set to: Acme\n");

  auto who = service.runBinary({"whoami"}, work);
  EXPECT_EQ(who.exitCode, 0);
  EXPECT_EQ(who.out,
            "\nLogged in as:\n  Name:    Dev Person\n  Email:     dev@tovrel.test\n  Profile:   work\n"
            "  Workspace: Acme\n\n");

  auto sites = service.runBinary({"sites"}, work);
  EXPECT_EQ(sites.exitCode, 0);
  EXPECT_NE(sites.out.find("  Total: 4 sites\n"), std::string::npos) << sites.out;

  auto profiles = service.runBinary({"profiles"}, work);
  EXPECT_NE(profiles.out.find("▸ work            Dev Person (dev@tovrel.test)\n"), std::string::npos) << profiles.out;

  // Drops the requests of the earlier commands, so the last one recorded below can only come from
  // logout.
  service.server().clearRequests();
  auto out = service.runBinary({"logout"}, work);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.out, "✓ Logged out successfully.\n");
  auto requests = service.server().requests();
  // Must stop the test when empty, since back() on an empty container is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/cli/auth/logout");
  EXPECT_EQ(requests.back().workspaceId, "ws-acme");
  auto none = service.runBinary({"whoami"}, work);
  EXPECT_EQ(none.out, "You are not logged in. Run: tovrel login\n");
}

}  // namespace
}  // namespace tovrel::testing
