/*
 * Prepares repositories for tests by running the git program on a directory. Every git command
 * goes through git(), which passes its arguments as a vector, so spaces and quotes in a message
 * need no escaping. A directory that is not yet a repository needs init() before any commit. The
 * methods are const because they change files on disk, not the object.
 */
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tovrel::testing {

const GitRepo& GitRepo::init(const std::string& branch) const {
  std::filesystem::create_directories(dir_);
  git({"init", "-q", "-b", branch});
  git({"config", "user.name", "Dev Person"});
  git({"config", "user.email", "dev@example.com"});
  git({"config", "commit.gpgsign", "false"});
  return *this;
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"git", "-C", dir_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result = runProgram(argv);
  // EXPECT records the failure without stopping, so the commands after a failed one still run.
  EXPECT_EQ(result.exitCode, 0) << "git " << ::testing::PrintToString(args) << ": " << result.err;
  return result.out;
}

const GitRepo& GitRepo::commitAll(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", message});
  return *this;
}

const GitRepo& GitRepo::commitEmpty(const std::string& message) const {
  git({"commit", "-q", "--allow-empty", "-m", message});
  return *this;
}

const GitRepo& GitRepo::commitFile(const std::string& name, const std::string& content) const {
  writeFile(dir_ / name, content);
  // `--` keeps a name that begins with a dash from being read as an option.
  git({"add", "--", name});
  git({"commit", "-q", "-m", "change " + name});
  return *this;
}

std::string GitRepo::head() const {
  std::string id = git({"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace tovrel::testing
