#include "archive/deflate_pool.h"

// Lets zlib take input through pointers to const.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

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

// The level for data that compresses: zlib's default, the one the usual zip
// tools use, so archives come out the same size as theirs.
constexpr int kLevelCompressible = 6;
// For data that barely compresses (media, git packs of already-deflated
// objects) the default level spends most of its time to save under 2%.
// Level 0 still writes a Deflate stream (stored blocks), at copying speed.
constexpr int kLevelIncompressible = 0;

// Pieces smaller than this are compressed at the default level straight
// away: a trial would cost more than it could save.
constexpr std::size_t kTrialMinimum = 16 * 1024;
// A quick level-1 trial over the start of a piece that saves at least this
// (in 1/10000) shows ordinary compressible data.
constexpr std::size_t kTrialSample = 16 * 1024;
constexpr std::size_t kTrialCompressibleBasisPoints = 500;
// Otherwise the piece is scanned for repeats. Below this estimate (in
// 1/10000 of its size saved) the piece is stored: Deflate at any level would
// save next to nothing (random or already compressed data) and its default
// level would spend most of the packing time on it. Data such as a git pack,
// deflated object by object, still saves its percent or more through
// repeats spread across the piece, which a sample of its start does not see,
// and is compressed. Measured on generated git packs, storing below 0.35%
// costs about 0.15% of their size and halves the time spent on them.
constexpr std::size_t kIncompressibleBasisPoints = 35;
// The scan looks at one block of this size in every four, which cuts its
// cost to a few percent of Deflate's and hardly changes its estimate.
constexpr std::size_t kScanBlock = 16 * 1024;
constexpr std::size_t kScanStride = 4 * kScanBlock;

}  // namespace

// One raw Deflate stream per level, kept across pieces: setting one up
// costs more than compressing a small file.
class Compressor {
 public:
  Compressor() = default;
  ~Compressor() {
    for (auto& s : streams_) {
      if (s.ready) deflateEnd(&s.z);
    }
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The stream for `level`, reset to a fresh start; nullptr when zlib cannot
  // get memory.
  z_stream* stream(int level) {
    Stream& s = streams_[static_cast<std::size_t>(level)];
    if (!s.ready) {
      s.z = z_stream{};
      if (deflateInit2(&s.z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
      s.ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
      return nullptr;
    }
    return &s.z;
  }

  // Picks the level for `data`: the default level unless the data shows no
  // sign of compressing.
  int chooseLevel(const unsigned char* data, std::size_t size) {
    if (size < kTrialMinimum) return kLevelCompressible;
    std::size_t sample = std::min(size, kTrialSample);
    z_stream* z = stream(1);
    if (z == nullptr) return kLevelCompressible;
    z->next_in = data;
    z->avail_in = static_cast<uInt>(sample);
    z->next_out = trialOutput_;
    z->avail_out = sizeof trialOutput_;
    deflate(z, Z_FINISH);
    std::size_t produced = sizeof trialOutput_ - z->avail_out;
    if (z->avail_in == 0 && produced * 10000 <= sample * (10000 - kTrialCompressibleBasisPoints)) {
      return kLevelCompressible;
    }
    return repeatBasisPoints(data, size) < kIncompressibleBasisPoints ? kLevelIncompressible : kLevelCompressible;
  }

 private:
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
  unsigned char trialOutput_[kTrialSample + 1024];

  struct Stream {
    z_stream z{};
    bool ready = false;
  };
  Stream streams_[10];
};

namespace {

// Room for one piece's compressed form: zlib's bound for the whole stream
// plus an empty stored block for the sync flush.
std::size_t outputBound(std::size_t size) { return size + (size >> 12) + (size >> 14) + (size >> 25) + 64; }

bool compressPiece(Compressor& compressor, DeflateJob& job, DeflateJob::Piece& piece) {
  const unsigned char* data = job.input.data() + piece.dataOffset;
  int level = compressor.chooseLevel(data, piece.dataSize);
  z_stream* z = compressor.stream(level);
  if (z == nullptr) return false;
  if (piece.dictSize > 0 && level != 0) {
    if (deflateSetDictionary(z, job.input.data() + piece.dictOffset, static_cast<uInt>(piece.dictSize)) != Z_OK) {
      return false;
    }
  }
  piece.outOffset = job.output.size();
  z->next_in = data;
  z->avail_in = static_cast<uInt>(piece.dataSize);
  int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    std::size_t used = job.output.size();
    job.output.resize(used + outputBound(z->avail_in));
    z->next_out = job.output.data() + used;
    z->avail_out = static_cast<uInt>(job.output.size() - used);
    int rc = deflate(z, flush);
    job.output.resize(job.output.size() - z->avail_out);
    if (rc == Z_STREAM_ERROR) return false;
    if (z->avail_in == 0 && (flush == Z_SYNC_FLUSH ? z->avail_out != 0 : rc == Z_STREAM_END)) break;
  }
  piece.outSize = job.output.size() - piece.outOffset;
  piece.crc = static_cast<std::uint32_t>(crc32_z(0, data, piece.dataSize));
  return true;
}

}  // namespace

namespace {

void compressWith(Compressor& compressor, DeflateJob& job) {
  job.output.clear();
  std::size_t total = 0;
  for (const auto& piece : job.pieces) total += outputBound(piece.dataSize);
  job.output.reserve(total);
  for (auto& piece : job.pieces) {
    if (!compressPiece(compressor, job, piece)) {
      job.error = core::Error("zip: compression failed: out of memory");
      return;
    }
  }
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
