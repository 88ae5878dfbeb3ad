// The git helpers behind the offers after a deployment (unpushed commits,
// the git push), against real repositories and remotes set up with shell
// command lines: Linux only, as a Windows test program under Wine cannot
// start the Linux shell.
#include <gtest/gtest.h>

#include "cmd/push_git.h"
#include "git/repo_fixture.h"
#include "support/git_repo.h"

namespace tovrel::cmd {
namespace {

using tovrel::testing::GitRepo;

using tovrel::gittest::captureProcessOutput;
using tovrel::gittest::PathOverride;
using tovrel::gittest::sh;
using tovrel::gittest::writeFile;
using tovrel::testing::ScratchDir;

// The helpers work on the current directory, so each test moves into its own
// and back again.
class PushGitTest : public ::testing::Test {
 protected:
  // Builds a bare remote and a work tree beside it, so the relative ../remote.git resolves. The -u
  // push gives main an upstream, which every later ahead or behind comparison needs. other_ is
  // only a path until cloneOther() runs.
  void SetUp() override {
    tovrel::gittest::isolateGit(scratch_);
    saved_ = std::filesystem::current_path();
    remote_ = scratch_ / "remote.git";
    work_ = scratch_ / "work";
    other_ = scratch_ / "other";
    sh(scratch_.path(), "git init -q --bare -b main remote.git");
    GitRepo(work_).init();
    GitRepo(work_).commitFile("a.txt", "a\n");
    sh(work_, "git remote add origin ../remote.git && git push -q -u origin main");
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  // A second clone can move the remote on without work_ knowing. It gets its own name and email
  // because commits are made in it.
  void cloneOther() {
    sh(scratch_.path(), "git clone -q remote.git other");
    sh(other_, "git config user.name Other && git config user.email other@example.com");
  }

  // Answers a question about the current directory, checking it prints nothing.
  template <class F>
  auto quietly(const std::string& dir, F query) {
    // The process stays in dir afterwards, so a caller that wants to delete that directory has to
    // move out of it first.
    std::filesystem::current_path(dir);
    // decltype does not evaluate its operand, so the query runs once, inside the capture. The
    // answer is declared out here to outlive the lambda.
    decltype(query()) answer{};
    std::string seen = captureProcessOutput([&] { answer = query(); });
    EXPECT_EQ(seen, "");
    return answer;
  }

  ScratchDir scratch_;
  std::filesystem::path saved_;
  std::string remote_;
  std::string work_;
  std::string other_;
};

TEST_F(PushGitTest, IsGitRepo) {
  std::filesystem::create_directories(scratch_ / "outside");
  std::filesystem::create_directories(work_ + "/sub");
  // A directory below the root of the work tree counts as well, while a sibling of the work tree
  // does not.
  EXPECT_TRUE(quietly(work_, isGitRepo));
  EXPECT_TRUE(quietly(work_ + "/sub", isGitRepo));
  EXPECT_FALSE(quietly(scratch_ / "outside", isGitRepo));
}

TEST_F(PushGitTest, UnpushedCommits) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool want;
  };
  // The fetch updates what work_ knows of its upstream without merging it. Without it work_ would
  // still look in step with the remote.
  auto behind = [&] {
    cloneOther();
    GitRepo(other_).commitFile("b.txt", "b\n");
    sh(other_, "git push -q");
    sh(work_, "git fetch -q");
  };
  // One local commit ahead gives true whether or not the remote has moved too. A branch without an
  // upstream gives false even with a local commit. In the go-ahead.txt case nothing is committed,
  // so the true comes from the untracked file's name alone.
  std::vector<Case> cases = {
      {"in step with the upstream", [] {}, false},
      {"ahead", [&] { GitRepo(work_).commitFile("c.txt", "c\n"); }, true},
      {"behind", behind, false},
      {"ahead and behind",
       [&] {
         behind();
         GitRepo(work_).commitFile("c.txt", "c\n");
       },
       true},
      {"no upstream", [&] { sh(work_, "git checkout -q -b topic && git commit -q --allow-empty -m local"); }, false},
      {"a listed path holds the word",
       [&] {
         sh(work_, "git checkout -q -b topic");
         writeFile(work_ + "/go-ahead.txt", "x\n");
       },
       true},
      {"only a dirty tree", [&] { writeFile(work_ + "/a.txt", "changed\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start each case from the same state.
    std::filesystem::current_path(saved_);
    // The previous case ended inside work_, which is why the directory change comes before the
    // removal. The remote goes too, since the behind cases push a commit to it, and other_ goes so
    // that it can be cloned again.
    std::filesystem::remove_all(work_);
    std::filesystem::remove_all(other_);
    std::filesystem::remove_all(remote_);
    sh(scratch_.path(), "git init -q --bare -b main remote.git");
    GitRepo(work_).init();
    GitRepo(work_).commitFile("a.txt", "a\n");
    sh(work_, "git remote add origin ../remote.git && git push -q -u origin main");

    c.arrange();
    EXPECT_EQ(quietly(work_, hasUnpushedCommits), c.want);
  }
}

TEST_F(PushGitTest, OutsideARepositoryOrWithoutGitNothingIsUnpushed) {
  std::filesystem::create_directories(scratch_ / "outside");
  std::filesystem::create_directories(scratch_ / "empty-bin");
  GitRepo(work_).commitFile("c.txt", "c\n");  // ahead, as git would see it
  EXPECT_FALSE(quietly(scratch_ / "outside", hasUnpushedCommits));
  // With PATH pointing at an empty directory git cannot be found. The override comes after the
  // commit and the first query because both need git, and it lasts until the end of the test.
  PathOverride path(scratch_ / "empty-bin");
  EXPECT_FALSE(quietly(work_, isGitRepo));
  EXPECT_FALSE(quietly(work_, hasUnpushedCommits));
}

TEST_F(PushGitTest, RunGitPushSendsTheCommits) {
  GitRepo(work_).commitFile("c.txt", "c\n");
  std::filesystem::current_path(work_);
  core::Status result;
  captureProcessOutput([&] { result = runGitPush(); });
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Equal heads show that the commit reached the bare remote, beyond the push merely reporting
  // success.
  EXPECT_EQ(GitRepo(remote_).head(), GitRepo(work_).head());
  EXPECT_FALSE(hasUnpushedCommits());
}

TEST_F(PushGitTest, RunGitPushFailures) {
  std::filesystem::create_directories(scratch_ / "empty-bin");
  std::filesystem::create_directories(scratch_ / "outside");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string dir;
    std::string path;
    std::string error;
    std::string gitSays;  // part of git's own message, shown on the terminal
  };
  // The repositories are not rebuilt between these cases, so their order matters: the rejected
  // push needs origin, which the next case removes. It is rejected because the remote holds
  // b.txt's commit and work_ has its own c.txt commit on the same parent.
  std::vector<Case> cases = {
      {"rejected",
       [&] {
         cloneOther();
         GitRepo(other_).commitFile("b.txt", "b\n");
         sh(other_, "git push -q");
         GitRepo(work_).commitFile("c.txt", "c\n");
       },
       work_, "", "exit status 1", "[rejected]"},
      {"no remote", [&] { sh(work_, "git remote remove origin"); }, work_, "", "exit status 128", "fatal:"},
      {"outside a repository", [] {}, scratch_ / "outside", "", "exit status 128", "fatal:"},
      {"git missing", [] {}, work_, scratch_ / "empty-bin", "start git: no such file or directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::filesystem::current_path(c.dir);
    // The optional applies the override only to the case that names a path and drops it at the end
    // of the iteration. It is set after arrange(), whose shell commands need git.
    std::optional<PathOverride> path;
    if (!c.path.empty()) path.emplace(c.path);
    core::Status result;
    std::string seen = captureProcessOutput([&] { result = runGitPush(); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
    // An empty text is found in any string, so the case where git never starts needs its own check
    // that nothing was printed.
    if (c.gitSays.empty()) {
      EXPECT_EQ(seen, "");
    } else {
      EXPECT_NE(seen.find(c.gitSays), std::string::npos) << seen;
    }
  }
}

}  // namespace
}  // namespace tovrel::cmd
