#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tovrel::archive {

// Why a listed path was left out of the archive, for the user to be told.
enum class SkipReason {
  // It resolves to a place outside the project (a link pointing out, or a
  // file reached through a linked folder).
  LinkOutside,
  // Its name holds a backslash, which the service would read as a folder
  // separator: "a\b" would land as a second "a/b", "..\x" above its folder.
  Backslash,
  // A directory of git's list with a repository of its own: a submodule,
  // or (listed as "name/") a nested repository git does not track.
  Submodule,
  NestedRepository,
  // Its status could not be read; `detail` says why.
  Unexaminable,
};

struct SkippedPath {
  std::string path;  // as listed, relative to the project directory
  SkipReason reason = SkipReason::Unexaminable;
  std::string detail;
};

// What packing left out or changed that the user would not expect.
struct PackReport {
  std::vector<SkippedPath> skipped;  // in list order
  // Entries (".git/config", ...) whose archived copy had credentials removed.
  std::vector<std::string> credentialsRemoved;
};

// Packs the project at `projectDir` into a zip archive at `zipPath`.
//
// Inside a git work tree (a ".git" in `projectDir` or above it) the archive
// holds what git lists as part of the project (tracked files, and untracked
// ones its ignore rules keep) followed by every file under ".git"; outside
// one it holds every file under the directory. Inside a work tree a failure
// of git is an error: packing the whole directory instead would publish
// everything git ignores (".env", dependency folders, the link file). The
// error's git::failureText is what git said.
//
// Entries are named by their paths relative to `projectDir` with "/"
// separators and are Deflate-compressed; names that are valid UTF-8 beyond
// ASCII are marked as such. Directories, special files and paths that no
// longer name a file are left out. A symbolic link to a file inside the
// project is packed with the file's content under the link's name. These
// are left out and listed in `report` (when given): a path that resolves
// outside the project (the archive is published, and a cloned repository
// must not carry the user's own files along), a name with a backslash, a
// submodule or nested repository, a path whose status cannot be read.
//
// `neverPacked` names tovrel's own files that may lie inside the project
// (the configuration directory with the credentials, the archive itself,
// the link's backup): paths relative to `projectDir` leave out that exact
// listed path, absolute ones leave out whatever lies at or below them. They
// are left out silently, whatever git says of them.
//
// In the archive's copy of the repository's configuration files and
// FETCH_HEAD, credentials are removed (see git_credentials.h); the files on
// disk are not changed. Those whose copy changed are listed in `report`.
//
// `progress`, when present, is called on the caller's thread with the
// percentage k * 100 / N after each entry (k entries written of N listed
// paths) and once with 100 at the end.
//
// Fails with the system's error when a listed file cannot be opened or read
// ("open /p/x: Permission denied"), when the archive cannot be written, or,
// outside git, when a directory cannot be read; then the archive holds the
// entries written before the failure (possibly it was never created) and is
// the caller's to delete.
core::Status CreateProjectZipWithProgress(const std::string& projectDir, const std::string& zipPath,
                                          std::function<void(int)> progress,
                                          const std::vector<std::string>& neverPacked = {},
                                          PackReport* report = nullptr);

}  // namespace tovrel::archive
