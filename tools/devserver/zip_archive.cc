/*
 * Lists and unpacks zip files through libarchive, within limits on the entry count and the
 * unpacked size. Both operations use one walk that opens the file, counts the entries and hands
 * each to a callback. Listing reads all entry data without keeping it, which shows whether it is
 * readable and fits the limit. Unpacking walks twice, first to check every entry's name and kind,
 * then to write. Failures carry a kind, which decides how unpacking words its error.
 */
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

#include "devserver/sizes.h"

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A zip without entries is only its end-of-central-directory record (22
// bytes and an optional comment); the seekable reader does not recognise it.
bool isEmptyZip(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // The comment's length is a 16-bit field, so a file outside this range can't be an empty zip.
  if (ec || size < 22 || size > 22 + 0xffff) return false;
  std::ifstream in(file, std::ios::binary);
  unsigned char eocd[22];
  if (!in.read(reinterpret_cast<char*>(eocd), sizeof eocd)) return false;
  // Numbers in the record are little-endian: the bytes 5 and 1 read as 5 + 256 = 261.
  auto u16 = [&](int at) { return eocd[at] | (eocd[at + 1] << 8); };
  // Both entry counts must be zero, and the comment length at offset 20 must account for every
  // byte after the record: a 30-byte file needs a comment length of 8.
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
  // The UTF-8 form is null when the name can't be converted; the name as libarchive holds it is
  // used then.
  if (name == nullptr) name = archive_entry_pathname(e);
  out.name = name ? name : "";
  out.size = archive_entry_size(e);
  // Tested before the file type, because a hard link may also report itself as a regular file and
  // would then pass as one.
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

using Walked = std::expected<void, ZipFailure>;

std::unexpected<ZipFailure> unreadable(std::string why) {
  return std::unexpected(ZipFailure{ZipFailure::Kind::unreadable, std::move(why)});
}

// What may still be unpacked before the archive counts as a bomb.
class UnpackBudget {
 public:
  explicit UnpackBudget(const ZipLimits& limits) : limit_(limits.maxUnpackedBytes), left_(limits.maxUnpackedBytes) {}

  // Charges bytes actually unpacked, not the size an entry declares. One budget serves all entries
  // of a walk, so many small files count like one big one. Using it up exactly is allowed: with a
  // limit of 100, blocks of 60 and 40 pass and one more byte fails.
  Walked spend(std::size_t bytes) {
    left_ -= static_cast<std::int64_t>(bytes);
    if (left_ >= 0) return {};
    return std::unexpected(ZipFailure{ZipFailure::Kind::tooLarge, "it unpacks to more than " + sizeText(limit_)});
  }

 private:
  std::int64_t limit_;
  std::int64_t left_;
};

// Walks the archive's entries; `onEntry` may read the entry's data itself and
// returns an error to stop. Entry data not read by `onEntry` is skipped.
Walked walk(const fs::path& file, const ZipLimits& limits,
            const std::function<Walked(archive*, archive_entry*)>& onEntry) {
  // Has to come before openZip, which would report such a file as unreadable.
  if (isEmptyZip(file)) return {};
  auto a = openZip(file);
  if (!a) return unreadable(a.error());
  std::int64_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a->get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    // A warning still leaves a usable entry, so only worse results end the walk.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return unreadable(errorOf(a->get()));
    // The entry is counted before it is handled: with a limit of 2 the third one ends the walk and
    // never reaches onEntry.
    if (++count > limits.maxEntries) {
      return std::unexpected(ZipFailure{ZipFailure::Kind::tooManyEntries,
                                        "it holds more than " + std::to_string(limits.maxEntries) + " entries"});
    }
    auto handled = onEntry(a->get(), entry);
    if (!handled) return handled;
  }
}

// Reads one entry to its end. With a null sink the data is still decompressed and charged to the
// budget, which is how listZip checks contents without storing them.
Walked readData(archive* a, UnpackBudget& budget,
                const std::function<Status(const void*, std::size_t, std::int64_t)>& sink) {
  for (;;) {
    const void* buffer = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return unreadable(errorOf(a));
    // Charged before the sink runs, so a block that goes over the limit is never written.
    auto spent = budget.spend(size);
    if (!spent) return spent;
    if (sink) {
      auto written = sink(buffer, size, offset);
      if (!written) return unreadable(written.error());
    }
  }
}

std::string quoteName(const std::string& name) { return "\"" + name + "\""; }

// "C:" as the first component names a Windows drive; a colon anywhere else
// ("a:b.txt", "c:x") is an ordinary character of a file name.
bool startsWithDrive(std::string_view name) {
  bool letter = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  // Expects backslashes to be slashes already, as safeRelativePath makes them; otherwise "C:\x"
  // would not match.
  return letter && name.size() >= 2 && name[1] == ':' && (name.size() == 2 || name[2] == '/');
}

Walked writeEntry(archive* a, const fs::path& target, mode_t mode, UnpackBudget& budget) {
  // O_NOFOLLOW makes the open fail when the target is a symbolic link. O_TRUNC lets a name that
  // occurs twice in the archive replace the earlier file without leaving its tail behind.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return unreadable(std::strerror(errno));
  auto written = readData(a, budget, [&](const void* data, std::size_t size, std::int64_t offset) -> Status {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // Each block goes to its own offset, because libarchive may leave gaps between the blocks of
      // a sparse entry. A short write moves pointer, size and offset on together.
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
  // close can report a late write error. It counts only when all else went well, so an earlier
  // failure keeps its own message.
  if (::close(fd) != 0 && written) return unreadable(std::strerror(errno));
  return written;
}

}  // namespace

std::expected<std::vector<ZipEntry>, ZipFailure> listZip(const fs::path& file, const ZipLimits& limits) {
  std::vector<ZipEntry> entries;
  UnpackBudget budget(limits);
  auto walked = walk(file, limits, [&](archive* a, archive_entry* e) {
    entries.push_back(describe(e));
    return readData(a, budget, nullptr);
  });
  if (!walked) return std::unexpected(walked.error());
  return entries;
}

// Turns an entry name into a path below the destination: "a\.\b//c.txt" becomes "a/b/c.txt". A
// name such as "./" succeeds with an empty result, which stands for the destination itself.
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
  // Done before any check, since the drive, leading-slash and ".." tests look only for '/'.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty()) return fail("the entry has no name");
  if (name.front() == '/' || startsWithDrive(name)) return fail("absolute paths are not allowed");
  std::string out;
  std::size_t start = 0;
  // The bound includes size() so that the last part is handled too; for "a/" that is an empty part
  // at position 2, which is skipped.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    // Refused wherever it occurs, even in "a/../b", which would stay inside.
    if (part == "..") return fail("it would escape the site directory");
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

// Returns the number of files written, not directories; a zip without entries gives 0 and `dest`
// is not created.
Result<int> unpackZip(const fs::path& file, const fs::path& dest, const ZipLimits& limits) {
  // Set when an entry stopped the walk; the walk's own failures are worded below.
  std::string refusal;
  // Keeps the finished sentence in `refusal`; the failure returned here only stops the walk, and
  // sentenceFor then prefers the kept text.
  auto refuse = [&](std::string sentence) {
    refusal = std::move(sentence);
    return unreadable(refusal);
  };
  auto sentenceFor = [&](const ZipFailure& failure) {
    if (!refusal.empty()) return refusal;
    if (failure.kind == ZipFailure::Kind::unreadable) return "Could not read the archive: " + failure.message + ".";
    return "Refused the archive: " + failure.message + ".";
  };

  // First pass: refuse the whole archive before writing anything.
  auto checked = walk(file, limits, [&](archive*, archive_entry* e) -> Walked {
    ZipEntry entry = describe(e);
    auto relative = safeRelativePath(entry);
    if (!relative) return refuse("Refused archive entry " + quoteName(entry.name) + ": " + relative.error() + ".");
    return {};
  });
  if (!checked) return fail(sentenceFor(checked.error()));

  int files = 0;
  // The first pass reads no entry data, so the size limit takes effect only now. An error in this
  // pass leaves the files already written under `dest`.
  UnpackBudget budget(limits);
  auto unpacked = walk(file, limits, [&](archive* a, archive_entry* e) -> Walked {
    ZipEntry entry = describe(e);
    auto relative = safeRelativePath(entry);
    if (!relative) return refuse("Refused archive entry " + quoteName(entry.name) + ": " + relative.error() + ".");
    if (relative->empty()) return {};
    fs::path target = dest / *relative;
    std::error_code ec;
    if (entry.kind == ZipEntry::Kind::directory) {
      fs::create_directories(target, ec);
      if (ec) return refuse("Could not unpack " + quoteName(entry.name) + ": " + ec.message() + ".");
      return {};
    }
    // An archive need not list its directories, so each file makes its own parents; ones that
    // exist already are no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return refuse("Could not unpack " + quoteName(entry.name) + ": " + ec.message() + ".");
    // Of the entry's permissions only the question whether any execute bit is set survives: 0700
    // becomes 0755 and 0640 becomes 0644, before the umask applies.
    mode_t mode = (archive_entry_perm(e) & 0111) != 0 ? 0755 : 0644;
    auto written = writeEntry(a, target, mode, budget);
    // This kind also covers a target that can't be opened or written, so the entry's name is added
    // here. Going over the budget concerns the whole archive and is passed on for sentenceFor to
    // word.
    if (!written && written.error().kind == ZipFailure::Kind::unreadable) {
      return refuse("Could not unpack " + quoteName(entry.name) + ": " + written.error().message + ".");
    }
    if (!written) return written;
    ++files;
    return {};
  });
  if (!unpacked) return fail(sentenceFor(unpacked.error()));
  return files;
}

}  // namespace tovrel::devserver
