#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace tovrel::archive {

// Whether an entry of `size` bytes (as the file's status gave it) must be
// written with Zip64 sizes. The margin covers Deflate's growth on data that
// does not compress, so an entry just under 4 GiB whose compressed form ends
// up over it still has room for its 64-bit sizes.
bool needsZip64(std::uint64_t size);

// Whether an entry's sizes fit the 32-bit fields of its local header, or it
// may reach 4 GiB and needs room for 64-bit ones (see needsZip64).
enum class EntrySizes { Fit32, Zip64 };

// A zip archive being written to a file. Entries take Deflate data that the
// caller has compressed itself (a raw Deflate stream, zip method 8); the
// writer records name, method, sizes and CRC and nothing else: no date or
// time (the fields stay zero), no attributes, comment or extra data beyond
// what Zip64 needs. A name that is valid UTF-8 and not plain ASCII is marked
// as UTF-8 (general-purpose flag bit 11), so every reader shows it as it is
// rather than in an old code page. Archives and entries over 4 GiB and more than 65,535
// entries get the Zip64 records they need.
//
// Errors are the system's for the file ("open /x.zip: Permission denied",
// "write /x.zip: No space left on device") and begin with "zip: " for the
// writer's own.
class ZipWriter {
 public:
  // Creates the file at `path`, replacing any file there (read-write,
  // truncated, permission bits 0666 before the umask).
  static core::Result<ZipWriter> create(const std::string& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // Finishes the archive if finish() was not called (errors are lost then).
  ~ZipWriter();

  // Starts an entry. EntrySizes::Zip64 reserves room for 64-bit sizes in the
  // local header; it must be given when the entry may reach 4 GiB.
  core::Status beginEntry(const std::string& name, EntrySizes sizes);
  // Appends compressed bytes to the open entry.
  core::Status write(const unsigned char* data, std::size_t size);
  // Ends the open entry with the size and CRC-32 of its uncompressed content.
  core::Status endEntry(std::uint64_t uncompressedSize, std::uint32_t crc);
  // Whether an entry is open.
  bool inEntry() const;
  // Writes the central directory and closes the file. An open entry is ended
  // first as it stands, which the caller should have done itself.
  core::Status finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrel::archive
