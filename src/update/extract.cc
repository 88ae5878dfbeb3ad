#include "update/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include "core/file.h"
#include "core/format.h"
#include "update/fsutil.h"

namespace tovrel::update {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

core::Error archiveError(std::string_view what, const std::string& path, archive* a) {
  const char* reason = archive_error_string(a);
  return core::Error(core::format("%s %s: %s", what, path, reason != nullptr ? reason : "unknown archive error"));
}

std::string_view finalElement(std::string_view name, std::string_view separators) {
  auto cut = name.find_last_of(separators);
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// No release of the program comes near this size. A bigger entry (a sparse
// or highly compressed one can be a few bytes in the archive) is refused
// rather than filling the disk.
constexpr la_int64_t kMaxProgramSize = la_int64_t{256} << 20;

core::Error tooLarge(const std::string& archivePath) {
  return core::Error(core::format("read %s: the program in the archive is larger than 256 MiB", archivePath));
}

// Copies the current entry's data into a newly created (or emptied) `dest`.
core::Status copyEntry(archive* a, archive_entry* entry, const std::string& archivePath, const std::string& dest) {
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxProgramSize) {
    return std::unexpected(tooLarge(archivePath));
  }
  TOVREL_TRY_ASSIGN(core::FileDescriptor file, createFile(dest));
  char buffer[64 * 1024];
  la_int64_t copied = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return std::unexpected(archiveError("read", archivePath, a));
    copied += n;
    if (copied > kMaxProgramSize) return std::unexpected(tooLarge(archivePath));
    if (!core::writeAll(file.get(), std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return std::unexpected(core::pathError("write", dest, errno));
    }
  }
  if (!file.close()) return std::unexpected(core::pathError("close", dest, errno));
  return {};
}

// How the release archive's container is wrapped.
enum class Compression { None, Gzip };

// Walks the entries in archive order and copies the first regular file
// whose final path element is `wanted`.
core::Status extractNamed(ArchivePtr& a, const std::string& archivePath, const std::string& dest,
                          std::string_view wanted, std::string_view separators, std::string_view notFound,
                          Compression compression) {
  // Opened here, so the name reaches the system as every other file name
  // does (libarchive's own opening takes a name in the ANSI code page on
  // Windows). The archive reader only reads through the descriptor.
  const core::FileDescriptor file = core::openForReading(archivePath);
  if (!file.valid()) return std::unexpected(core::pathError("open", archivePath, errno));
  if (archive_read_open_fd(a.get(), file.get(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(archiveError("open", archivePath, a.get()));
  }
  // libarchive reads an unfiltered stream when no decoder recognises it; a
  // release archive that is not gzip data is damaged, not a plain tar.
  if (compression == Compression::Gzip && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return core::fail(core::format("open %s: not in gzip format", archivePath));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archiveError("read", archivePath, a.get()));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || finalElement(name, separators) != wanted) continue;
    return copyEntry(a.get(), entry, archivePath, dest);
  }
  return core::fail(std::string(notFound));
}

}  // namespace

core::Status extractBinary(const std::string& archivePath, std::string_view system, const std::string& dest) {
  return system == "windows" ? extractZip(archivePath, dest) : extractTarGz(archivePath, dest);
}

core::Status extractZip(const std::string& archivePath, const std::string& dest) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  // The seekable reader walks the central directory, which is what decides
  // a zip file's content (local headers may be stale or duplicated).
  archive_read_support_format_zip_seekable(a.get());
  return extractNamed(a, archivePath, dest, "tovrel.exe", "/\\", "tovrel.exe not found in archive", Compression::None);
}

core::Status extractTarGz(const std::string& archivePath, const std::string& dest) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  return extractNamed(a, archivePath, dest, "tovrel", "/", "tovrel binary not found in archive", Compression::Gzip);
}

}  // namespace tovrel::update
