// The update-check cache file in the configuration directory, as a user (or
// a broken disk) might have left it, and the time stamps written in it.

#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz.h"
#include "support/scratch.h"
#include "update/check.h"

namespace tovrel::fuzz {

namespace {

// A home directory of its own for the whole run, so the cache file lives in
// a scratch directory; removed when the process ends.
const testing::ScratchDir& home() {
  static const testing::ScratchDir dir = [] {
    // Local time with a half-hour offset, so that formatting writes one.
    ::setenv("TZ", "XST-5:30", 1);
    return testing::ScratchDir();
  }();
  static const bool homeSet = ::setenv("HOME", dir.path().c_str(), 1) == 0;
  check(homeSet, "cannot set HOME");
  return dir;
}

}  // namespace

void fuzzOne(std::string_view input) {
  auto path = home().path() / ".tovrel" / "update-check.json";
  std::error_code ec;
  std::filesystem::remove(path, ec);  // a new file: see extractFromScratch
  testing::writeFile(path, std::string(input));
  update::readCache(core::Environment());

  // The time stamp alone: what parses must survive formatting and parsing.
  std::string_view stamp = input.substr(0, input.find('\n'));
  if (auto when = update::parseRFC3339(stamp)) {
    std::string text = update::formatRFC3339(*when);
    auto again = update::parseRFC3339(text);
    check(again.has_value(), "formatted time stamp does not parse");
    check(*again == *when, "time stamp changes in a format/parse round trip");
  }
}

}  // namespace tovrel::fuzz
