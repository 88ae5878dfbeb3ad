#include "archive/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
#include "archive/zip_internal.h"
#include "archive/zip_writer.h"
#include "core/file.h"
#include "core/text.h"
#include "git/process.h"

namespace tovrel::archive {
namespace {

// Reads until `size` bytes arrived or the file ended. Returns the count, or
// -1 with errno set.
ssize_t readFull(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The resolved form of `path` (links and "." / ".." undone), or empty when
// it cannot be resolved.
std::string resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Tells whether a listed path leads to a place inside the project. Each
// folder is resolved once, so a plain file costs nothing beyond the lstat
// that packing makes anyway; only links are resolved one by one.
class ProjectBounds {
 public:
  explicit ProjectBounds(const std::string& projectDir)
      : projectDir_(projectDir), root_(resolvedPath(projectDir.empty() ? "." : projectDir)) {}

  // `isLink`: `full` (the path joined to the project directory) is itself a
  // symbolic link.
  bool contains(const std::string& path, const std::string& full, bool isLink) {
    if (isLink) return inside(resolvedPath(full));
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    auto [known, added] = folders_.try_emplace(dir, false);
    if (added) known->second = inside(resolvedPath(core::joinPath(projectDir_.empty() ? "." : projectDir_, dir)));
    return known->second;
  }

 private:
  bool inside(const std::string& resolved) const {
    if (root_.empty() || resolved.empty()) return false;
    if (root_ == "/") return true;
    return resolved.starts_with(root_) && (resolved.size() == root_.size() || resolved[root_.size()] == '/');
  }

  const std::string& projectDir_;
  const std::string root_;
  std::unordered_map<std::string, bool> folders_;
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
         const PackOptions& options, ZipWriter& writer, DeflatePool& pool, std::vector<std::string>* linksOutside)
      : projectDir_(projectDir),
        files_(files),
        progress_(progress),
        linksOutside_(linksOutside),
        bounds_(projectDir),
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

  core::Status addFile(const std::string& path) {
    std::string full = core::joinPath(projectDir_, path);
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) return {};
    const bool isLink = S_ISLNK(st.st_mode);
    // Gone, a broken link, a directory (a submodule, a link to a directory)
    // or no plain file (a pipe would block, a socket cannot be read): not
    // part of the archive.
    if (isLink && ::stat(full.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return {};
    if (!bounds_.contains(path, full, isLink)) {
      if (linksOutside_ != nullptr) linksOutside_->push_back(path);
      return {};
    }
    // Non-blocking, in case it was swapped for a pipe since the check above.
    core::FileDescriptor file = core::openFile(full, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!file.valid()) return core::fail(core::systemError("open " + full, errno));
    if (::fstat(file.get(), &st) != 0) return core::fail(core::systemError("stat " + full, errno));
    if (!S_ISREG(st.st_mode)) return {};

    const auto expected = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    for (bool first = true;; first = false) {
      // Asking for one byte more than the file should still hold tells the
      // end apart without another read, so the last piece can end the
      // stream. A file that keeps growing is read on to its end.
      std::uint64_t remaining = expected > total ? expected - total : 0;
      std::size_t want = chunkSize_;
      if (remaining > 0 && remaining <= chunkSize_) want = static_cast<std::size_t>(remaining) + 1;
      if (remaining == 0 && total == expected && first) want = 1;

      DeflateJob& job = jobWithRoom(want);
      DeflateJob::Piece piece;
      piece.dataOffset = job.input.size();
      job.input.resize(piece.dataOffset + want);
      ssize_t n = readFull(file.get(), job.input.data() + piece.dataOffset, want);
      if (n < 0) {
        int err = errno;
        job.input.resize(piece.dataOffset);
        return core::fail(core::systemError("read " + full, err));
      }
      piece.dataSize = static_cast<std::size_t>(n);
      job.input.resize(piece.dataOffset + piece.dataSize);
      piece.first = first;
      piece.last = piece.dataSize < want;
      job.pieces.push_back(piece);
      if (first) pending_.push_back({entryName(path), needsZip64(expected)});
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
        TOVREL_TRY(writer_.beginEntry(entry.name, entry.zip64));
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
    bool zip64;
  };

  // A job with less room than this left goes to the workers at once.
  static constexpr std::size_t kMinimumRoom = 4096;

  const std::string& projectDir_;
  const std::vector<std::string>& files_;
  const Progress& progress_;
  std::vector<std::string>* linksOutside_;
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
  TOVREL_TRY_ASSIGN(std::string output, git::run({"ls-files", "--cached", "--others", "--exclude-standard"}, projectDir,
                                                 git::OutputMode::Capture));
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
                               std::vector<std::string>* linksOutside) {
  DirListing listing = walkFiles(projectDir, "", OnWalkError::Stop);
  if (listing.error) return core::fail(*listing.error);
  return createZipFromFiles(projectDir, listing.files, zipPath, progress, defaultPackOptions(), linksOutside);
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
                                std::vector<std::string>* linksOutside) {
  TOVREL_TRY_ASSIGN(ZipWriter writer, ZipWriter::create(zipPath));
  DeflatePool pool(options.workers);
  Packer packer(projectDir, files, progress, options, writer, pool, linksOutside);
  return packer.run();
}

core::Status CreateProjectZipWithProgress(const std::string& projectDir, const std::string& zipPath,
                                          std::function<void(int)> progress, std::vector<std::string>* linksOutside) {
  auto listed = getGitTrackedFiles(projectDir);
  if (!listed) return createZipAllFiles(projectDir, zipPath, progress, linksOutside);
  std::vector<std::string> files = std::move(*listed);

  struct stat st;
  if (::stat(core::joinPath(projectDir, ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::vector<std::string> gitFiles = collectDirFiles(projectDir, ".git");
    files.insert(files.end(), std::make_move_iterator(gitFiles.begin()), std::make_move_iterator(gitFiles.end()));
  }
  return createZipFromFiles(projectDir, files, zipPath, progress, defaultPackOptions(), linksOutside);
}

}  // namespace tovrel::archive
