// SHA-256 for the update tests through BCrypt's one-shot call (no OpenSSL on
// Windows).
#include "digest.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <string>

namespace tovrel::testing {

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  std::string input = bytes;  // BCryptHash takes a writable buffer
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return "(no digest)";
  }
  const bool hashed = BCRYPT_SUCCESS(::BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(input.data()),
                                                  static_cast<ULONG>(input.size()), digest, sizeof digest));
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!hashed) return "(no digest)";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace tovrel::testing
