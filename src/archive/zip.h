#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tovrel::archive {

// Packs the project at `projectDir` into a zip archive at `zipPath`.
//
// Inside a git working copy the archive holds what git lists as part of the
// project (tracked files, and untracked ones its ignore rules keep) followed
// by every file under ".git"; elsewhere it holds every file under the
// directory. Entries are named by their paths relative to `projectDir` with
// "/" separators and are Deflate-compressed; directories, special files and
// paths that no longer name a file are left out. A symbolic link to a file
// inside the project is packed with the file's content under the link's
// name. A path that resolves to a place outside the project (a link pointing
// out, or a file reached through a linked folder) is left out, also inside
// ".git": the archive is published, and a cloned repository must not carry
// the user's own files (~/.ssh, credentials) along. Such paths are appended
// to `linksOutside` when it is given, for the caller to tell the user.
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
                                          std::vector<std::string>* linksOutside = nullptr);

}  // namespace tovrel::archive
