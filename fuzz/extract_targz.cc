// A downloaded release for Linux or macOS: the tar.gz reader taking
// "tovrel" out. An input that is not gzip data is taken as a tar stream and
// compressed here first, so that mutations reach the tar reader directly
// instead of breaking the compressed stream.

#include <zlib.h>

#include "fuzz/extract.h"
#include "fuzz/fuzz.h"
#include "update/extract.h"

namespace tovrel::fuzz {

namespace {

std::string gzipped(std::string_view data) {
  z_stream stream{};
  constexpr int kGzipWindow = 15 + 16;
  check(deflateInit2(&stream, 1, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2 failed");
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

void fuzzOne(std::string_view input) {
  if (input.starts_with("\x1f\x8b")) {
    extractFromScratch(input, update::extractTarGz);
  } else {
    extractFromScratch(gzipped(input), update::extractTarGz);
  }
}

}  // namespace tovrel::fuzz
