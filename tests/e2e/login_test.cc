// The built program's login through a real pseudo-terminal: the password is
// read without echo, never shown or stored, and the terminal is left as it
// was even when the user interrupts the prompt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine running the tests may be busy.
constexpr auto kPatience = 60s;

// getenv returns null for an unset variable, and a std::string must not be built from null, so a
// fixed search path stands in.
std::string searchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

// The program running on the slave side of a pseudo-terminal; the test
// holds the master side and types into it.
class TerminalRun {
 public:
  // Forks a child onto a new pseudo-terminal and replaces it with the program. Nothing is thrown
  // when the fork fails: pid_ then holds -1, which started() reports.
  TerminalRun(const std::vector<std::string>& args, const ServiceFixture& service) {
    std::vector<std::string> words = {tovrelBinary()};
    words.insert(words.end(), args.begin(), args.end());
    // execve replaces the whole environment, so the program sees these five variables and nothing
    // else from the test runner. HOME is the fixture's directory, which is where profileFile()
    // later looks.
    const std::vector<std::string> env = {"HOME=" + service.home().string(), "TOVREL_SKIP_UPDATE=1", "NO_COLOR=1",
                                          "TERM=xterm", "PATH=" + searchPath()};
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls are allowed.
    std::vector<char*> argv, envp;
    // The arrays hold pointers into `words` and `env`, so neither vector may change from here
    // until the exec. execve does not write through the pointers, which makes the const_cast
    // acceptable, and it finds the end of each array by its null entry.
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = service.project().string();
    // The slave side becomes the child's controlling terminal and its standard input, output and
    // error. Being the controlling terminal is what lets a typed interrupt character arrive as
    // SIGINT.
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // Blocked and ignored signals survive an exec. If the test runner was itself started with
      // SIGINT blocked or ignored, the program would inherit that and the interrupt test would
      // wait in vain.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      // _exit skips the exit handlers and the buffered output that the child copied from the test
      // process. The codes 126 and 127 tell a failed chdir from a failed exec.
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // A test may leave early through a failed ASSERT while the program still sits at a prompt, so it
  // is killed and reaped here. After wait() has reaped it the pid may belong to another process,
  // hence the check of exited_.
  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& output() const { return output_; }

  // Reads until the output holds `text`; false on time-out or end of output.
  bool waitFor(const std::string& text) {
    // One deadline covers all the reads together. The search takes in everything received so far,
    // so a text that has already arrived succeeds without reading.
    const auto deadline = Clock::now() + kPatience;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > deadline || !readSome(deadline)) return false;
    }
    return true;
  }

  // Reads until the program closes the terminal.
  void readToEnd() {
    // A time-out and the end of output look the same to the caller; the wait() that follows tells
    // whether the program really ended.
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline && readSome(deadline)) {
    }
  }

  // The terminal hands input over line by line, so an answer needs its "\n" as the Enter key. A
  // failed assertion returns from this function only, not from the calling test.
  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), std::ssize(text)); }

  // On the master side tcgetattr reports the settings the program changes through the slave. They
  // stay readable after the program has ended, because the test still holds the master open.
  std::optional<termios> terminalSettings() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return std::nullopt;
    return t;
  }

  // Polls until the terminal's echo is in the wanted state.
  bool waitForEcho(bool on) const {
    // Printing the prompt and switching echo off are separate steps, so seeing "Password: " does
    // not prove that echo is off yet. Typing before this returns true could put the password into
    // the output.
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      auto t = terminalSettings();
      if (t && ((t->c_lflag & ECHO) != 0) == on) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The wait status of the program; nullopt when it does not end in time.
  std::optional<int> wait() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG keeps the loop free to drain output between checks. The status can be collected
      // only once, so callers keep the returned value and take it apart with the WIF macros.
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return status;
      }
      // Keep draining, so the program never blocks on a full terminal.
      readSome(Clock::now() + 20ms);
    }
    return std::nullopt;
  }

 private:
  // Makes at most one read. True means "worth calling again", not "something arrived": an
  // interrupted poll also gives true, while a passed deadline or the end of output gives false.
  bool readSome(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{master_, POLLIN, 0};
    // poll takes a negative time-out as "wait for ever", so a deadline already passed is clamped
    // to 0.
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    // The time left is cut to whole milliseconds: with 0.7 ms to go poll gets 0 and returns at
    // once, before the deadline. The clock is therefore asked again instead of taking 0 as a
    // time-out.
    if (ready <= 0) return ready == 0 ? Clock::now() < deadline : errno == EINTR;
    char buf[512];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the program closed its side
    // The buffer is not null-terminated, so the length is given. A multi-byte character such as ✓
    // may be split between two reads and is whole again once both are appended.
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  // Set only when wait() has reaped the child; from then on pid_ must not be signalled.
  bool exited_ = false;
  std::string output_;
};

// Joins the contents of all regular files below `dir`, in no particular order, so one search tells
// whether a text was written to any of them.
std::string everythingUnder(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) all += readFile(entry.path());
  }
  return all;
}

// Each test gets its own service and home, so a profile found at this path was written by that
// test's own login. A login without --profile writes default.json.
class TerminalLogin : public ::testing::Test {
 protected:
  ServiceFixture service;
  std::filesystem::path profileFile() const { return service.home() / ".tovrel/profiles/default.json"; }
};

TEST_F(TerminalLogin, ReadsThePasswordWithoutEchoAndStoresOnlyTheToken) {
  TerminalRun run({"login"}, service);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
  run.type(std::string(kTestEmail) + "\n");
  ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
  ASSERT_TRUE(run.waitForEcho(false));
  run.type(std::string(kTestPassword) + "\n");
  // The whole dialogue is collected before the exact comparison below. The terminal turns each
  // "\n" the program prints into "\r\n", which is why the expected text has both.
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
  // Exactly three keys: an extra field, whatever its name, fails here before its content matters.
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved["email"], kTestEmail);
  EXPECT_EQ(saved["name"], kTestName);
  EXPECT_FALSE(saved["token"].get<std::string>().empty());
  EXPECT_EQ(permissionBits(profileFile()), 0600u);
  // Looks beyond the profile, so a copy of the password in some other file under the home
  // directory is found too.
  EXPECT_EQ(everythingUnder(service.home()).find(kTestPassword), std::string::npos);
}

// A login that did not sign in fails the command, so a script stops there.
TEST_F(TerminalLogin, ARefusedOrUnreachableLoginEndsWithStatusOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string password;
    // Compared as a prefix, because the text after "request failed: " comes from the connection
    // error and is not fixed here.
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
    TerminalRun run(c.args, service);
    ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
    run.type(std::string(kTestEmail) + "\n");
    ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
    ASSERT_TRUE(run.waitForEcho(false));
    run.type(c.password + "\n");
    run.readToEnd();
    auto status = run.wait();
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is checked first.
    ASSERT_TRUE(status && WIFEXITED(*status)) << run.output();
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(run.output().starts_with(c.printed)) << run.output();
    // The dialogue has three line ends and the failure message one, 3 + 1 = 4. An error spread
    // over several lines would pass the prefix check but fail this one.
    EXPECT_EQ(std::count(run.output().begin(), run.output().end(), '\n'), 4) << "one line after the dialogue";
    EXPECT_FALSE(std::filesystem::exists(profileFile()));
  }
}

TEST_F(TerminalLogin, InterruptAtThePasswordPromptRestoresTheTerminal) {
  TerminalRun run({"login"}, service);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor("Email: ")) << run.output();
  // Taken at the e-mail prompt, while echo is still on. Taken at the password prompt, it would
  // record the changed settings as the ones to restore.
  auto before = run.terminalSettings();
  ASSERT_TRUE(before.has_value());
  ASSERT_NE(before->c_lflag & ECHO, 0u);
  run.type(std::string(kTestEmail) + "\n");
  ASSERT_TRUE(run.waitFor("Password: ")) << run.output();
  ASSERT_TRUE(run.waitForEcho(false));
  // No newline follows, so the program is still waiting for the rest of the line when the
  // interrupt comes.
  run.type("secret-so-far");
  // The interrupt character is read from the terminal's own settings instead of being assumed. The
  // terminal turns it into SIGINT for the program.
  run.type(std::string(1, static_cast<char>(before->c_cc[VINTR])));  // the user presses Ctrl-C
  auto status = run.wait();
  ASSERT_TRUE(status.has_value());
  // The program has to die of the signal itself, not exit with a number such as 130, so that its
  // parent can see it was interrupted.
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGINT);

  auto after = run.terminalSettings();
  ASSERT_TRUE(after.has_value());
  // Whole flag words are compared, so a change to line editing or signal keys that was not undone
  // fails as well as lost echo.
  EXPECT_EQ(after->c_lflag, before->c_lflag);
  EXPECT_EQ(after->c_iflag, before->c_iflag);
  EXPECT_EQ(after->c_oflag, before->c_oflag);
  EXPECT_EQ(run.output().find("secret-so-far"), std::string::npos) << run.output();
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
  EXPECT_TRUE(service.server().requests().empty());
}

TEST_F(TerminalLogin, PipedInputCannotGiveThePassword) {
  RunOptions options;
  // Both answers are there to be read, so the failure comes from standard input not being a
  // terminal and not from a missing line.
  options.input = std::string(kTestEmail) + "\n" + kTestPassword + "\n";
  auto r = service.runBinary({"login"}, options);
  const std::string message = "failed to read password: Inappropriate ioctl for device";
  EXPECT_EQ(r.exitCode, 1);
  // Without a terminal there is no echoed Enter, so the two prompts stand on one line.
  EXPECT_EQ(r.out, "Email: Password: ");
  EXPECT_TRUE(r.err.starts_with("Error: " + message + "\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n" + message + "\n")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(service.home() / ".tovrel/profiles"));
  EXPECT_TRUE(service.server().requests().empty());
}

// After a terminal login the rest of the account commands work from the
// built program with the stored profile.
TEST_F(TerminalLogin, TheStoredProfileServesTheOtherCommands) {
  {
    // The inner block closes this terminal and ends the run before the later commands use the
    // profile it stored.
    TerminalRun run({"login", "--profile", "work"}, service);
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
  RunOptions work;
  // The login wrote only the "work" profile, so each later command has to be pointed at it.
  work.env["TOVREL_PROFILE"] = "work";
  // Stores the active workspace in the profile; the whoami output and the workspace sent at logout
  // below both depend on this step.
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

  // Emptied so that the last request recorded below can only come from the logout.
  service.server().clearRequests();
  auto out = service.runBinary({"logout"}, work);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.out, "✓ Logged out successfully.\n");
  auto requests = service.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/cli/auth/logout");
  // The workspace was chosen as "acme", yet the request carries its ID.
  EXPECT_EQ(requests.back().workspaceId, "ws-acme");
  auto none = service.runBinary({"whoami"}, work);
  EXPECT_EQ(none.out, "You are not logged in. Run: tovrel login\n");
}

}  // namespace
}  // namespace tovrel::testing
