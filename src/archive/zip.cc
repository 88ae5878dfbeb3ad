#include "archive/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_map>

#include "archive/deflate_pool.h"
#include "archive/git_credentials.h"
#include "archive/zip_internal.h"
#include "archive/zip_writer.h"
#include "core/file.h"
#include "core/text.h"
#include "git/git.h"
#include "git/process.h"

namespace tovrel::archive {
namespace {

// Reads until `size` bytes arrived or the file ended. Returns the count, or
// -1 with errno set.
ssize_t readFull(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    long n = core::readSome(fd, buffer + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Where a listed path leads.
enum class Place { Inside, Outside, OwnFile };

// Tells where a listed path leads: inside the project, outside it, or to one
// of tovrel's own files. Each folder is resolved once, so a plain file costs
// nothing beyond the lstat that packing makes anyway; only links are
// resolved one by one.
class ProjectBounds {
 public:
  ProjectBounds(const std::string& projectDir, const std::vector<std::string>& neverPacked)
      : projectDir_(projectDir), root_(core::resolvedPath(projectDir.empty() ? "." : projectDir)) {
    for (const std::string& path : neverPacked) {
      if (core::isAbsolutePath(path)) {
        // One that does not exist cannot be listed either.
        if (std::string resolved = core::resolvedPath(path); !resolved.empty()) ownRoots_.push_back(resolved);
      } else {
        ownNames_.push_back(path);
      }
    }
  }

  // `full` is the path joined to the project directory; `isLink`: it is
  // itself a symbolic link.
  Place place(const std::string& path, const std::string& full, bool isLink) {
    if (std::find(ownNames_.begin(), ownNames_.end(), path) != ownNames_.end()) return Place::OwnFile;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    auto [folder, added] = folders_.try_emplace(dir);
    if (added) folder->second = core::resolvedPath(core::joinPath(projectDir_.empty() ? "." : projectDir_, dir));
    // Where the entry itself lies, and for a link where it leads.
    const std::string location = folder->second.empty() ? "" : core::joinPath(folder->second, core::baseName(path));
    const std::string target = isLink ? core::resolvedPath(full) : location;
    if (!inside(target)) return Place::Outside;
    if (isOwn(location) || isOwn(target)) return Place::OwnFile;
    return Place::Inside;
  }

 private:
  static bool within(const std::string& path, const std::string& root) {
    if (!path.starts_with(root)) return false;
    // A root ("/", "C:\") ends with its separator.
    if (!root.empty() && core::isPathSeparator(root.back())) return true;
    return path.size() == root.size() || core::isPathSeparator(path[root.size()]);
  }

  bool inside(const std::string& resolved) const {
    if (root_.empty() || resolved.empty()) return false;
    return within(resolved, root_);
  }

  bool isOwn(const std::string& resolved) const {
    if (resolved.empty()) return false;
    return std::any_of(ownRoots_.begin(), ownRoots_.end(), [&](const std::string& r) { return within(resolved, r); });
  }

  const std::string& projectDir_;
  const std::string root_;
  std::vector<std::string> ownNames_;
  std::vector<std::string> ownRoots_;
  std::unordered_map<std::string, std::string> folders_;  // listed folder -> resolved, or empty
};

// Ends a Deflate stream that stopped after a sync flush: an empty final
// block with fixed codes.
constexpr unsigned char kEmptyFinalBlock[] = {0x03, 0x00};

// Reads the listed files in order on the caller's thread (one open at a
// time), hands their content in pieces to the compressing workers, and
// writes the compressed pieces to the archive strictly in list order as they
// come back. At most a few jobs are in flight, so memory stays bounded
// whatever the file sizes.
class Packer {
 public:
  Packer(const std::string& projectDir, const std::vector<std::string>& files, const Progress& progress,
         const PackOptions& options, ZipWriter& writer, DeflatePool& pool, const std::vector<std::string>& neverPacked,
         PackReport* report)
      : projectDir_(projectDir),
        files_(files),
        progress_(progress),
        report_(report),
        bounds_(projectDir, neverPacked),
        chunkSize_(std::max<std::size_t>(options.chunkSize, 1)),
        jobCapacity_(chunkSize_ + 1),
        // Two jobs per worker and two more: the workers always find the
        // next job ready, and a worker late to start one leaves it to the
        // caller's thread instead of stalling the writing. Each job is about
        // 2 MiB of buffers.
        maxInFlight_(2 * std::max(1u, pool.workers()) + 2),
        writer_(writer),
        pool_(pool) {}

  core::Status run() {
    for (const std::string& path : files_) {
      if (error_) break;
      if (auto added = addFile(path); !added) fail(added.error());
    }
    submitCurrent();
    while (!inFlight_.empty()) writeFront();
    if (writer_.inEntry()) {
      // The entry of a file whose reading failed, or one cut short by a
      // write failure: end its stream so the archive stays readable.
      if (writer_.write(kEmptyFinalBlock, sizeof kEmptyFinalBlock)) {
        (void)writer_.endEntry(entrySize_, entryCrc_);
      }
    }
    if (!error_ && progress_) progress_(100);
    auto finished = writer_.finish();
    if (error_) return core::fail(*error_);
    return finished;
  }

 private:
  void fail(const core::Error& error) {
    if (!error_) error_ = error;
  }

  void skip(const std::string& path, SkipReason reason, std::string detail = "") {
    if (report_ == nullptr) return;
    std::string shown = path;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    report_->skipped.push_back({std::move(shown), reason, std::move(detail)});
  }

  core::Status addFile(const std::string& path) {
    std::string full = core::joinPath(projectDir_, path);
    auto st = core::fileInfo(full, core::Links::Refuse);
    if (!st) {
      // A tracked file deleted from the disk is simply not part of it; one
      // that is there but cannot be looked at is said.
      if (errno != ENOENT && errno != ENOTDIR) skip(path, SkipReason::Unexaminable, core::errnoText(errno));
      return {};
    }
    const bool isLink = st->kind == core::FileKind::Link;
    if (isLink && !(st = core::fileInfo(full, core::Links::Follow))) {
      // A broken link leads nowhere; a loop of links is worth a word.
      if (errno != ENOENT && errno != ENOTDIR) skip(path, SkipReason::Unexaminable, core::errnoText(errno));
      return {};
    }
    if (st->kind == core::FileKind::Directory) {
      // git lists a submodule, and a repository inside the work tree that it
      // does not track ("nested/"), as a directory: their files are not in
      // the list. A submodule never checked out here is an empty folder.
      // A link to a directory is left out without a word.
      if (isLink) return {};
      const bool repository = core::fileInfo(core::joinPath(full, ".git"), core::Links::Refuse).has_value();
      if (path.ends_with("/")) {
        if (repository) skip(path, SkipReason::NestedRepository);
      } else if (repository || core::isEmptyDirectory(full)) {
        skip(path, SkipReason::Submodule);
      }
      return {};
    }
    // No plain file (a pipe would block, a socket cannot be read): not part
    // of the archive.
    if (st->kind != core::FileKind::File) return {};
    switch (bounds_.place(path, full, isLink)) {
      case Place::OwnFile:
        return {};
      case Place::Outside:
        skip(path, SkipReason::LinkOutside);
        return {};
      case Place::Inside:
        break;
    }
    if (path.find('\\') != std::string::npos) {
      skip(path, SkipReason::Backslash);
      return {};
    }
    // Non-blocking, in case it was swapped for a pipe since the check above.
    core::FileDescriptor file = core::openForReading(full);
    if (!file.valid()) return core::fail(core::systemError("open " + full, errno));
    st = core::fileInfo(file.get());
    if (!st) return core::fail(core::systemError("stat " + full, errno));
    if (st->kind != core::FileKind::File) return {};

    const std::string name = entryName(path);
    if (mayHoldGitCredentials(name)) {
      // Small files, read whole so their credentials can be taken out.
      std::string content;
      if (!core::readAll(file.get(), content)) return core::fail(core::systemError("read " + full, errno));
      std::string cleaned =
          name.ends_with("FETCH_HEAD") ? withoutURLCredentials(content) : gitConfigWithoutCredentials(content);
      if (cleaned != content && report_ != nullptr) report_->credentialsRemoved.push_back(name);
      std::size_t offset = 0;
      return addEntry(
          name, cleaned.size(),
          [&](unsigned char* buffer, std::size_t size) -> ssize_t {
            std::size_t n = std::min(size, cleaned.size() - offset);
            std::memcpy(buffer, cleaned.data() + offset, n);
            offset += n;
            return static_cast<ssize_t>(n);
          },
          full);
    }
    const int fd = file.get();
    return addEntry(
        name, st->size, [fd](unsigned char* buffer, std::size_t size) { return readFull(fd, buffer, size); }, full);
  }

  // Adds the entry `name` with the content `read` gives (about `expected`
  // bytes: a file that keeps growing is read on to its end). `read` fills a
  // buffer as far as it can and returns the count, 0 at the end, or -1 with
  // errno set; `source` names it in a read error.
  core::Status addEntry(const std::string& name, std::uint64_t expected,
                        const std::function<ssize_t(unsigned char*, std::size_t)>& read, const std::string& source) {
    std::uint64_t total = 0;
    for (bool first = true;; first = false) {
      // Asking for one byte more than the file should still hold tells the
      // end apart without another read, so the last piece can end the
      // stream.
      std::uint64_t remaining = expected > total ? expected - total : 0;
      std::size_t want = chunkSize_;
      if (remaining > 0 && remaining <= chunkSize_) want = static_cast<std::size_t>(remaining) + 1;
      if (remaining == 0 && total == expected && first) want = 1;

      DeflateJob& job = jobWithRoom(want);
      DeflateJob::Piece piece;
      piece.dataOffset = job.input.size();
      job.input.resize(piece.dataOffset + want);
      ssize_t n = read(job.input.data() + piece.dataOffset, want);
      if (n < 0) {
        int err = errno;
        job.input.resize(piece.dataOffset);
        return core::fail(core::systemError("read " + source, err));
      }
      piece.dataSize = static_cast<std::size_t>(n);
      job.input.resize(piece.dataOffset + piece.dataSize);
      piece.first = first;
      piece.last = piece.dataSize < want;
      job.pieces.push_back(piece);
      if (first) pending_.push_back({name, needsZip64(expected) ? EntrySizes::Zip64 : EntrySizes::Fit32});
      total += piece.dataSize;

      if (jobCapacity_ - job.input.size() < kMinimumRoom) submitCurrent();
      writeFinished();
      if (writeFailed_ || piece.last) return {};
    }
  }

  // The job being filled, with room for `need` more bytes of input.
  DeflateJob& jobWithRoom(std::size_t need) {
    if (current_ && current_->input.size() + need > jobCapacity_ && !current_->pieces.empty()) submitCurrent();
    if (!current_) {
      if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
      } else {
        current_ = std::make_unique<DeflateJob>();
      }
      current_->input.reserve(jobCapacity_);
    }
    current_->input.reserve(current_->input.size() + need);
    return *current_;
  }

  void submitCurrent() {
    if (!current_ || current_->pieces.empty()) return;
    pool_.submit(current_.get());
    inFlight_.push_back(std::move(current_));
    while (inFlight_.size() > maxInFlight_) writeFront();
  }

  // Writes the jobs at the front that are already compressed.
  void writeFinished() {
    while (!inFlight_.empty() && pool_.done(inFlight_.front().get())) writeFront();
  }

  void writeFront() {
    std::unique_ptr<DeflateJob> job = std::move(inFlight_.front());
    inFlight_.pop_front();
    pool_.wait(job.get());
    // After a failure to read a file the pieces before it are still
    // written; after a failure of the archive itself the rest is only
    // waited for.
    if (!writeFailed_) {
      if (auto written = writeJob(*job); !written) {
        writeFailed_ = true;
        fail(written.error());
      }
    }
    job->clear();
    spare_.push_back(std::move(job));
  }

  core::Status writeJob(const DeflateJob& job) {
    for (const DeflateJob::Piece& piece : job.pieces) {
      if (piece.first) {
        PendingEntry entry = std::move(pending_.front());
        pending_.pop_front();
        TOVREL_TRY(writer_.beginEntry(entry.name, entry.sizes));
        entrySize_ = 0;
        entryCrc_ = 0;
      }
      TOVREL_TRY(writer_.write(job.output.data() + piece.outOffset, piece.outSize));
      entryCrc_ = static_cast<std::uint32_t>(crc32_combine(entryCrc_, piece.crc, static_cast<z_off_t>(piece.dataSize)));
      entrySize_ += piece.dataSize;
      if (piece.last) {
        TOVREL_TRY(writer_.endEntry(entrySize_, entryCrc_));
        ++added_;
        if (progress_ && !files_.empty()) progress_(static_cast<int>(added_ * 100 / files_.size()));
      }
    }
    return {};
  }

  struct PendingEntry {
    std::string name;
    EntrySizes sizes;
  };

  // A job with less room than this left goes to the workers at once.
  static constexpr std::size_t kMinimumRoom = 4096;

  const std::string& projectDir_;
  const std::vector<std::string>& files_;
  const Progress& progress_;
  PackReport* report_;
  ProjectBounds bounds_;
  const std::size_t chunkSize_;
  const std::size_t jobCapacity_;
  const std::size_t maxInFlight_;
  ZipWriter& writer_;
  DeflatePool& pool_;

  std::unique_ptr<DeflateJob> current_;
  std::deque<std::unique_ptr<DeflateJob>> inFlight_;
  std::vector<std::unique_ptr<DeflateJob>> spare_;
  std::deque<PendingEntry> pending_;  // entries queued but not begun yet

  std::uint64_t entrySize_ = 0;
  std::uint32_t entryCrc_ = 0;
  std::size_t added_ = 0;
  std::optional<core::Error> error_;  // the first failure, which ends reading
  bool writeFailed_ = false;
};

}  // namespace

std::string entryName(const std::string& path) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::size_t start = 0;
  for (;;) {
    if (name.compare(start, 2, "./") == 0) {
      start += 2;
    } else if (start < name.size() && name[start] == '/') {
      start += 1;
    } else {
      break;
    }
  }
  return name.substr(start);
}

std::string unquoteGitPath(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= text.size()) return text;  // a lone backslash before the closing quote
    char e = text[++i];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      default: {
        if (e < '0' || e > '3' || i + 3 >= text.size()) return text;
        int value = 0;
        for (std::size_t k = 0; k < 3; ++k) {
          char d = text[i + k];
          if (d < '0' || d > '7') return text;
          value = value * 8 + (d - '0');
        }
        out += static_cast<char>(value);
        i += 2;
      }
    }
  }
  return out;
}

core::Result<std::vector<std::string>> getGitTrackedFiles(const std::string& projectDir) {
  TOVREL_TRY_ASSIGN(std::string output, git::query({"ls-files", "--cached", "--others", "--exclude-standard"},
                                                   projectDir, git::OutputMode::Capture));
  std::vector<std::string> files;
  for (std::string& path : core::split(output, '\n')) {
    // Names are taken whole: git quotes any name whose characters would be
    // ambiguous here (line breaks, tabs, quotes, bytes beyond ASCII) but
    // not blanks, so trimming would lose " notes.txt". A carriage return can
    // only be a line ending, as git quotes one inside a name.
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (path.empty()) continue;
    path = unquoteGitPath(path);
    // A path with a merge conflict is listed once per side; pack it once.
    if (!files.empty() && files.back() == path) continue;
    files.push_back(std::move(path));
  }
  return files;
}

std::vector<std::string> collectDirFiles(const std::string& projectDir, const std::string& dir) {
  return walkFiles(projectDir, dir, OnWalkError::Skip).files;
}

core::Status createZipAllFiles(const std::string& projectDir, const std::string& zipPath, const Progress& progress,
                               const std::vector<std::string>& neverPacked, PackReport* report) {
  DirListing listing = walkFiles(projectDir, "", OnWalkError::Stop);
  if (listing.error) return core::fail(*listing.error);
  return createZipFromFiles(projectDir, listing.files, zipPath, progress, defaultPackOptions(), neverPacked, report);
}

constexpr unsigned kMaxWorkers = 6;

PackOptions defaultPackOptions() {
  PackOptions options;
  // Past a handful of threads the disk and the single writer set the pace,
  // and every worker adds about 5 MiB of buffers and zlib state.
  options.workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  return options;
}

core::Status createZipFromFiles(const std::string& projectDir, const std::vector<std::string>& files,
                                const std::string& zipPath, const Progress& progress, const PackOptions& options,
                                const std::vector<std::string>& neverPacked, PackReport* report) {
  TOVREL_TRY_ASSIGN(ZipWriter writer, ZipWriter::create(zipPath));
  DeflatePool pool(options.workers);
  Packer packer(projectDir, files, progress, options, writer, pool, neverPacked, report);
  return packer.run();
}

core::Status CreateProjectZipWithProgress(const std::string& projectDir, const std::string& zipPath,
                                          std::function<void(int)> progress,
                                          const std::vector<std::string>& neverPacked, PackReport* report) {
  auto listed = getGitTrackedFiles(projectDir);
  if (!listed) {
    // Only a directory that is no part of a repository is packed whole.
    if (git::InRepository(projectDir))
      return core::fail(core::Error::chain(git::failureText(listed.error()), listed.error()));
    return createZipAllFiles(projectDir, zipPath, progress, neverPacked, report);
  }
  std::vector<std::string> files = std::move(*listed);

  if (auto st = core::fileInfo(core::joinPath(projectDir, ".git"), core::Links::Follow);
      st && st->kind == core::FileKind::Directory) {
    std::vector<std::string> gitFiles = collectDirFiles(projectDir, ".git");
    files.insert(files.end(), std::make_move_iterator(gitFiles.begin()), std::make_move_iterator(gitFiles.end()));
  }
  return createZipFromFiles(projectDir, files, zipPath, progress, defaultPackOptions(), neverPacked, report);
}

}  // namespace tovrel::archive
