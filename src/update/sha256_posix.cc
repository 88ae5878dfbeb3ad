// SHA-256 of a file through OpenSSL.
#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "core/file.h"
#include "core/text.h"
#include "update/fsutil.h"
#include "update/sha256.h"

namespace tovrel::update {

// Feeds the file to an OpenSSL digest context in pieces of 64 KiB, so memory use does not grow
// with the file. A failure to open, read or start or finish the digest comes back as an error.
core::Result<std::string> sha256File(const std::string& path) {
  core::FileDescriptor file = core::openForReading(path);
  if (!file.valid()) return std::unexpected(core::pathError("open", path, errno));
  // The deleter frees the context on each return below, also from inside the read loop.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return core::fail("sha256: cannot start the digest");
  char buffer[64 * 1024];
  for (;;) {
    long n = core::readSome(file.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(core::pathError("read", path, errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return core::fail("sha256: cannot finish the digest");
  // `length` is 32 here; the array has room for OpenSSL's largest digest.
  return core::hexDigits(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace tovrel::update
