/*
 * Wraps OpenSSL for password hashes, random tokens, digests and record ids. hashPassword() writes
 * scheme, iteration count, salt and hash into one text, and verifyPassword() takes these
 * parameters back out of it and derives again with them. Salts, tokens and the random part of ids
 * come from randomBytes(), which ends the process rather than return weak data. The functions
 * share no changing state.
 */
#include "devserver/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tovrel::devserver {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
// Enough to make offline guessing slow while keeping test servers (which hash
// every seeded password at start) quick to start.
constexpr int kIterations = 100'000;
// Verification takes the salt and the hash length from the stored text, so changing these sizes
// affects new hashes only.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::vector<unsigned char> randomBytes(std::size_t n) {
  std::vector<unsigned char> out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    // Without a working random source no safe token or salt can be made.
    std::fputs("tovrel-devserver: the system random source failed\n", stderr);
    std::abort();
  }
  return out;
}

// High half of each byte first: 0xAF becomes "af". fromHex() reads the same order.
std::string toHex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

// False for an odd length or a character that is not a hex digit; `out` may then hold the bytes
// read so far. Empty input succeeds with no bytes.
bool fromHex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // For "4g" from_chars reports success after one character, so the pointer check is what
    // refuses it.
    if (ec != std::errc() || ptr != hex.data() + i + 2) return false;
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

// An empty result means that the derivation failed; callers that compare hashes must check the
// size.
std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
                                  std::size_t length) {
  std::vector<unsigned char> out(length);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length), out.data()) != 1) {
    out.clear();
  }
  return out;
}

}  // namespace

std::string hashPassword(std::string_view password) {
  auto salt = randomBytes(kSaltBytes);
  auto hash = derive(password, salt, kIterations, kHashBytes);
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + toHex(salt.data(), salt.size()) + "$" +
         toHex(hash.data(), hash.size());
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  std::array<std::string_view, 4> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first three parts end at a "$" and the last one runs to the end of the text. A further
    // "$" lands in the hash part, where fromHex() refuses it.
    std::size_t end = i + 1 < parts.size() ? stored.find('$', start) : stored.size();
    if (end == std::string_view::npos) return false;
    parts[i] = stored.substr(start, end - start);
    start = end + 1;
  }
  if (parts[0] != kScheme) return false;
  int iterations = 0;
  auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations < 1) return false;
  std::vector<unsigned char> salt, expected;
  // An empty hash has to be refused: a comparison over zero bytes would accept every password.
  if (!fromHex(parts[2], salt) || !fromHex(parts[3], expected) || expected.empty()) return false;
  auto actual = derive(password, salt, iterations, expected.size());
  // The size check comes first because the comparison reads expected.size() bytes from both
  // buffers.
  return actual.size() == expected.size() && CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

// Uses the same iteration count and hash length as hashPassword(), so a change to those constants
// moves both together. The result is thrown away.
void burnPasswordCheck(std::string_view password) {
  static const std::vector<unsigned char> salt(kSaltBytes, 0);
  (void)derive(password, salt, kIterations, kHashBytes);
}

std::string randomHex(std::size_t bytes) {
  auto data = randomBytes(bytes);
  return toHex(data.data(), data.size());
}

std::string sha256Hex(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return toHex(digest.data(), length);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string newId() {
  // The characters stand in ascending ASCII order, so comparing two ids as text orders them as
  // their bits would, time first. Ids made within the same millisecond sort by their random part.
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto random = randomBytes(10);
  // 128 bits: 48 of time, 80 of randomness; 26 base32 digits hold 130 bits,
  // so the first digit carries only the top two bits of the time.
  std::array<unsigned char, 16> bits{};
  // Stores the time with its highest byte first: i = 0 shifts by 40 bits, i = 5 by none.
  for (int i = 0; i < 6; ++i) bits[static_cast<std::size_t>(i)] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  for (std::size_t i = 0; i < 10; ++i) bits[6 + i] = random[i];
  std::string out(26, '0');
  // Fills the text from its end: digit 25 takes bits 0 to 4, digit 24 bits 5 to 9, and digit 0
  // bits 125 to 127, after which the break leaves its two upper bits zero. The first character is
  // therefore at most "7".
  for (int digit = 25, bit = 0; digit >= 0; --digit, bit += 5) {
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      int index = bit + b;  // counted from the least significant bit
      if (index >= 128) break;
      // Bit 0 lies in the last byte, bits[15], and bit 127 in the first.
      unsigned byte = bits[static_cast<std::size_t>(15 - index / 8)];
      value |= ((byte >> (index % 8)) & 1u) << b;
    }
    out[static_cast<std::size_t>(digit)] = kAlphabet[value];
  }
  return out;
}

}  // namespace tovrel::devserver
