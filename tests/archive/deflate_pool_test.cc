/*
 * Compresses test data as DeflateJob objects and checks that the pieces, put together, inflate to
 * the original. jobFor() cuts a string into pieces over one shared input buffer; compressJob() or
 * a DeflatePool then produces the output, and each piece's outOffset, outSize and crc describe its
 * result. Pieces must be joined in order, because the one marked last ends the stream. With the
 * pool, a job must stay at its address from submit() until wait() returns.
 */
#include "archive/deflate_pool.h"

#include <zlib.h>

#include <cstring>

#include "archive_fixture.h"

namespace tovrel::archive {
namespace {

using testing::Bytes;

// Inflates concatenated raw Deflate pieces as one stream.
std::string inflateRaw(const std::string& compressed) {
  auto out = testing::inflateRaw(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size());
  EXPECT_TRUE(out) << "not one complete stream";
  // A failed inflate comes back as "", just like an empty stream, so in the empty-piece test only
  // the check above tells the two apart.
  return out.value_or("");
}

// One file cut into pieces the way the packer cuts it.
DeflateJob jobFor(const std::string& data, std::size_t chunk) {
  DeflateJob job;
  // The start == 0 condition lets an empty input through once, giving a single piece of size 0
  // that is both first and last.
  for (std::size_t start = 0; start < data.size() || start == 0; start += chunk) {
    std::size_t n = std::min(chunk, data.size() - start);
    DeflateJob::Piece piece;
    piece.dataOffset = start;
    piece.dataSize = n;
    piece.first = start == 0;
    // With 80'000 bytes and chunks of 40'000 the second piece already reaches the end and is
    // marked last, so no empty piece follows it.
    piece.last = start + n >= data.size();
    job.input.resize(start + n);
    if (n > 0) std::memcpy(job.input.data() + start, data.data() + start, n);
    job.pieces.push_back(piece);
    if (piece.last) break;
  }
  return job;
}

TEST(DeflatePoolTest, PiecesJoinIntoOneStreamWithPerPieceCrcs) {
  Bytes bytes(5);
  const std::string data = bytes.text(300'000) + bytes.random(200'000) + bytes.packLike(200'000) +
                           std::string(100'000, 'z') + bytes.text(1234);
  // The data is 801'234 bytes long: 21 pieces at 40'000, the last of them 1'234 bytes, 13 pieces
  // at 65'536 and a single one at 1'000'000.
  for (std::size_t chunk : {std::size_t{40'000}, std::size_t{65'536}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(chunk);
    DeflateJob job = jobFor(data, chunk);
    compressJob(job);
    std::string joined;
    std::uint32_t crc = 0;
    for (const auto& piece : job.pieces) {
      joined.append(reinterpret_cast<const char*>(job.output.data() + piece.outOffset), piece.outSize);
      // Combining needs the uncompressed length of the piece being appended. Starting from 0, the
      // CRC of no data, makes the first round yield the first piece's own CRC.
      crc = static_cast<std::uint32_t>(crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.dataSize)));
    }
    EXPECT_TRUE(inflateRaw(joined) == data);
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
}

TEST(DeflatePoolTest, EmptyPieceIsAnEmptyStream) {
  DeflateJob job = jobFor("", 1000);
  ASSERT_EQ(job.pieces.size(), 1u);
  compressJob(job);
  const auto& piece = job.pieces[0];
  EXPECT_EQ(inflateRaw(std::string(reinterpret_cast<const char*>(job.output.data()), piece.outSize)), "");
  EXPECT_EQ(piece.crc, 0u);
}

TEST(DeflatePoolTest, DataThatDoesNotCompressIsStoredAndTextIsCompressed) {
  Bytes bytes(8);
  struct Case {
    std::string data;
    double maxRatio;
    double minRatio;
  };
  // The upper limit of 1.001 lets 500'000 random bytes grow by at most 500, and the lower limit of
  // 1.0 shows that they did not shrink.
  const std::vector<Case> cases = {
      {bytes.random(500'000), 1.001, 1.0},  // stored blocks: a few bytes per 64 KiB
      {bytes.packLike(500'000), 0.99, 0.9}, {bytes.text(500'000), 0.5, 0.0}, {std::string(500'000, '\0'), 0.01, 0.0},
      {bytes.random(3000), 1.01, 0.99},  // too small for the trial, still sound
  };
  for (const auto& c : cases) {
    // Chunks of 1 MiB are larger than every input here, so piece 0 holds the whole result.
    DeflateJob job = jobFor(c.data, 1 << 20);
    compressJob(job);
    double ratio = static_cast<double>(job.pieces[0].outSize) / static_cast<double>(c.data.size());
    EXPECT_LE(ratio, c.maxRatio);
    EXPECT_GE(ratio, c.minRatio);
    EXPECT_TRUE(inflateRaw(std::string(reinterpret_cast<const char*>(job.output.data()), job.pieces[0].outSize)) ==
                c.data);
  }
}

TEST(DeflatePoolTest, WorkersCompressJobsInAnyOrder) {
  Bytes bytes(11);
  std::vector<std::string> inputs;
  std::vector<DeflateJob> jobs;
  for (int i = 0; i < 24; ++i) {
    inputs.push_back(i % 3 == 0 ? bytes.random(50'000 + i) : bytes.text(80'000 + static_cast<std::size_t>(i) * 17));
  }
  jobs.reserve(inputs.size());
  for (const auto& in : inputs) jobs.push_back(jobFor(in, 30'000));
  {
    DeflatePool pool(3);
    // The pool is given pointers into the vector, so jobs must not grow or move until every wait
    // below has returned.
    for (auto& job : jobs) pool.submit(&job);
    // Collected back to front, against the order of submission.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) pool.wait(&*it);
    for (auto& job : jobs) EXPECT_TRUE(pool.done(&job));
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    std::string joined;
    for (const auto& piece : jobs[i].pieces) {
      joined.append(reinterpret_cast<const char*>(jobs[i].output.data() + piece.outOffset), piece.outSize);
    }
    EXPECT_TRUE(inflateRaw(joined) == inputs[i]) << i;
  }
}

}  // namespace
}  // namespace tovrel::archive
