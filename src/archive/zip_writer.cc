#include "archive/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/file.h"
#include "core/text.h"

namespace tovrel::archive {

namespace {

// Deflate grows data that does not compress by at most a few bytes per
// 16 KiB block, plus a few bytes per chunk; 4 MiB below the limit leaves room
// for that on any file below 4 GiB.
constexpr std::uint64_t kZip64Limit = 0xFFFFFFFFull;
constexpr std::uint64_t kZip64Margin = 4ull << 20;
constexpr std::uint64_t kEntryCountLimit = 0xFFFF;

// Headers are a few dozen bytes each; collecting them with the data turns
// 20,000 small entries into a few large writes, and a header whose sizes are
// filled in at the end of its entry is mostly still here.
constexpr std::size_t kOutputBuffer = 512 * 1024;

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kLocalHeaderSize = 30;
// Where a local header's CRC-32 and sizes start, and where its Zip64 sizes
// follow the name.
constexpr std::size_t kLocalCrcOffset = 14;
constexpr std::size_t kZip64ExtraHeader = 4;
constexpr std::size_t kZip64LocalExtra = kZip64ExtraHeader + 16;
constexpr std::size_t kMaxNameLength = 0xFFFF;
// General-purpose flag bit 11: the name is UTF-8.
constexpr std::uint16_t kFlagUTF8Name = 1u << 11;

std::uint16_t nameFlags(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && core::isValidUTF8(name) ? kFlagUTF8Name : 0;
}

// Little-endian fields, appended to a byte string.
class Record {
 public:
  Record& u16(std::uint64_t v) { return put(v, 2); }
  Record& u32(std::uint64_t v) { return put(v, 4); }
  Record& u64(std::uint64_t v) { return put(v, 8); }
  Record& bytes(const std::string& s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  const unsigned char* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }

 private:
  Record& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) data_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  std::vector<unsigned char> data_;
};

std::uint32_t clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kZip64Limit)); }

// The archive file, written through a buffer. Bytes already written can be
// overwritten (patch), in the buffer or in the file.
class OutputFile {
 public:
  OutputFile(std::string path, core::FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::uint64_t position() const { return base_ + length_; }
  const std::optional<core::Error>& error() const { return error_; }

  bool append(const unsigned char* data, std::size_t size) {
    if (error_) return false;
    if (size == 0) return true;  // an empty entry's data may be a null pointer
    if (length_ + size > kOutputBuffer) {
      if (!flush()) return false;
      if (size >= kOutputBuffer) {
        if (!writeAt(data, size, base_)) return false;
        base_ += size;
        return true;
      }
    }
    std::memcpy(buffer_.get() + length_, data, size);
    length_ += size;
    return true;
  }

  bool patch(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    if (error_) return false;
    if (offset < base_) {
      std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(size, base_ - offset));
      if (!writeAt(data, before, offset)) return false;
      data += before;
      size -= before;
      offset += before;
    }
    if (size > 0) std::memcpy(buffer_.get() + (offset - base_), data, size);
    return true;
  }

  bool close() {
    bool ok = flush();
    if (!fd_.close() && ok) return fail("close", errno);
    return ok && !error_;
  }

 private:
  bool fail(const char* op, int err) {
    if (!error_) error_ = core::systemError(std::string(op) + " " + path_, err);
    return false;
  }

  bool writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    if (!core::writeAt(fd_.get(), data, size, offset)) return fail("write", errno);
    return true;
  }

  bool flush() {
    if (error_) return false;
    bool ok = length_ == 0 || writeAt(buffer_.get(), length_, base_);
    base_ += length_;
    length_ = 0;
    return ok;
  }

  std::string path_;
  core::FileDescriptor fd_;
  std::unique_ptr<unsigned char[]> buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kOutputBuffer);
  std::uint64_t base_ = 0;  // file offset of buffer_[0]
  std::size_t length_ = 0;  // bytes of the buffer in use
  std::optional<core::Error> error_;
};

// What the central directory records of an entry.
struct EntryRecord {
  std::string name;
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool zip64 = false;  // its local header carries Zip64 sizes
  std::uint16_t flags = 0;
};

}  // namespace

struct ZipWriter::Impl {
  OutputFile file;
  std::vector<EntryRecord> entries;
  bool entryOpen = false;
  bool finished = false;

  Impl(const std::string& path, core::FileDescriptor fd) : file(path, std::move(fd)) {}

  core::Error lastError() const { return file.error().value_or(core::Error("zip: write failed")); }

  bool writeCentralHeader(const EntryRecord& e) {
    // Zip64 fields only where a value does not fit (readers built on older
    // minizip miss them on 64-bit systems), whatever the local header holds.
    const bool wideSizes = e.size >= kZip64Limit || e.compressedSize >= kZip64Limit;
    const bool wideOffset = e.offset >= kZip64Limit;
    Record extra;
    if (wideSizes) extra.u64(e.size).u64(e.compressedSize);
    if (wideOffset) extra.u64(e.offset);
    Record r;
    r.u32(kCentralHeaderSignature)
        .u16(0)  // made by: no system, as the attributes are left out
        .u16(e.zip64 || wideSizes || wideOffset ? kVersionZip64 : kVersionDeflate)
        .u16(e.flags)
        .u16(kMethodDeflate)
        .u16(0)
        .u16(0)
        .u32(e.crc)
        .u32(wideSizes ? kZip64Limit : e.compressedSize)
        .u32(wideSizes ? kZip64Limit : e.size)
        .u16(e.name.size())
        .u16(extra.size() == 0 ? 0 : kZip64ExtraHeader + extra.size())
        .u16(0)
        .u16(0)
        .u16(0)
        .u32(0)
        .u32(wideOffset ? kZip64Limit : e.offset)
        .bytes(e.name);
    if (extra.size() > 0) r.u16(kZip64ExtraId).u16(extra.size());
    return file.append(r.data(), r.size()) && file.append(extra.data(), extra.size());
  }

  bool writeEndRecords(std::uint64_t cdOffset, std::uint64_t cdSize) {
    const std::uint64_t count = entries.size();
    Record r;
    if (count >= kEntryCountLimit || cdOffset >= kZip64Limit || cdSize >= kZip64Limit) {
      const std::uint64_t zip64End = file.position();
      r.u32(kZip64EndSignature)
          .u64(44)
          .u16(kVersionZip64)
          .u16(kVersionZip64)
          .u32(0)
          .u32(0)
          .u64(count)
          .u64(count)
          .u64(cdSize)
          .u64(cdOffset);
      r.u32(kZip64LocatorSignature).u32(0).u64(zip64End).u32(1);
    }
    r.u32(kEndSignature)
        .u16(0)
        .u16(0)
        .u16(std::min(count, kEntryCountLimit))
        .u16(std::min(count, kEntryCountLimit))
        .u32(clamp32(cdSize))
        .u32(clamp32(cdOffset))
        .u16(0);
    return file.append(r.data(), r.size());
  }

  core::Status endEntry(std::uint64_t size, std::uint32_t crc) {
    entryOpen = false;
    EntryRecord& e = entries.back();
    e.compressedSize =
        file.position() - (e.offset + kLocalHeaderSize + e.name.size() + (e.zip64 ? kZip64LocalExtra : 0));
    e.size = size;
    e.crc = crc;
    if (!e.zip64 && (size >= kZip64Limit || e.compressedSize >= kZip64Limit)) {
      return core::fail(core::Error("zip: entry too large for its header"));
    }
    Record sizes;
    sizes.u32(crc).u32(e.zip64 ? kZip64Limit : e.compressedSize).u32(e.zip64 ? kZip64Limit : size);
    if (!file.patch(e.offset + kLocalCrcOffset, sizes.data(), sizes.size())) return core::fail(lastError());
    if (e.zip64) {
      Record wide;
      wide.u64(size).u64(e.compressedSize);
      std::uint64_t at = e.offset + kLocalHeaderSize + e.name.size() + kZip64ExtraHeader;
      if (!file.patch(at, wide.data(), wide.size())) return core::fail(lastError());
    }
    return {};
  }

  core::Status finish() {
    finished = true;
    if (entryOpen) (void)endEntry(0, 0);
    const std::uint64_t cdOffset = file.position();
    bool ok = true;
    for (const EntryRecord& e : entries) ok = ok && writeCentralHeader(e);
    ok = ok && writeEndRecords(cdOffset, file.position() - cdOffset);
    ok = file.close() && ok;
    if (!ok) return core::fail(lastError());
    return {};
  }
};

bool needsZip64(std::uint64_t size) { return size >= kZip64Limit - kZip64Margin; }

core::Result<ZipWriter> ZipWriter::create(const std::string& path) {
  core::FileDescriptor fd = core::createFile(path, core::Create::Truncate, 0666);
  if (!fd.valid()) return core::fail(core::systemError("open " + path, errno));
  return ZipWriter(std::make_unique<Impl>(path, std::move(fd)));
}

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() {
  if (impl_ && !impl_->finished) (void)impl_->finish();
}

core::Status ZipWriter::beginEntry(const std::string& name, EntrySizes sizes) {
  if (name.size() > kMaxNameLength) return core::fail(core::Error("zip: name too long"));
  const bool zip64 = sizes == EntrySizes::Zip64;
  // No date, time or attributes: those fields stay zero. CRC and sizes are
  // filled in when the entry ends.
  EntryRecord entry{name, impl_->file.position(), 0, 0, 0, zip64, nameFlags(name)};
  Record r;
  r.u32(kLocalHeaderSignature)
      .u16(zip64 ? kVersionZip64 : kVersionDeflate)
      .u16(entry.flags)
      .u16(kMethodDeflate)
      .u16(0)
      .u16(0)
      .u32(0)
      .u32(0)
      .u32(0)
      .u16(name.size())
      .u16(zip64 ? kZip64LocalExtra : 0)
      .bytes(name);
  if (zip64) r.u16(kZip64ExtraId).u16(16).u64(0).u64(0);
  if (!impl_->file.append(r.data(), r.size())) return core::fail(impl_->lastError());
  impl_->entries.push_back(std::move(entry));
  impl_->entryOpen = true;
  return {};
}

core::Status ZipWriter::write(const unsigned char* data, std::size_t size) {
  if (!impl_->file.append(data, size)) return core::fail(impl_->lastError());
  return {};
}

core::Status ZipWriter::endEntry(std::uint64_t uncompressedSize, std::uint32_t crc) {
  return impl_->endEntry(uncompressedSize, crc);
}

bool ZipWriter::inEntry() const { return impl_->entryOpen; }

core::Status ZipWriter::finish() { return impl_->finish(); }

}  // namespace tovrel::archive
