#pragma once

#include <filesystem>

#include "devserver/result.h"

namespace tovrel::devserver {

struct ChangeCounts {
  int added = 0;
  int updated = 0;  // present before and after, with different contents
  int removed = 0;
  int unchanged = 0;
};

enum class ApplyMode {
  replace,  // the upload becomes the site's whole content
  merge,    // the upload's files are laid over the existing ones; nothing else is removed
};

// Puts the unpacked upload `unpacked` live at `live`. The new tree is built
// beside the live one under `work` (same file system) and swapped in with one
// rename, so a failure leaves the live directory as it was. Counts regular
// files. `unpacked` is consumed.
Result<ChangeCounts> applyTree(const std::filesystem::path& live, const std::filesystem::path& unpacked,
                               const std::filesystem::path& work, ApplyMode mode);

}  // namespace tovrel::devserver
