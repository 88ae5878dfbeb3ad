#pragma once

// The steps of CreateProjectZipWithProgress, for the package's own use and
// its tests.

#include <functional>
#include <string>
#include <vector>

#include "archive/walk.h"
#include "archive/zip.h"
#include "core/error.h"

namespace tovrel::archive {

using Progress = std::function<void(int)>;

// The files git counts as part of the project at `projectDir`: tracked ones
// (also those deleted from the disk) and untracked ones that the ignore rules
// keep, relative to `projectDir`, in git's order, each once. Paths that git
// prints in quotes (names with unusual characters) are unquoted, and names
// keep their blanks. Fails when git fails: not a working copy, or git
// missing.
core::Result<std::vector<std::string>> getGitTrackedFiles(const std::string& projectDir);

// Lists the files under `projectDir`/`dir` relative to `projectDir`, as
// walkFiles does. A directory that cannot be read is passed over.
std::vector<std::string> collectDirFiles(const std::string& projectDir, const std::string& dir);

// Packs every file under `projectDir`. The first directory that cannot be
// read ends packing with its error before the archive is created.
core::Status createZipAllFiles(const std::string& projectDir, const std::string& zipPath, const Progress& progress,
                               const std::vector<std::string>& neverPacked = {}, PackReport* report = nullptr);

// The entry name for a listed path: backslashes become "/", and a leading
// "./" or "/" is dropped.
std::string entryName(const std::string& path);

// Undoes git's quoting of a path printed as "..." with C-style escapes;
// other text is returned as it is.
std::string unquoteGitPath(const std::string& text);

// Tuning of the packer, for tests and the benchmark.
struct PackOptions {
  // Compressing threads; 0 compresses on the caller's thread.
  unsigned workers = 0;
  // Bytes of a file compressed as one piece.
  std::size_t chunkSize = 1 << 20;
};

// The options used by default: one worker per processor, at most 6.
PackOptions defaultPackOptions();

// Writes the archive from `files` (paths relative to `projectDir`), in list
// order. See CreateProjectZipWithProgress for what is skipped, the progress
// calls and the state of the archive after a failure.
core::Status createZipFromFiles(const std::string& projectDir, const std::vector<std::string>& files,
                                const std::string& zipPath, const Progress& progress,
                                const PackOptions& options = defaultPackOptions(),
                                const std::vector<std::string>& neverPacked = {}, PackReport* report = nullptr);

}  // namespace tovrel::archive
