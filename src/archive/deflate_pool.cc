#include "archive/deflate_pool.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "archive/deflate_join.h"

namespace tovrel::archive {

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  capacity = std::max(capacity, capacity_ + capacity_ / 2);
  auto grown = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

namespace {

// The level for data that compresses. libdeflate's level 6 comes out about
// the size of zlib's default level (the usual zip tools' choice) on source
// text, smaller on logs, at twice its speed.
constexpr int kLevelCompressible = 6;
// For data that barely compresses (a git pack of already-deflated objects
// saves its half percent or so through short repeats spread everywhere)
// level 1 saves as much as level 6, at 1.4 times its speed.
constexpr int kLevelBarelyCompressible = 1;
// Random or already compressed data is stored (Deflate's stored blocks), at
// copying speed.
constexpr int kLevelStore = 0;

// Pieces smaller than this are compressed at the default level straight
// away: a trial would cost more than it could save.
constexpr std::size_t kTrialMinimum = 16 * 1024;
// A quick level-1 trial over the start of a piece that saves at least this
// (in 1/10000) shows ordinary compressible data.
constexpr std::size_t kTrialSample = 16 * 1024;
constexpr std::size_t kCompressibleBasisPoints = 500;
// Otherwise the piece is scanned for repeats. Below this estimate (in
// 1/10000 of its size saved) the piece is stored: Deflate at any level would
// save next to nothing. Data such as a git pack, deflated object by object,
// still saves its percent or more through repeats spread across the piece,
// which a sample of its start does not see. Measured on generated git packs,
// storing below 0.35% costs about 0.15% of their size.
constexpr std::size_t kIncompressibleBasisPoints = 35;
// The scan looks at one block of this size in every eight, which cuts its
// cost to a few percent of Deflate's and hardly changes its estimate.
constexpr std::size_t kScanBlock = 16 * 1024;
constexpr std::size_t kScanStride = 8 * kScanBlock;

// How far back Deflate may refer.
constexpr std::size_t kDeflateWindow = 32 * 1024;

constexpr std::size_t kMaxStoredBlock = 0xFFFF;
constexpr std::size_t kStoredBlockHeader = 5;
constexpr int kMaxLevel = 12;

// Room for `size` bytes as stored blocks; a compressed piece that does not
// fit in it is stored instead.
std::size_t storedSize(std::size_t size) {
  std::size_t blocks = std::max<std::size_t>(1, (size + kMaxStoredBlock - 1) / kMaxStoredBlock);
  return size + blocks * kStoredBlockHeader;
}

// Writes `data` as stored blocks, the last one marked final when `last`.
// Returns the bytes written (storedSize(size)).
std::size_t writeStored(const unsigned char* data, std::size_t size, bool last, unsigned char* out) {
  unsigned char* p = out;
  do {
    std::size_t n = std::min(size, kMaxStoredBlock);
    *p++ = last && n == size ? 1 : 0;
    for (std::size_t value : {n, n ^ 0xFFFF}) {
      *p++ = static_cast<unsigned char>(value);
      *p++ = static_cast<unsigned char>(value >> 8);
    }
    if (n > 0) std::memcpy(p, data, n);  // an empty piece may come with a null pointer
    p += n;
    data += n;
    size -= n;
  } while (size > 0);
  return static_cast<std::size_t>(p - out);
}

}  // namespace

// libdeflate's compressors, one per level in use, and the level choice;
// kept across pieces, as setting one up costs more than compressing a small
// file.
class Compressor {
 public:
  Compressor() = default;
  ~Compressor() {
    for (auto* c : compressors_) libdeflate_free_compressor(c);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Compresses `size` bytes into `out` as a complete Deflate stream at the
  // level the data calls for. Returns its size, or 0 when the data is better
  // stored: it shows no sign of compressing, does not fit in `capacity`, or
  // no compressor could be had (out of memory).
  std::size_t compress(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t capacity) {
    int level = chooseLevel(data, size);
    if (level == kLevelStore) return 0;
    libdeflate_compressor* c = compressor(level);
    return c == nullptr ? 0 : libdeflate_deflate_compress(c, data, size, out, capacity);
  }

 private:
  libdeflate_compressor* compressor(int level) {
    auto& c = compressors_[static_cast<std::size_t>(level)];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    return c;
  }

  // The default level for data that compresses, level 1 for data that
  // barely does, and storing for data that shows no sign of it.
  int chooseLevel(const unsigned char* data, std::size_t size) {
    if (size < kTrialMinimum) return kLevelCompressible;
    if (libdeflate_compressor* trial = compressor(1); trial != nullptr) {
      std::size_t sample = std::min(size, kTrialSample);
      std::size_t produced = libdeflate_deflate_compress(trial, data, sample, trialOutput_, sizeof trialOutput_);
      if (produced != 0 && produced * 10000 <= sample * (10000 - kCompressibleBasisPoints)) {
        return kLevelCompressible;
      }
    }
    std::size_t repeats = repeatBasisPoints(data, size);
    if (repeats < kIncompressibleBasisPoints) return kLevelStore;
    return repeats < kCompressibleBasisPoints ? kLevelBarelyCompressible : kLevelCompressible;
  }

  // Estimates what LZ77 matching would save on `data`, in 1/10000 of its
  // size: a greedy pass that finds earlier copies (8 bytes or longer, within
  // Deflate's window) through a hash of 8-byte strings, counting each match
  // as its length less the ~3 bytes that encoding it costs. It runs at
  // several times Deflate's speed.
  std::size_t repeatBasisPoints(const unsigned char* data, std::size_t size) {
    std::fill(std::begin(positions_), std::end(positions_), kNoPosition);
    std::size_t scanned = 0;
    std::size_t saved = 0;
    for (std::size_t block = 0; block < size; block += kScanStride) {
      std::size_t end = std::min(size, block + kScanBlock);
      scanned += end - block;
      std::size_t i = block;
      while (i + 8 <= end) {
        std::uint64_t v;
        std::memcpy(&v, data + i, 8);
        std::uint32_t h = static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
        std::uint32_t candidate = positions_[h];
        positions_[h] = static_cast<std::uint32_t>(i);
        if (candidate != kNoPosition && i - candidate <= kDeflateWindow && std::memcmp(data + candidate, &v, 8) == 0) {
          std::size_t length = 8;
          while (i + length < end && length < 258 && data[candidate + length] == data[i + length]) ++length;
          saved += length - 3;
          i += length;
        } else {
          ++i;
        }
      }
    }
    return scanned == 0 ? 0 : saved * 10000 / scanned;
  }

  static constexpr int kHashBits = 14;
  static constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;
  std::uint32_t positions_[1u << kHashBits];
  unsigned char trialOutput_[kTrialSample];

  libdeflate_compressor* compressors_[kMaxLevel + 1] = {};
};

namespace {

void compressPiece(Compressor& compressor, DeflateJob& job, DeflateJob::Piece& piece) {
  const unsigned char* data = job.input.data() + piece.dataOffset;
  piece.crc = libdeflate_crc32(0, data, piece.dataSize);
  piece.outOffset = job.output.size();
  const std::size_t stored = storedSize(piece.dataSize);
  job.output.resize(piece.outOffset + stored + kJoinRoom);
  unsigned char* out = job.output.data() + piece.outOffset;
  std::size_t size = compressor.compress(data, piece.dataSize, out, stored);
  // A whole-buffer compressor ends every stream; the entry's next piece
  // needs it open.
  if (size != 0 && !piece.last) size = endStreamOpen(out, size);
  if (size == 0) size = writeStored(data, piece.dataSize, piece.last, out);
  piece.outSize = size;
  job.output.resize(piece.outOffset + size);
}

void compressWith(Compressor& compressor, DeflateJob& job) {
  job.output.clear();
  std::size_t total = 0;
  for (const auto& piece : job.pieces) total += storedSize(piece.dataSize) + kJoinRoom;
  job.output.reserve(total);
  for (auto& piece : job.pieces) compressPiece(compressor, job, piece);
}

}  // namespace

void compressJob(DeflateJob& job) {
  Compressor compressor;
  compressWith(compressor, job);
}

DeflatePool::DeflatePool(unsigned workers) : callerCompressor_(std::make_unique<Compressor>()) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // Fewer workers (or none: the caller's thread compresses).
    }
  }
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void DeflatePool::submit(DeflateJob* job) {
  if (threads_.empty()) {
    compressWith(*callerCompressor_, *job);
    job->done_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job->done_ = false;
    queue_.push_back(job);
  }
  work_.notify_one();
}

void DeflatePool::wait(DeflateJob* job) {
  std::unique_lock lock(mutex_);
  if (job->done_) return;
  // Not started yet (the workers are busy, or not scheduled on a loaded
  // machine): compress it here rather than sit idle.
  if (auto queued = std::find(queue_.begin(), queue_.end(), job); queued != queue_.end()) {
    queue_.erase(queued);
    lock.unlock();
    compressWith(*callerCompressor_, *job);
    lock.lock();
    job->done_ = true;
    return;
  }
  done_.wait(lock, [job] { return job->done_; });
}

bool DeflatePool::done(DeflateJob* job) {
  std::lock_guard lock(mutex_);
  return job->done_;
}

void DeflatePool::run() {
  // Each worker keeps its streams for as long as it runs.
  Compressor compressor;
  for (;;) {
    DeflateJob* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    compressWith(compressor, *job);
    {
      std::lock_guard lock(mutex_);
      job->done_ = true;
    }
    done_.notify_all();
  }
}

}  // namespace tovrel::archive
