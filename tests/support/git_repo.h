#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A real git repository for a test's set-up, driven without a shell.
namespace tovrel::testing {

class GitRepo {
 public:
  // The repository (or the directory to become one) at `dir`.
  explicit GitRepo(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Creates the directory if needed and makes it a repository on `branch`,
  // with a committer identity and commit signing off in its own
  // configuration, so commits work whatever the machine's set-up.
  const GitRepo& init(const std::string& branch = "main") const;

  // Runs git with `args` in the repository and returns what it printed on
  // standard output; a failure fails the test.
  std::string git(const std::vector<std::string>& args) const;

  // Stages everything in the work tree and commits it as `message`.
  const GitRepo& commitAll(const std::string& message) const;
  // A commit without changes.
  const GitRepo& commitEmpty(const std::string& message) const;
  // Writes `name` (folders made as needed), stages it and commits it.
  const GitRepo& commitFile(const std::string& name, const std::string& content) const;

  // The full id of HEAD.
  std::string head() const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tovrel::testing
