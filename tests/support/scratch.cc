/*
 * Supplies the system-independent half of the test helpers: files with known bytes and times, link
 * probing, tree removal, and runs of the built program. runTovrel() fills in the hermetic defaults
 * through tovrelRunOptions() and hands over to runProgram(). The waiting methods of RunningProgram
 * are all built on waitUntil(), which alternates between testing a condition and calling
 * readSome() to gather more output.
 */
#include "support/scratch.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace tovrel::testing {

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // Zero would stay zero through every shift and xor, so seed 0 is replaced and yields the same
  // bytes as seed 1.
  std::uint32_t x = seed == 0 ? 1 : seed;
  for (auto& c : out) {
    // From x = 1 the three steps give 8193, 8193 and 270369 (0x42021), so the first byte is 0x21.
    // Changing a shift changes the bytes for every seed.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

// 2001-09-09, in whole seconds of the file clock: exact on every file system.
std::filesystem::file_time_type agedStamp() {
  return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1000000000)));
}

}  // namespace

void ageFile(const std::filesystem::path& path) { std::filesystem::last_write_time(path, agedStamp()); }

bool untouchedSinceAged(const std::filesystem::path& path) {
  std::error_code ec;
  // The time is read before ec is tested, so a missing or unreadable file counts as touched
  // instead of throwing.
  return std::filesystem::last_write_time(path, ec) == agedStamp() && !ec;
}

bool symlinksWork() {
  // Probed once per process. The link's target need not exist, since creating a link does not look
  // at it.
  static const bool works = [] {
    ScratchDir dir;
    std::error_code ec;
    std::filesystem::create_symlink("target", dir / "link", ec);
    return !ec;
  }();
  return works;
}

void removeAll(const std::filesystem::path& path) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Setting permissions follows links, so a link is skipped lest a file outside the tree be
    // changed.
    if (!it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                   ec);
    }
  }
  // Errors in the walk above are dropped, but a failure to delete throws here.
  std::filesystem::remove_all(path);
}

std::map<std::string, std::string> homeAndTemp(const std::filesystem::path& home, const std::filesystem::path& temp) {
  std::map<std::string, std::string> variables = {{"HOME", home.string()}};
  if (core::kIsWindows) variables["USERPROFILE"] = home.string();
  if (!temp.empty()) {
    variables["TMPDIR"] = temp.string();
    if (core::kIsWindows) variables["TMP"] = variables["TEMP"] = temp.string();
  }
  return variables;
}

bool RunningProgram::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so text already gathered succeeds even with a
  // timeout of zero. Reads wait in slices of 20 ms, which keeps the overrun small.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The streams have ended, but the last output taken may satisfy the condition, so it gets one
    // more test.
    if (!readSome(20)) return done();
  }
  return true;
}

bool RunningProgram::waitForOut(const std::string& text, std::chrono::milliseconds timeout) {
  // Searches everything gathered so far, so text split between two reads, or printed before this
  // call, is found.
  return waitUntil([&] { return out.find(text) != std::string::npos; }, timeout);
}

bool RunningProgram::waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return err.find(text) != std::string::npos; }, timeout);
}

std::string tovrelBinary() { return TOVREL_BINARY_PATH; }

RunOptions tovrelRunOptions(const std::filesystem::path& home, RunOptions options) {
  // try_emplace leaves an entry the caller made alone, including a nullopt that asks for the
  // variable to be unset.
  options.env.try_emplace("HOME", home.string());
  // Windows programs find the home directory in USERPROFILE.
  if (core::kIsWindows) options.env.try_emplace("USERPROFILE", options.env["HOME"]);
  options.env.try_emplace("TOVREL_SKIP_UPDATE", "1");
  options.env.try_emplace("NO_COLOR", "1");
  // A nullopt entry removes the variable the child would otherwise inherit from the test process.
  options.env.try_emplace("TOVREL_PROFILE", std::nullopt);
  options.env.try_emplace("TOVREL_WORKSPACE", std::nullopt);
  options.env.try_emplace("TOVREL_WORKSPACE_ID", std::nullopt);
  options.env.try_emplace("TOVREL_TOKEN", std::nullopt);
  options.env.try_emplace("TOVREL_API_URL", std::nullopt);
  options.env.try_emplace("CI", std::nullopt);
  return options;
}

std::string withoutSpinnerFrames(const std::string& err) {
  // A frame starts with a carriage return and may end in a percentage: "\r⠋ Packaging project...
  // (42%)" goes as a whole.
  static const std::regex frame(
      "\r(⠋|⠙|⠹|⠸|⠼|⠴|⠦|⠧|⠇|⠏) (Packaging project\\.\\.\\.|Uploading and starting deployment\\.\\.\\.)"
      "( \\([0-9]{1,3}%\\))?");
  return std::regex_replace(err, frame, "");
}

RunResult runTovrel(const std::vector<std::string>& args, const std::filesystem::path& home, RunOptions options) {
  std::vector<std::string> argv = {tovrelBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, tovrelRunOptions(home, std::move(options)));
}

}  // namespace tovrel::testing
