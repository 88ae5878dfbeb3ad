// SHA-256 of a file through the system's cryptography (BCrypt).
// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cerrno>
#include <vector>

#include "core/file.h"
#include "core/text.h"
#include "update/sha256.h"

namespace tovrel::update {

// Reads the file in pieces of 64 KiB into a BCrypt hash and returns the digest as hex text. The
// two BCrypt handles are plain values without destructors, so each way out has to release what was
// opened by then.
core::Result<std::string> sha256File(const std::string& path) {
  core::FileDescriptor file = core::openForReading(path);
  if (!file.valid()) return std::unexpected(core::pathError("open", path, errno));
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return core::fail("sha256: cannot start the digest");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return core::fail("sha256: cannot start the digest");
  }
  // The hash was created from the provider, so it is destroyed first.
  auto done = [&] {
    ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
  };
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    long n = core::readSome(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      done();
      return std::unexpected(core::pathError("read", path, errno));
    }
    if (n == 0) break;
    ::BCryptHashData(hash, buffer.data(), static_cast<ULONG>(n), 0);
  }
  // BCryptFinishHash wants a buffer of exactly the digest's length, 32 bytes for SHA-256.
  unsigned char digest[32];
  const bool finished = BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  // Released before the result is looked at, so success and failure share one cleanup; the digest
  // is already in its own array.
  done();
  if (!finished) return core::fail("sha256: cannot finish the digest");
  return core::hexDigits(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tovrel::update
