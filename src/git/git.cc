#include "git/git.h"

#include <sys/stat.h>

#include "core/file.h"
#include "core/text.h"
#include "git/process.h"

namespace tovrel::git {

bool IsRepo(const std::string& dir) {
  return query({"rev-parse", "--is-inside-work-tree"}, dir, OutputMode::StatusOnly).has_value();
}

bool InRepository(const std::string& dir) {
  std::string at = core::resolvedPath(dir.empty() ? "." : dir);
  if (at.empty()) return false;
  for (;;) {
    struct stat st;
    if (::lstat(core::joinPath(at, ".git").c_str(), &st) == 0) return true;
    if (at == "/" || at.empty()) return false;
    at = core::parentDir(at);
  }
}

std::optional<Head> CurrentHead(const std::string& dir) {
  if (!IsRepo(dir)) return std::nullopt;
  auto branch = query({"rev-parse", "--abbrev-ref", "HEAD"}, dir, OutputMode::Capture);
  if (!branch) return std::nullopt;
  auto commit = query({"rev-parse", "HEAD"}, dir, OutputMode::Capture);
  if (!commit) return std::nullopt;

  Head head;
  head.Branch = core::trim(*branch);
  // git answers "HEAD" for the branch of a detached HEAD.
  if (head.Branch == "HEAD") head.Branch.clear();
  head.Commit = core::trim(*commit);
  return head;
}

}  // namespace tovrel::git
