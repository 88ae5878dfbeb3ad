#include "archive/deflate_join.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace tovrel::archive {
namespace {

// The bits of a Deflate stream, least significant first. Bits past the end
// read as zeros; pastEnd() tells when one was taken.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size) : start_(data), next_(data), end_(data + size) {}

  bool pastEnd() const { return padding_ > count_; }
  // Bits taken so far.
  std::size_t position() const { return static_cast<std::size_t>(next_ - start_) * 8 + padding_ - count_; }

  std::uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    std::uint32_t value = peek(n);
    drop(n);
    return value;
  }
  void alignToByte() { drop(count_ % 8); }

  // Skips `n` whole bytes (the reader is at a byte boundary); false when the
  // data ends first.
  bool skipBytes(std::size_t n) {
    while (n > 0 && count_ >= 8) {
      drop(8);
      --n;
      if (pastEnd()) return false;
    }
    if (n == 0) return !pastEnd();
    if (padding_ > 0 || static_cast<std::size_t>(end_ - next_) < n) return false;
    next_ += n;
    buffer_ = 0;
    return true;
  }

 private:
  // Fills the buffer to at least 56 bits. The fast path loads 8 bytes at
  // once and keeps whole bytes only; the bits above count_ then hold the
  // following data, which later loads write over with the same values.
  void refill() {
    if (end_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);  // little-endian machines only, as the zip writer
      buffer_ |= word << count_;
      next_ += (63 - count_) / 8;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        padding_ += 8;
      }
      buffer_ |= byte << count_;
      count_ += 8;
    }
  }

  const unsigned char* start_;
  const unsigned char* next_;
  const unsigned char* end_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;       // bits in the buffer
  std::size_t padding_ = 0;  // zero bits loaded past the end
};

constexpr unsigned kMaxCodeLength = 15;

// A canonical Huffman code. Codes up to kTableBits long are looked up in one
// step; longer ones (rare symbols) are decoded bit by bit.
class HuffmanCode {
 public:
  // False for a code that no valid stream uses: over-subscribed, or with no
  // symbol at all.
  bool build(const std::uint8_t* lengths, unsigned symbols) {
    std::memset(count_, 0, sizeof count_);
    for (unsigned s = 0; s < symbols; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      left = left * 2 - count_[len];
      if (left < 0) return false;
    }
    if (left == 1 << kMaxCodeLength) return false;

    unsigned offset[kMaxCodeLength + 1] = {0, 0};
    for (unsigned len = 1; len < kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count_[len];
    unsigned next[kMaxCodeLength + 1] = {0};
    for (unsigned len = 1, code = 0; len <= kMaxCodeLength; ++len) {
      code = (code + count_[len - 1]) << 1;
      next[len] = code;
    }
    std::memset(table_, 0, sizeof table_);
    for (unsigned s = 0; s < symbols; ++s) {
      unsigned len = lengths[s];
      if (len == 0) continue;
      symbols_[offset[len]++] = static_cast<std::uint16_t>(s);
      unsigned code = next[len]++;
      if (len > kTableBits) continue;
      // The stream holds codes most significant bit first.
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
      for (unsigned k = reversed; k < (1u << kTableBits); k += 1u << len) {
        table_[k] = static_cast<std::uint16_t>(s << 4 | len);
      }
    }
    return true;
  }

  // The next symbol, or -1 for a code that is not in use.
  int decode(BitReader& in) const {
    std::uint16_t entry = table_[in.peek(kTableBits)];
    if (entry != 0) {
      in.drop(entry & 15);
      return entry >> 4;
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code |= static_cast<int>(in.take(1));
      int count = count_[len];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static constexpr unsigned kTableBits = 10;
  std::uint16_t table_[1u << kTableBits];  // symbol << 4 | length; 0: longer code
  std::uint16_t count_[kMaxCodeLength + 1];
  std::uint16_t symbols_[288];  // by code length, then symbol
};

constexpr unsigned kLiteralLengthSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned char kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
unsigned distanceExtraBits(int symbol) { return symbol < 4 ? 0 : static_cast<unsigned>(symbol / 2 - 1); }

// The code lengths of a block: the fixed ones, or those its header gives.
struct BlockCodes {
  std::uint8_t literalLength[kLiteralLengthSymbols] = {};
  std::uint8_t distance[kDistanceSymbols] = {};
  unsigned literalLengthCount = kLiteralLengthSymbols;
  unsigned distanceCount = kDistanceSymbols;
};

BlockCodes fixedCodes() {
  BlockCodes codes;
  std::memset(codes.literalLength, 8, 144);
  std::memset(codes.literalLength + 144, 9, 112);
  std::memset(codes.literalLength + 256, 7, 24);
  std::memset(codes.literalLength + 280, 8, 8);
  std::memset(codes.distance, 5, kDistanceSymbols);
  return codes;
}

bool readDynamicCodes(BitReader& in, BlockCodes& codes) {
  static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  codes.literalLengthCount = in.take(5) + 257;
  codes.distanceCount = in.take(5) + 1;
  unsigned lengthCodes = in.take(4) + 4;
  if (codes.literalLengthCount > 286 || codes.distanceCount > 30) return false;
  std::uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < lengthCodes; ++i) codeLengths[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  HuffmanCode lengthCode;
  if (!lengthCode.build(codeLengths, 19)) return false;

  // Literal/length and distance lengths form one sequence; repeats may run
  // from one into the other.
  std::uint8_t lengths[kLiteralLengthSymbols + kDistanceSymbols];
  const unsigned total = codes.literalLengthCount + codes.distanceCount;
  for (unsigned i = 0; i < total;) {
    int symbol = lengthCode.decode(in);
    if (symbol < 0 || in.pastEnd()) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (i + repeat > total) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  std::memcpy(codes.literalLength, lengths, codes.literalLengthCount);
  std::memcpy(codes.distance, lengths + codes.literalLengthCount, codes.distanceCount);
  return lengths[kEndOfBlock] != 0;
}

// Reads the symbols of one Huffman-coded block up to its end-of-block code.
bool skipCodedBlock(BitReader& in, const BlockCodes& codes) {
  HuffmanCode literalLength;
  HuffmanCode distance;
  if (!literalLength.build(codes.literalLength, codes.literalLengthCount)) return false;
  // A block of literals alone may have no distance code.
  const bool hasDistances = distance.build(codes.distance, codes.distanceCount);
  for (;;) {
    int symbol = literalLength.decode(in);
    if (symbol < 0 || in.pastEnd()) return false;
    if (symbol < static_cast<int>(kEndOfBlock)) continue;
    if (symbol == static_cast<int>(kEndOfBlock)) return true;
    symbol -= kEndOfBlock + 1;
    if (symbol >= 29 || !hasDistances) return false;
    if (kLengthExtraBits[symbol] != 0) in.take(kLengthExtraBits[symbol]);
    int d = distance.decode(in);
    if (d < 0 || d >= 30) return false;
    if (unsigned extra = distanceExtraBits(d); extra != 0) in.take(extra);
  }
}

struct LastBlock {
  std::size_t start = 0;  // bit position of its header
  std::size_t end = 0;    // bit position after its last code
};

std::optional<LastBlock> findLastBlock(const unsigned char* data, std::size_t size) {
  BitReader in(data, size);
  for (;;) {
    LastBlock block;
    block.start = in.position();
    const bool last = in.take(1) != 0;
    switch (in.take(2)) {
      case 0: {
        in.alignToByte();
        std::uint32_t length = in.take(16);
        if ((length ^ 0xFFFF) != in.take(16) || !in.skipBytes(length)) return std::nullopt;
        break;
      }
      case 1:
        if (!skipCodedBlock(in, fixedCodes())) return std::nullopt;
        break;
      case 2: {
        BlockCodes codes;
        if (!readDynamicCodes(in, codes) || !skipCodedBlock(in, codes)) return std::nullopt;
        break;
      }
      default:
        return std::nullopt;
    }
    if (in.pastEnd()) return std::nullopt;
    if (last) {
      block.end = in.position();
      return block;
    }
  }
}

}  // namespace

std::size_t endStreamOpen(unsigned char* data, std::size_t size) {
  auto block = findLastBlock(data, size);
  if (!block || (block->end + 7) / 8 != size) return 0;
  data[block->start / 8] &= static_cast<unsigned char>(~(1u << (block->start % 8)));
  // An empty stored block after the last code: three header bits (not the
  // last block, stored) and zero bits to the byte boundary, then its length
  // 0 and that length's complement.
  const std::size_t endByte = block->end / 8;
  if (const unsigned used = block->end % 8; used != 0) data[endByte] &= static_cast<unsigned char>((1u << used) - 1);
  const std::size_t lengthAt = (block->end + 3 + 7) / 8;
  for (std::size_t i = size; i < lengthAt; ++i) data[i] = 0;
  static constexpr unsigned char kEmptyLength[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + lengthAt, kEmptyLength, sizeof kEmptyLength);
  return lengthAt + sizeof kEmptyLength;
}

}  // namespace tovrel::archive
