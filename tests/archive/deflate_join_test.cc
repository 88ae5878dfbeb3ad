/*
 * Checks that a finished raw Deflate stream can be reopened in place so that another stream may
 * follow it, and that unsuitable input is turned down. Streams from the libdeflate and zlib
 * helpers pass through opened(), which calls endStreamOpen, and are then concatenated and inflated
 * as one. The caller must supply kJoinRoom spare bytes behind the stream, and a result of 0 means
 * refusal. The refusal test calls endStreamOpen directly, so it can also compare the buffer with
 * the input afterwards.
 */
#include "archive/deflate_join.h"

#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive_fixture.h"

namespace tovrel::archive {
namespace {

using testing::Bytes;

std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<unsigned char> libdeflateStream(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  // The bound is the worst case for this size, so the compressor, which returns 0 when the output
  // does not fit, has enough room and the resize below only trims.
  std::vector<unsigned char> out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::vector<unsigned char> zlibStream(const std::string& data, int level, int strategy) {
  z_stream z{};
  // Negative window bits give raw Deflate without zlib's header and checksum, the same format as
  // the libdeflate helper makes.
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  std::vector<unsigned char> out(deflateBound(&z, data.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Opens `stream` in place for a following piece; empty on refusal.
std::vector<unsigned char> opened(std::vector<unsigned char> stream) {
  // The length is taken before the resize, because endStreamOpen must know where the stream ends
  // and the spare room begins.
  std::size_t size = stream.size();
  stream.resize(size + kJoinRoom, 0xAA);
  std::size_t joined = endStreamOpen(stream.data(), size);
  stream.resize(joined);
  return stream;
}

TEST(DeflateJoinTest, OpenedStreamsOfEveryBlockKindJoinWithTheNextPiece) {
  Bytes bytes(21);
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"text", bytes.text(200'000)},
      {"random", bytes.random(150'000)},
      {"pack-like", bytes.packLike(300'000)},
      {"zeros", std::string(100'000, '\0')},
      {"mixed", bytes.random(40'000) + bytes.text(90'000) + bytes.random(70'000)},
      {"one byte", "x"},
      {"empty", ""},
  };
  struct Maker {
    std::string name;
    std::function<std::vector<unsigned char>(const std::string&)> make;
  };
  std::vector<Maker> makers;
  for (int level : {0, 1, 3, 6, 9, 12}) {
    makers.push_back(
        {"libdeflate " + std::to_string(level), [level](const std::string& d) { return libdeflateStream(d, level); }});
  }
  // At level 0 zlib writes stored blocks, Z_FIXED rules out dynamic codes and Z_HUFFMAN_ONLY looks
  // for no matches, so these kinds are covered whatever the levels above pick.
  makers.push_back({"zlib stored", [](const std::string& d) { return zlibStream(d, 0, Z_DEFAULT_STRATEGY); }});
  makers.push_back({"zlib fixed codes", [](const std::string& d) { return zlibStream(d, 6, Z_FIXED); }});
  makers.push_back({"zlib huffman only", [](const std::string& d) { return zlibStream(d, 6, Z_HUFFMAN_ONLY); }});
  const std::string tail = bytes.text(5000);

  for (const auto& maker : makers) {
    for (const auto& [name, data] : inputs) {
      SCOPED_TRACE(maker.name + ", " + name);
      std::vector<unsigned char> stream = opened(maker.make(data));
      // Even the empty input must leave some bytes here, since an empty vector stands for refusal.
      ASSERT_FALSE(stream.empty());
      // Opened twice in a row (a piece of a piece), then closed by a last
      // piece as the packer joins them.
      std::vector<unsigned char> again = opened(maker.make(data));
      ASSERT_FALSE(again.empty());
      stream.insert(stream.end(), again.begin(), again.end());
      auto last = maker.make(tail);
      stream.insert(stream.end(), last.begin(), last.end());
      auto inflated = testing::inflateRaw(stream.data(), stream.size());
      ASSERT_TRUE(inflated);
      EXPECT_TRUE(*inflated == data + data + tail);
    }
  }
}

TEST(DeflateJoinTest, WhatIsNotOneCompleteStreamIsRefusedAndLeftAlone) {
  Bytes bytes(3);
  const std::vector<unsigned char> good = libdeflateStream(bytes.text(100'000), 6);
  std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0x00);
  std::vector<unsigned char> notFinal = libdeflateStream(bytes.text(1000), 6);
  notFinal[0] &= 0xFE;  // its one block is no longer the last
  // In 0x07 the lowest bit marks a final block and the next two, both set, are the reserved type.
  // The stored case gives length 5 as 05 00, whose complement would be FA FF, but has 00 00.
  const std::vector<std::pair<std::string, std::vector<unsigned char>>> cases = {
      {"empty", {}},
      {"cut short", truncated},
      {"a byte after the end", trailing},
      {"no final block", notFinal},
      {"reserved block type", {0x07, 0x00}},
      {"stored length and complement disagree", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}},
      {"random bytes", bytesOf(bytes.random(4000))},
  };
  for (const auto& [name, stream] : cases) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> buffer = stream;
    buffer.resize(stream.size() + kJoinRoom, 0xAA);
    EXPECT_EQ(endStreamOpen(buffer.data(), stream.size()), 0u);
    // Only the stream's own bytes are compared; the spare room after them may have changed.
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), buffer.begin()));
  }
}

}  // namespace
}  // namespace tovrel::archive
