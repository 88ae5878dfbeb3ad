#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devserver/result.h"

namespace tovrel::devserver {

struct ZipEntry {
  enum class Kind { file, directory, symlink, hardlink, other };
  std::string name;  // as stored in the archive
  Kind kind = Kind::file;
  std::int64_t size = 0;
};

// Reads every entry of a zip archive, contents included, so that a damaged
// or non-zip upload is refused before a deployment is queued for it.
Result<std::vector<ZipEntry>> listZip(const std::filesystem::path& archive);

// The path below the site directory that an entry names ("a/b.txt" for
// "./a//b.txt", backslashes read as separators), or the reason it may not be
// unpacked there: absolute paths, ".." components, links and special files
// are refused. An empty path stands for the site directory itself.
Result<std::string> safeRelativePath(const ZipEntry& entry);

// Unpacks the archive into `dest` (an empty directory). Every entry is
// checked before anything is written, so a refused archive leaves `dest`
// empty. Returns the number of files written; a failure's message is a
// sentence fit for the deployment output, e.g.
// "Refused archive entry \"../x\": it would escape the site directory."
Result<int> unpackZip(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace tovrel::devserver
