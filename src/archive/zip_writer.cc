#include "archive/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/format.h"

namespace tovrel::archive {

namespace {

// Deflate grows data that does not compress by at most a few bytes per
// 16 KiB block, plus a few bytes per chunk; 4 MiB below the limit leaves room
// for that on any file below 4 GiB.
constexpr std::uint64_t kZip64Limit = 0xFFFFFFFFull;
constexpr std::uint64_t kZip64Margin = 4ull << 20;

// minizip writes headers a few bytes at a time and seeks back to patch each
// local header once the entry's sizes are known. Collecting the output here
// turns that into large writes, and a patch of a header still in the buffer
// costs no system call.
constexpr std::size_t kOutputBuffer = 512 * 1024;

// The archive file, written through a buffer.
struct OutputFile {
  std::string path;
  int fd = -1;
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kOutputBuffer);
  std::uint64_t base = 0;  // file offset of buffer[0]
  std::size_t length = 0;  // bytes of the buffer in use
  std::uint64_t pos = 0;   // where the next write goes
  std::uint64_t end = 0;   // end of what has reached the file
  std::optional<core::Error> ioError;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd >= 0) ::close(fd);
  }

  bool fail(const char* op, int err) {
    if (!ioError) ioError = core::systemError(std::string(op) + " " + path, err);
    return false;
  }

  bool writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
      ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("write", errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    end = std::max(end, offset);
    return true;
  }

  bool flush() {
    bool ok = length == 0 || writeAt(buffer.get(), length, base);
    length = 0;
    return ok;
  }

  bool write(const unsigned char* data, std::size_t size) {
    if (ioError) return false;
    if (pos < base || pos > base + length) {
      if (!flush()) return false;
      base = pos;
    }
    std::size_t offset = static_cast<std::size_t>(pos - base);
    if (offset + size > kOutputBuffer) {
      if (!flush()) return false;
      base = pos;
      offset = 0;
      if (size >= kOutputBuffer) {
        if (!writeAt(data, size, pos)) return false;
        pos += size;
        base = pos;
        return true;
      }
    }
    std::memcpy(buffer.get() + offset, data, size);
    length = std::max(length, offset + size);
    pos += size;
    return true;
  }

  bool close() {
    if (fd < 0) return !ioError;
    bool ok = flush();
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0 && ok) return fail("close", errno);
    return ok;
  }
};

OutputFile* fileOf(voidpf stream) { return static_cast<OutputFile*>(stream); }

voidpf ZCALLBACK openFile(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK readFile(voidpf, voidpf, void*, uLong) { return 0; }

uLong ZCALLBACK writeFile(voidpf, voidpf stream, const void* buf, uLong size) {
  return fileOf(stream)->write(static_cast<const unsigned char*>(buf), size) ? size : 0;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) { return fileOf(stream)->pos; }

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  OutputFile* file = fileOf(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      file->pos = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      file->pos += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      file->pos = std::max(file->end, file->base + file->length) + offset;
      return 0;
    default:
      return -1;
  }
}

// The descriptor stays open until ZipWriter::finish has checked the end
// records.
int ZCALLBACK closeFile(voidpf, voidpf stream) { return fileOf(stream)->flush() ? 0 : -1; }

int ZCALLBACK errorFile(voidpf, voidpf stream) { return fileOf(stream)->ioError ? 1 : 0; }

void putLE(unsigned char*& p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t getLE(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint64_t kEntryCountLimit = 0xFFFF;

}  // namespace

struct ZipWriter::Impl {
  OutputFile file;
  zipFile zip = nullptr;
  bool entryOpen = false;
  std::uint64_t entries = 0;

  // This minizip writes the Zip64 end records only for an archive whose
  // central directory starts past 4 GiB, not for one with more entries than
  // the classic end record can count, which it marks 0xFFFF; strict readers
  // (Info-ZIP's unzip) then reject the archive. Puts the Zip64 records in
  // front of the end record when they are missing.
  bool addMissingZip64EndRecords() {
    if (entries < kEntryCountLimit || file.end < kEndRecordSize) return true;
    std::uint64_t endPos = file.end - kEndRecordSize;
    unsigned char record[kEndRecordSize];
    if (::pread(file.fd, record, sizeof record, static_cast<off_t>(endPos)) != static_cast<ssize_t>(sizeof record)) {
      return file.fail("read", errno);
    }
    if (getLE(record, 4) != 0x06054b50) return true;  // not where minizip puts it: leave it alone
    std::uint64_t cdSize = getLE(record + 12, 4);
    std::uint64_t cdOffset = getLE(record + 16, 4);
    if (cdOffset == 0xFFFFFFFF) return true;  // the Zip64 records are there

    unsigned char tail[56 + 20 + kEndRecordSize];
    unsigned char* p = tail;
    putLE(p, 0x06064b50, 4);  // Zip64 end of central directory record
    putLE(p, 44, 8);
    putLE(p, 45, 2);
    putLE(p, 45, 2);
    putLE(p, 0, 4);
    putLE(p, 0, 4);
    putLE(p, entries, 8);
    putLE(p, entries, 8);
    putLE(p, cdSize, 8);
    putLE(p, cdOffset, 8);
    putLE(p, 0x07064b50, 4);  // its locator
    putLE(p, 0, 4);
    putLE(p, endPos, 8);
    putLE(p, 1, 4);
    putLE(p, 0x06054b50, 4);  // the classic end record, pointing on
    putLE(p, 0, 2);
    putLE(p, 0, 2);
    putLE(p, kEntryCountLimit, 2);
    putLE(p, kEntryCountLimit, 2);
    putLE(p, cdSize, 4);
    putLE(p, cdOffset, 4);
    putLE(p, 0, 2);
    file.pos = endPos;
    return file.write(tail, sizeof tail) && file.flush();
  }

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (zip != nullptr) zipClose(zip, nullptr);
  }

  // The text of a minizip failure: the system's error when one caused it.
  core::Error error(int code) const {
    if (file.ioError) return *file.ioError;
    switch (code) {
      case ZIP_PARAMERROR:
        return core::Error("zip: invalid argument");
      case ZIP_BADZIPFILE:
        return core::Error("zip: entry too large for its header");
      case ZIP_INTERNALERROR:
        return core::Error("zip: internal error");
      default:
        return core::Error(core::format("zip: error %d", code));
    }
  }
};

bool needsZip64(std::uint64_t size) { return size >= kZip64Limit - kZip64Margin; }

core::Result<ZipWriter> ZipWriter::create(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->file.path = path;
  impl->file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (impl->file.fd < 0) return core::fail(core::systemError("open " + path, errno));

  zlib_filefunc64_def functions{};
  functions.zopen64_file = openFile;
  functions.zread_file = readFile;
  functions.zwrite_file = writeFile;
  functions.ztell64_file = tellFile;
  functions.zseek64_file = seekFile;
  functions.zclose_file = closeFile;
  functions.zerror_file = errorFile;
  functions.opaque = &impl->file;
  impl->zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (impl->zip == nullptr)
    return core::fail(impl->file.ioError.value_or(core::Error("zip: cannot start the archive")));
  return ZipWriter(std::move(impl));
}

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

core::Status ZipWriter::beginEntry(const std::string& name, bool zip64) {
  // Raw mode: the data arrives already deflated. No zip_fileinfo, so the
  // date, time and attribute fields stay zero.
  int rc = zipOpenNewFileInZip3_64(impl_->zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   zip64 ? 1 : 0);
  if (rc != ZIP_OK) return core::fail(impl_->error(rc));
  impl_->entryOpen = true;
  return {};
}

core::Status ZipWriter::write(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    auto piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    int rc = zipWriteInFileInZip(impl_->zip, data, piece);
    if (rc != ZIP_OK) return core::fail(impl_->error(rc));
    data += piece;
    size -= piece;
  }
  return {};
}

core::Status ZipWriter::endEntry(std::uint64_t uncompressedSize, std::uint32_t crc) {
  impl_->entryOpen = false;
  ++impl_->entries;
  int rc = zipCloseFileInZipRaw64(impl_->zip, uncompressedSize, crc);
  if (rc != ZIP_OK) return core::fail(impl_->error(rc));
  return {};
}

bool ZipWriter::inEntry() const { return impl_->entryOpen; }

core::Status ZipWriter::finish() {
  zipFile zip = impl_->zip;
  impl_->zip = nullptr;
  // zipClose ends an open entry, which then counts too.
  if (impl_->entryOpen) ++impl_->entries;
  impl_->entryOpen = false;
  int rc = zipClose(zip, nullptr);
  if (rc == ZIP_OK) impl_->addMissingZip64EndRecords();
  impl_->file.close();
  if (impl_->file.ioError) return core::fail(*impl_->file.ioError);
  if (rc != ZIP_OK) return core::fail(impl_->error(rc));
  return {};
}

}  // namespace tovrel::archive
