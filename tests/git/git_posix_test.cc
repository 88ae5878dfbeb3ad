// The git tests only POSIX systems can run, left out of the Windows build:
// a repository given to another user with chown, which needs root (Windows
// has owners by SID, and Wine cannot give a file to another one).
#include <gtest/gtest.h>
#include <unistd.h>

#include "git/git.h"
#include "git/process.h"
#include "git/query_fixture.h"
#include "support/git_repo.h"

namespace tovrel::git {
namespace {

using tovrel::gittest::GitQueryTest;
using tovrel::testing::GitRepo;

TEST_F(GitQueryTest, ARepositoryOwnedBySomeoneElseFailsWithGitsAdvice) {
  GitRepo(repo_).commitFile("a.txt", "a\n");
  // git refuses a repository whose owner is not the user running it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(repo_.c_str(), 65534, 65534), 0);
  } else {
    GTEST_SKIP() << "needs root to give the repository to another user";
  }
  auto tree = InspectWorkTree(repo_);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(failureText(tree.error()),
            "fatal: detected dubious ownership in repository at '" + repo_ +
                "'\n  To add an exception for this directory, call:\n  git config --global --add safe.directory " +
                repo_);
  EXPECT_FALSE(IsRepo(repo_));
}

}  // namespace
}  // namespace tovrel::git
