/*
 * Exercises run(), which starts git with an argument list, a directory and an OutputMode, and
 * yields either a string or an error. Before each test the fixture ties git's environment to a
 * fresh scratch directory, where the tests build what repositories and folders they need. Tests of
 * Capture look at the returned text; those that involve the other modes wrap the call in
 * captureProcessOutput, which redirects descriptors 1 and 2 of the whole test process and so also
 * sees what git writes there directly.
 */
#include "git/process.h"

#include <gtest/gtest.h>

#include "git/repo_fixture.h"
#include "support/git_repo.h"

namespace tovrel::git {
namespace {

using tovrel::testing::GitRepo;

using tovrel::gittest::captureProcessOutput;
using tovrel::gittest::PathOverride;
using tovrel::gittest::str;
using tovrel::testing::ScratchDir;

class ProcessTest : public ::testing::Test {
 protected:
  // The environment belongs to the process, not to one test, so each test sets it again for its
  // own scratch_.
  void SetUp() override { tovrel::gittest::isolateGit(scratch_); }
  ScratchDir scratch_;
};

TEST_F(ProcessTest, CaptureReturnsStandardOutputWhole) {
  auto out = run({"--version"}, "", OutputMode::Capture);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->starts_with("git version ")) << *out;
  EXPECT_TRUE(out->ends_with("\n"));
}

TEST_F(ProcessTest, ArgumentsReachGitUntouchedByAnyShell) {
  // rev-parse --sq-quote prints each argument after a space, in single quotes, so a split or
  // expanded word would show. A quote inside becomes '\'', which turns 'q' into ''\''q'\'''.
  auto out = run({"rev-parse", "--sq-quote", "a b", "$HOME", "*", "x;y", "'q'"}, "", OutputMode::Capture);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, " 'a b' '$HOME' '*' 'x;y' ''\\''q'\\'''\n");
}

TEST_F(ProcessTest, RunsInTheGivenDirectory) {
  GitRepo(scratch_ / "repo").init();
  std::filesystem::create_directories(str(scratch_ / "repo/sub/deeper"));
  // --show-prefix prints the path from the top of the working tree down to the current directory,
  // with a closing slash.
  auto out = run({"rev-parse", "--show-prefix"}, str(scratch_ / "repo/sub/deeper"), OutputMode::Capture);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "sub/deeper/\n");
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
  // hash-object --stdin hashes whatever arrives on standard input; the empty
  // blob's id proves nothing did.
  auto out = run({"hash-object", "--stdin"}, "", OutputMode::Capture);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST_F(ProcessTest, EnvironmentIsInherited) {
  tovrel::test::setEnv("GIT_AUTHOR_NAME", "Envy Inherited");
  tovrel::test::setEnv("GIT_AUTHOR_EMAIL", "envy@example.com");
  tovrel::test::setEnv("GIT_AUTHOR_DATE", "@0 +0000");
  auto out = run({"var", "GIT_AUTHOR_IDENT"}, "", OutputMode::Capture);
  // Unset before the first ASSERT, which returns from the test on failure and would leave the
  // identity set for later tests.
  tovrel::test::unsetEnv("GIT_AUTHOR_NAME");
  tovrel::test::unsetEnv("GIT_AUTHOR_EMAIL");
  tovrel::test::unsetEnv("GIT_AUTHOR_DATE");
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(*out, "Envy Inherited <envy@example.com> 0 +0000\n");
}

TEST_F(ProcessTest, FailuresCarryTheExitStatusOrTheSystemMessage) {
  std::filesystem::create_directories(str(scratch_ / "outside"));
  std::filesystem::create_directories(str(scratch_ / "empty-bin"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string dir;
    std::string path;  // PATH for the run; empty keeps the test's own
    std::string error;
  };
  // Four cases in three modes make twelve runs. The first two errors come from a git that ran and
  // failed, the last two from one that never started, hence "start git:".
  std::vector<Case> cases = {
      {"not a repository", {"rev-parse", "--is-inside-work-tree"}, str(scratch_ / "outside"), "", "exit status 128"},
      {"unknown command", {"no-such-subcommand"}, "", "", "exit status 1"},
      {"git not on PATH", {"--version"}, "", str(scratch_ / "empty-bin"), "start git: no such file or directory"},
      {"directory missing", {"--version"}, str(scratch_ / "missing"), "", "start git: no such file or directory"},
  };
  for (const Case& c : cases) {
    for (OutputMode mode : {OutputMode::StatusOnly, OutputMode::Capture, OutputMode::Terminal}) {
      SCOPED_TRACE(c.name + " in mode " + std::to_string(static_cast<int>(mode)));
      std::optional<PathOverride> path;
      if (!c.path.empty()) path.emplace(c.path);
      core::Result<std::string> result;
      // The captured text is dropped: the wrapper only keeps git's complaints in Terminal mode out
      // of the test's own output.
      captureProcessOutput([&] { result = run(c.args, c.dir, mode); });
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST_F(ProcessTest, OutputModesDecideWhatReachesOurStreams) {
  std::filesystem::create_directories(str(scratch_ / "outside"));
  // "rev-parse --git-dir" outside a repository complains on standard error;
  // "--version" answers on standard output.
  struct Case {
    std::string name;
    OutputMode mode;
    std::vector<std::string> args;
    bool succeeds;
    std::string returned;  // exact, for a success
    bool terminalGetsSomething;
  };
  // Terminal returns an empty string even on success, because git's output went to the stream
  // instead. The returned column is not compared for rows that fail.
  std::vector<Case> cases = {
      {"status only, output", OutputMode::StatusOnly, {"--version"}, true, "", false},
      {"status only, error output", OutputMode::StatusOnly, {"rev-parse", "--git-dir"}, false, "", false},
      {"capture, error output", OutputMode::Capture, {"rev-parse", "--git-dir"}, false, "", false},
      {"terminal, output", OutputMode::Terminal, {"--version"}, true, "", true},
      {"terminal, error output", OutputMode::Terminal, {"rev-parse", "--git-dir"}, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Result<std::string> result;
    std::string seen = captureProcessOutput([&] { result = run(c.args, str(scratch_ / "outside"), c.mode); });
    EXPECT_EQ(result.has_value(), c.succeeds);
    if (result) {
      EXPECT_EQ(*result, c.returned);
    }
    if (c.terminalGetsSomething) {
      EXPECT_FALSE(seen.empty());
    } else {
      EXPECT_EQ(seen, "");
    }
  }
}

TEST_F(ProcessTest, TerminalModeKeepsOurEarlierOutputFirst) {
  std::string seen = captureProcessOutput([] {
    std::printf("before ");  // still buffered in stdio when git starts
    auto result = run({"--version"}, "", OutputMode::Terminal);
    EXPECT_TRUE(result.has_value());
  });
  // Without a flush before git starts, git would write first and the file would read "git version
  // ..." followed by "before ".
  EXPECT_TRUE(seen.starts_with("before git version ")) << seen;
}

TEST_F(ProcessTest, CapturesLargeOutputWithoutBlocking) {
  GitRepo(scratch_ / "repo").init();
  // Far more than a pipe holds, so reading must go on while git writes.
  std::string big(300000, 'x');
  tovrel::gittest::writeFile(str(scratch_ / "repo/big.txt"), big);
  // hash-object -w stores the blob without an add or a commit. The first 40 characters of its
  // answer are the SHA-1 id, which leaves out any line end.
  std::string id = GitRepo(scratch_ / "repo").git({"hash-object", "-w", "big.txt"});
  // If run() waited for git to exit before reading, git would block on the full pipe and neither
  // side would go on.
  auto cat = run({"cat-file", "blob", id.substr(0, 40)}, str(scratch_ / "repo"), OutputMode::Capture);
  ASSERT_TRUE(cat.has_value()) << cat.error().text();
  EXPECT_EQ(*cat, big);
}

}  // namespace
}  // namespace tovrel::git
