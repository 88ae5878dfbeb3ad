/*
 * Answers the push command's questions about the repository by running git, from its exit status
 * or captured text, and lets git push directly on the terminal.
 */
#include "cmd/push_git.h"

#include "core/text.h"
#include "git/process.h"

namespace tovrel::cmd {

bool isGitRepo() {
  return git::query({"rev-parse", "--is-inside-work-tree"}, "", git::OutputMode::StatusOnly).has_value();
}

bool hasUnpushedCommits() {
  auto status = git::query({"status", "--porcelain", "-b"}, "", git::OutputMode::Capture);
  return status && core::contains(*status, "ahead");
}

core::Status runGitPush() {
  TOVREL_TRY(git::run({"push"}, "", git::OutputMode::Terminal));
  return {};
}

}  // namespace tovrel::cmd
