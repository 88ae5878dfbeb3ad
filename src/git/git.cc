#include "git/git.h"

#include <cerrno>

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
    if (core::fileInfo(core::joinPath(at, ".git"), core::Links::Refuse)) return true;
    const std::string parent = core::parentDir(at);
    if (parent == at || at.empty()) return false;
    at = parent;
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

core::Status ExcludeFromWorkTree(const std::string& dir, const std::string& name) {
  if (!InRepository(dir)) return {};
  // Exit status 1: no rule ignores it.
  auto ignored = query({"check-ignore", "-q", "--", name}, dir, OutputMode::Capture);
  if (ignored) return {};
  if (ignored.error().text() != "exit status 1") return std::unexpected(ignored.error());

  TOVREL_TRY_ASSIGN(std::string where,
                    query({"rev-parse", "--git-path", "info/exclude", "--show-prefix"}, dir, OutputMode::Capture));
  std::vector<std::string> lines = core::split(where, '\n');
  if (lines.empty() || core::trim(lines[0]).empty()) return core::fail("git named no exclude file");
  std::string file = core::trim(lines[0]);
  if (!core::isAbsolutePath(file)) file = core::joinPath(dir.empty() ? "." : dir, file);
  const std::string prefix = lines.size() > 1 ? core::trim(lines[1]) : "";
  // Anchored to the folder it lies in; "[", "*", "?" and "\\" would be
  // patterns.
  std::string pattern = "/" + prefix + name;
  std::string escaped;
  for (char c : pattern) {
    if (c == '[' || c == '*' || c == '?' || c == '\\' || c == '!' || c == '#') escaped += '\\';
    escaped += c;
  }

  TOVREL_TRY(core::makeDirs(core::parentDir(file), 0777));
  std::string existing;
  if (core::FileDescriptor in = core::openForReading(file); in.valid()) {
    if (!core::readAll(in.get(), existing)) return core::fail(core::pathError("read", file, errno));
  }
  std::string line = (existing.empty() || existing.back() == '\n' ? "" : "\n") + escaped + "\n";
  core::FileDescriptor out = core::createFile(file, core::Create::Append, 0666);
  if (!out.valid() || !core::writeAll(out.get(), line)) return core::fail(core::pathError("write", file, errno));
  if (!out.close()) return core::fail(core::pathError("close", file, errno));
  return {};
}

}  // namespace tovrel::git
