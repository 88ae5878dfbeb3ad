#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "devserver/result.h"
#include "devserver/state.h"

namespace tovrel::devserver {

using Logger = std::function<void(const std::string&)>;

// Where things live inside the data directory.
struct Layout {
  std::filesystem::path root;

  std::filesystem::path stateFile() const { return root / "state.json"; }
  std::filesystem::path lockFile() const { return root / ".lock"; }
  std::filesystem::path sitesDir() const { return root / "sites"; }
  std::filesystem::path siteDir(std::string_view siteId) const { return sitesDir() / std::string(siteId); }
  // Archives wait here between upload and deployment.
  std::filesystem::path uploadsDir() const { return root / "uploads"; }
  std::filesystem::path uploadArchive(std::string_view deploymentId) const {
    return uploadsDir() / (std::string(deploymentId) + ".zip");
  }
  // What each upload carried (form parts and archive entry names), one JSON file per deployment.
  std::filesystem::path receivedDir() const { return root / "received"; }
  std::filesystem::path receivedFile(std::string_view deploymentId) const {
    return receivedDir() / (std::string(deploymentId) + ".json");
  }
  // Scratch space on the same file system as sites/, so finished trees can be renamed into place.
  std::filesystem::path stagingDir() const { return root / "staging"; }
};

// Writes `content` to `path` through a temporary file in the same directory
// and a rename, so readers see the old or the new file, never a part.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// The service's state, guarded by one lock and written to the state file
// after every change.
class Store {
 public:
  // Opens (creating it when needed) and locks the data directory, so two
  // servers never share one. A directory without a state file is filled from
  // `seedFile` when one is given, else starts empty.
  static Result<std::unique_ptr<Store>> open(const Layout& layout, const std::filesystem::path& seedFile, Logger log);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const Layout& layout() const { return layout_; }

  template <class F>
  auto read(F&& f) const {
    std::lock_guard lock(mu_);
    return f(static_cast<const State&>(state_));
  }

  // Runs `f` on the state and saves it afterwards.
  template <class F>
  auto mutate(F&& f) {
    std::lock_guard lock(mu_);
    if constexpr (std::is_void_v<std::invoke_result_t<F, State&>>) {
      f(state_);
      saveLocked();
    } else {
      auto result = f(state_);
      saveLocked();
      return result;
    }
  }

 private:
  Store(Layout layout, State state, int lockFd, Logger log);
  void saveLocked();

  Layout layout_;
  mutable std::mutex mu_;
  State state_;
  int lockFd_;
  Logger log_;
};

}  // namespace tovrel::devserver
