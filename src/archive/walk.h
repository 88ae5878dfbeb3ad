#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tovrel::archive {

// What a directory walk does when it meets a directory it cannot list or an
// entry it cannot examine.
enum class OnWalkError {
  // End the walk there; the error is reported with what was found before it.
  Stop,
  // Leave that directory or entry out and go on with the rest.
  Skip,
};

// The files a walk found, relative to the walk's root, and the error that
// ended it early (only with OnWalkError::Stop).
struct DirListing {
  std::vector<std::string> files;
  std::optional<core::Error> error;
};

// Lists every entry that is not a directory under `root`/`sub` (`sub` empty:
// the whole root), as paths relative to `root` joined with "/". Entries are
// visited in byte-wise lexical order within each directory, depth first.
// Symbolic links are listed as they are and never followed into, except that
// `root`/`sub` itself is opened through links. Hidden files are included;
// nothing is excluded by name.
//
// Error texts are the system's: "open <dir>: Permission denied" for a
// directory that cannot be listed, "lstat <path>: ..." for an entry that
// cannot be examined.
DirListing walkFiles(const std::string& root, const std::string& sub, OnWalkError onError);

}  // namespace tovrel::archive
