/*
 * Gives each test a newly initialized, isolated repository at repo_, and one helper that checks a
 * whole status answer.
 */
#pragma once

// The fixture of the tests that ask a real repository (git_test.cc and
// git_posix_test.cc).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "git/repo_fixture.h"
#include "git/status.h"
#include "support/git_repo.h"

namespace tovrel::gittest {

class GitQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolateGit(scratch_);
    repo_ = str(scratch_ / "repo");
    tovrel::testing::GitRepo(repo_).init();
  }

  void expectStatus(const core::Result<std::optional<git::WorkingTreeStatus>>& got, bool dirty, int changed,
                    const std::string& branch) {
    // The outer layer holds an error, the inner one may hold no status; both are checked before
    // the fields are read. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->Dirty, dirty);
    EXPECT_EQ((*got)->ChangedFiles, changed);
    EXPECT_EQ((*got)->CurrentBranch, branch);
  }

  ScratchDir scratch_;
  std::string repo_;
};

}  // namespace tovrel::gittest
