/*
 * Keeps the service's state on disk and guards its data directory. Opening creates the
 * directories, takes a file lock that is held until the store is destroyed, loads the state file
 * or, when there is none, the seed, and writes the result back at once. Later changes happen under
 * the store's mutex and rewrite the entire state file.
 */
#include "devserver/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devserver/crypto.h"
#include "devserver/seed.h"

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run before a close or unlink can overwrite it.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<State> loadState(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errnoText("cannot read " + file.string()));
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The last argument turns exceptions off; malformed text then gives a discarded value, which is
  // tested next.
  auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (parsed.is_discarded()) return fail(file.string() + " is not valid JSON");
  auto state = stateFromJSON(parsed);
  if (!state) return fail(file.string() + ": " + state.error());
  return state;
}

}  // namespace

Status writeFileAtomically(const fs::path& path, std::string_view content) {
  fs::path temp = path;
  temp += ".tmp-" + randomHex(6);
  // O_EXCL refuses a name that already exists, so two writers never share a temporary file. The
  // rename below carries the 0600 mode over to the target.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errnoText("cannot create " + temp.string()));
  std::size_t written = 0;
  while (written < content.size()) {
    // write may take fewer bytes than asked, so the loop goes on from the count already written.
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto message = errnoText("cannot write " + temp.string());
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(message);
    }
    written += static_cast<std::size_t>(n);
  }
  // No fsync: the state has to survive a restart of the server, not a power
  // cut, and deployments save after every output line.
  if (::close(fd) != 0) {
    auto message = errnoText("cannot write " + temp.string());
    ::unlink(temp.c_str());
    return fail(message);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto message = errnoText("cannot replace " + path.string());
    ::unlink(temp.c_str());
    return fail(message);
  }
  return {};
}

Result<std::unique_ptr<Store>> Store::open(const Layout& layout, const fs::path& seedFile, Logger log) {
  std::error_code ec;
  for (const auto& dir :
       {layout.root, layout.sitesDir(), layout.uploadsDir(), layout.receivedDir(), layout.stagingDir()}) {
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  }
  fs::permissions(layout.root, fs::perms::owner_all, fs::perm_options::replace, ec);

  int lockFd = ::open(layout.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return fail(errnoText("cannot open " + layout.lockFile().string()));
  // A second server fails at once instead of waiting. The kernel drops the lock when the process
  // ends, so a .lock file left on disk does not block the next start.
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    return fail("the data directory " + layout.root.string() + " is in use by another server");
  }

  State state;
  if (fs::exists(layout.stateFile(), ec)) {
    auto loaded = loadState(layout.stateFile());
    if (!loaded) {
      ::close(lockFd);
      return fail(loaded.error());
    }
    state = std::move(*loaded);
    if (!seedFile.empty() && log) log("the data directory already holds a state; the seed file is not applied");
  } else if (!seedFile.empty()) {
    auto seeded = loadSeed(seedFile);
    if (!seeded) {
      ::close(lockFd);
      return fail(seeded.error());
    }
    state = std::move(*seeded);
  }

  // From here the store owns the descriptor, so the failing return below needs no close of its
  // own.
  std::unique_ptr<Store> store(new Store(layout, std::move(state), lockFd, std::move(log)));
  {
    std::lock_guard lock(store->mu_);
    auto saved = writeFileAtomically(
        layout.stateFile(), toJSON(store->state_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!saved) return fail(saved.error());
  }
  return store;
}

Store::Store(Layout layout, State state, int lockFd, Logger log)
    : layout_(std::move(layout)), state_(std::move(state)), lockFd_(lockFd), log_(std::move(log)) {}

Store::~Store() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

// The caller must hold mu_. A failed save is only logged: the change stays in memory and goes out
// with the next save that succeeds.
void Store::saveLocked() {
  // By default dump throws on invalid UTF-8 in a string; the replace handler writes U+FFFD for it
  // instead.
  auto text = toJSON(state_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  auto saved = writeFileAtomically(layout_.stateFile(), text);
  if (!saved && log_) log_("could not save the state: " + saved.error());
}

}  // namespace tovrel::devserver
