#pragma once

#include "core/error.h"

namespace tovrel::cmd {

// The push command's own git queries. Each runs git in the current directory,
// prints nothing and reads any failure of git (missing from PATH, not a
// repository) as "no".

// Whether the current directory lies inside a git work tree.
bool isGitRepo();

// Whether "git status --porcelain -b" succeeds and its output contains
// "ahead" anywhere: the branch header reports the branch ahead of its
// upstream (also when behind at the same time). A path listed in the status
// that contains "ahead" counts too; the test is a plain substring search.
bool hasUnpushedCommits();

// Runs "git push" in the current directory with git's output and error
// output on the terminal, and waits for it. Fails with "exit status N" when
// git exits with N, or with the system's message when git cannot be started
// ("start git: No such file or directory"); the caller prints
// "git push failed: %s".
core::Status runGitPush();

}  // namespace tovrel::cmd
