#include <sys/resource.h>

#include <filesystem>

#include "fuzz/extract.h"
#include "fuzz/fuzz.h"
#include "support/scratch.h"

namespace tovrel::fuzz {

namespace {

constexpr rlim_t kMaxWrittenFile = 256UL << 20;

const testing::ScratchDir& scratch() {
  static const testing::ScratchDir dir;
  static const bool limited = [] {
    rlimit limit{kMaxWrittenFile, kMaxWrittenFile};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }();
  check(limited, "cannot limit the size of written files");
  return dir;
}

}  // namespace

void extractFromScratch(std::string_view input, Extractor extract) {
  const auto& dir = scratch();
  const auto archive = dir / "release.archive";
  const auto dest = dir / "tovrel.new";
  std::error_code ec;
  // A new file each time: rewriting one in place makes some file systems
  // (ext4) flush it to disk on close, which slows fuzzing twenty-fold.
  std::filesystem::remove(archive, ec);
  testing::writeFile(archive, std::string(input));
  auto done = extract(archive.string(), dest.string());
  if (done) check(std::filesystem::is_regular_file(dest, ec), "extraction succeeded without writing the program");
  std::filesystem::remove(dest, ec);
}

}  // namespace tovrel::fuzz
