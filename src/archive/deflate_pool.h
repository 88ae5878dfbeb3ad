#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrel::archive {

// A growable byte buffer that does not zero what it allocates (the pool
// fills megabytes of it per job).
class ByteBuffer {
 public:
  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Grows the capacity to at least `capacity`, keeping the content.
  void reserve(std::size_t capacity);
  // Sets the size, growing the capacity when needed.
  void resize(std::size_t size) {
    reserve(size);
    size_ = size;
  }
  void clear() { size_ = 0; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A batch of pieces compressed by one worker. A piece is a whole small file
// or one chunk of a larger one, and is compressed on its own. Each piece
// becomes a run of raw Deflate that can be appended to the pieces before it
// in the same entry: a piece that is not its entry's last ends on a byte
// boundary after an empty stored block (as after zlib's sync flush); the
// last one ends the stream.
struct DeflateJob {
  struct Piece {
    std::size_t dataOffset = 0;  // in `input`
    std::size_t dataSize = 0;
    bool first = false;  // first piece of its entry
    bool last = false;   // last piece of its entry: ends the Deflate stream
    // Results.
    std::size_t outOffset = 0;  // in `output`
    std::size_t outSize = 0;
    std::uint32_t crc = 0;  // CRC-32 of the piece's data alone
  };

  ByteBuffer input;
  std::vector<Piece> pieces;
  ByteBuffer output;

  void clear() {
    input.clear();
    pieces.clear();
    output.clear();
  }

 private:
  friend class DeflatePool;
  bool done_ = false;  // guarded by the pool's lock
};

class Compressor;

// Compresses jobs on worker threads. Jobs are handed in with submit() and
// collected with wait() in any order; a job's fields must not be touched
// between the two. With zero workers, submit() compresses on the caller's
// thread; wait() for a job that no worker has started yet compresses it on
// the caller's thread too. One caller thread only.
class DeflatePool {
 public:
  // Starts up to `workers` threads (fewer if the system refuses some).
  explicit DeflatePool(unsigned workers);
  // Waits for the jobs in progress and stops the workers.
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(DeflateJob* job);
  // Blocks until `job` is compressed.
  void wait(DeflateJob* job);
  // Whether `job` is compressed, without blocking.
  bool done(DeflateJob* job);

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable work_;  // a job was queued, or stopping
  std::condition_variable done_;  // a job was finished
  std::deque<DeflateJob*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::unique_ptr<Compressor> callerCompressor_;  // used by the caller's thread only
};

// Compresses every piece of `job` on the calling thread (what the workers
// run). Exposed for tests.
void compressJob(DeflateJob& job);

}  // namespace tovrel::archive
