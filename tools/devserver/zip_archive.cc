#include "devserver/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

// Bounds against archives that expand without end.
constexpr std::int64_t kMaxUnpackedBytes = std::int64_t{8} << 30;
constexpr std::size_t kMaxEntries = 500'000;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A zip without entries is only its end-of-central-directory record (22
// bytes and an optional comment); the seekable reader does not recognise it.
bool isEmptyZip(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size < 22 || size > 22 + 0xffff) return false;
  std::ifstream in(file, std::ios::binary);
  unsigned char eocd[22];
  if (!in.read(reinterpret_cast<char*>(eocd), sizeof eocd)) return false;
  auto u16 = [&](int at) { return eocd[at] | (eocd[at + 1] << 8); };
  return eocd[0] == 'P' && eocd[1] == 'K' && eocd[2] == 5 && eocd[3] == 6 && u16(8) == 0 && u16(10) == 0 &&
         static_cast<std::uintmax_t>(22 + u16(20)) == size;
}

Result<ArchivePtr> openZip(const fs::path& file) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail("out of memory");
  // Only the reader that starts from the central directory: the streaming
  // one would take a cut-off archive for a shorter, complete one.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const char* why = archive_error_string(a.get());
    return fail(why ? why : "not a zip archive");
  }
  return a;
}

std::string errorOf(archive* a) {
  const char* why = archive_error_string(a);
  return why ? why : "unreadable archive";
}

ZipEntry describe(archive_entry* e) {
  ZipEntry out;
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  out.name = name ? name : "";
  out.size = archive_entry_size(e);
  if (archive_entry_hardlink(e) != nullptr) {
    out.kind = ZipEntry::Kind::hardlink;
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        out.kind = ZipEntry::Kind::file;
        break;
      case AE_IFDIR:
        out.kind = ZipEntry::Kind::directory;
        break;
      case AE_IFLNK:
        out.kind = ZipEntry::Kind::symlink;
        break;
      default:
        out.kind = ZipEntry::Kind::other;
        break;
    }
  }
  return out;
}

// Walks the archive's entries; `onEntry` may read the entry's data itself and
// returns an error to stop. Entry data not read by `onEntry` is skipped.
Status walk(const fs::path& file, const std::function<Status(archive*, archive_entry*)>& onEntry) {
  if (isEmptyZip(file)) return {};
  auto a = openZip(file);
  if (!a) return fail(a.error());
  std::size_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a->get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(errorOf(a->get()));
    if (++count > kMaxEntries) return fail("the archive holds too many entries");
    auto handled = onEntry(a->get(), entry);
    if (!handled) return handled;
  }
}

Status readData(archive* a, const std::function<Status(const void*, std::size_t, std::int64_t)>& sink) {
  for (;;) {
    const void* buffer = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(errorOf(a));
    if (sink) {
      auto written = sink(buffer, size, offset);
      if (!written) return written;
    }
  }
}

std::string quoteName(const std::string& name) { return "\"" + name + "\""; }

Status writeEntry(archive* a, const fs::path& target, mode_t mode, std::int64_t& budget) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(std::strerror(errno));
  auto written = readData(a, [&](const void* data, std::size_t size, std::int64_t offset) -> Status {
    budget -= static_cast<std::int64_t>(size);
    if (budget < 0) return fail("the archive expands beyond the allowed size");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::pwrite(fd, p, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      p += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
    return {};
  });
  if (::close(fd) != 0 && written) return fail(std::strerror(errno));
  return written;
}

}  // namespace

Result<std::vector<ZipEntry>> listZip(const fs::path& file) {
  std::vector<ZipEntry> entries;
  std::int64_t budget = kMaxUnpackedBytes;
  auto walked = walk(file, [&](archive* a, archive_entry* e) -> Status {
    entries.push_back(describe(e));
    return readData(a, [&](const void*, std::size_t size, std::int64_t) -> Status {
      budget -= static_cast<std::int64_t>(size);
      if (budget < 0) return fail("the archive expands beyond the allowed size");
      return {};
    });
  });
  if (!walked) return fail(walked.error());
  return entries;
}

Result<std::string> safeRelativePath(const ZipEntry& entry) {
  switch (entry.kind) {
    case ZipEntry::Kind::symlink:
      return fail("symbolic links are not allowed");
    case ZipEntry::Kind::hardlink:
      return fail("hard links are not allowed");
    case ZipEntry::Kind::other:
      return fail("only files and directories are allowed");
    default:
      break;
  }
  std::string name = entry.name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty()) return fail("the entry has no name");
  if (name.front() == '/' || (name.size() >= 2 && name[1] == ':')) return fail("absolute paths are not allowed");
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return fail("it would escape the site directory");
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

Result<int> unpackZip(const fs::path& file, const fs::path& dest) {
  // First pass: refuse the whole archive before writing anything.
  auto checked = walk(file, [](archive*, archive_entry* e) -> Status {
    ZipEntry entry = describe(e);
    auto relative = safeRelativePath(entry);
    if (!relative) return fail("Refused archive entry " + quoteName(entry.name) + ": " + relative.error() + ".");
    return {};
  });
  if (!checked) {
    if (checked.error().starts_with("Refused")) return fail(checked.error());
    return fail("Could not read the archive: " + checked.error() + ".");
  }

  int files = 0;
  std::int64_t budget = kMaxUnpackedBytes;
  auto unpacked = walk(file, [&](archive* a, archive_entry* e) -> Status {
    ZipEntry entry = describe(e);
    auto relative = safeRelativePath(entry);
    if (!relative) return fail("Refused archive entry " + quoteName(entry.name) + ": " + relative.error() + ".");
    if (relative->empty()) return {};
    fs::path target = dest / *relative;
    std::error_code ec;
    if (entry.kind == ZipEntry::Kind::directory) {
      fs::create_directories(target, ec);
      if (ec) return fail("Could not unpack " + quoteName(entry.name) + ": " + ec.message() + ".");
      return {};
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Could not unpack " + quoteName(entry.name) + ": " + ec.message() + ".");
    mode_t mode = (archive_entry_perm(e) & 0111) != 0 ? 0755 : 0644;
    auto written = writeEntry(a, target, mode, budget);
    if (!written) return fail("Could not unpack " + quoteName(entry.name) + ": " + written.error() + ".");
    ++files;
    return {};
  });
  if (!unpacked) {
    const auto& why = unpacked.error();
    if (why.starts_with("Refused") || why.starts_with("Could not")) return fail(why);
    return fail("Could not read the archive: " + why + ".");
  }
  return files;
}

}  // namespace tovrel::devserver
