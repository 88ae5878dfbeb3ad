#pragma once

#include <cstdint>
#include <expected>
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

// Bounds against archives that expand without end ("zip bombs"): the sum of
// the entries' unpacked sizes (counted as they are read, whatever the archive
// claims) and the number of entries.
struct ZipLimits {
  std::int64_t maxUnpackedBytes = std::int64_t{8} << 30;
  std::int64_t maxEntries = 500'000;
};

struct ZipFailure {
  enum class Kind { unreadable, tooManyEntries, tooLarge };
  Kind kind = Kind::unreadable;
  std::string message;
};

// Reads every entry of a zip archive, contents included, so that a damaged,
// non-zip or oversized upload is refused before a deployment is queued for it.
std::expected<std::vector<ZipEntry>, ZipFailure> listZip(const std::filesystem::path& archive, const ZipLimits& limits);

// The path below the site directory that an entry names ("a/b.txt" for
// "./a//b.txt", backslashes read as separators), or the reason it may not be
// unpacked there: absolute paths (a leading separator or a drive such as
// "C:/"), ".." components, links and special files are refused. A colon
// elsewhere is part of the name ("a:b.txt"). An empty path stands for the
// site directory itself.
Result<std::string> safeRelativePath(const ZipEntry& entry);

// Unpacks the archive into `dest` (an empty directory). Every entry is
// checked before anything is written, so a refused archive leaves `dest`
// empty. Returns the number of files written; a failure's message is a
// sentence fit for the deployment output, e.g.
// "Refused archive entry \"../x\": it would escape the site directory."
Result<int> unpackZip(const std::filesystem::path& archive, const std::filesystem::path& dest, const ZipLimits& limits);

}  // namespace tovrel::devserver
