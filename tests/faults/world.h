#pragma once

// The ground every fault case stands on: the built program run against the
// local service in a world of its own, and the checks that nothing the user
// owns was lost or left behind afterwards.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devserver/faults.h"
#include "devserver/server.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {

using namespace std::chrono_literals;

// The shop site's requests a push makes, as fault rules match them.
inline const std::string kCatalog = "/cli/catalog";
inline const std::string kSiteInfo = "/cli/sites/site-shop/info";
inline const std::string kDeploy = "/cli/sites/site-shop/deploy";
inline const std::string kStatus = "/cli/sites/site-shop/deployments/[^/]+/status";

// The size of the project's incompressible file, which makes the archive a
// little over this size, so a cut of the upload can be placed by percentage.
inline constexpr std::int64_t kPayloadBytes = 1 << 20;

// Everything below a directory, path by path: the kind of entry, its
// permission bits and its content (a link's target).
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::filesystem::path& root, const std::set<std::string>& skippedFolders = {});

using devserver::answer;

// A fresh local service with the default test world, a home signed in to it,
// a project that is a git work tree on main (committed, linked to the shop
// site) and a private temporary directory (TMPDIR) for one case.
class FaultWorld {
 public:
  FaultWorld();

  ServiceFixture service;
  ScratchDir tmp;

  TestService& server() { return service.server(); }
  const std::filesystem::path& home() const { return service.home(); }
  const std::filesystem::path& project() const { return service.project(); }

  void fault(const devserver::FaultRule& rule);
  // Runs git in the project.
  void git(const std::vector<std::string>& args);

  // The built program with `words`, and the options of a run in the project.
  std::vector<std::string> argv(const std::vector<std::string>& words) const;
  RunOptions options(const std::string& input = "") const;
  // Runs the built program to its end; one still running after `timeout` is
  // killed (exit code -1), so a hang fails the case instead of the suite.
  RunResult run(const std::vector<std::string>& words, const std::string& input = "",
                std::chrono::milliseconds timeout = 90s);
  // Starts the built program in the background.
  std::unique_ptr<RunningProgram> start(const std::vector<std::string>& words, const std::string& input = "");

  // Puts a stand-in for git first on the program's search path: it runs the
  // real git and, once git has listed the project's files for packing, waits
  // until continueAfterListing() (or until the program that started it ends),
  // which holds a push in its packing step for as long as a test needs.
  void holdAfterListing();
  // True once the project's files were listed (and the stand-in is waiting).
  bool listed() const;
  void continueAfterListing() const;

  // What the temporary directory holds, by name.
  std::vector<std::string> temporaryFiles() const;

  // Records home and project as they are now (the project without its .git
  // folder, which git itself may touch).
  void remember();
  // Fails the case when the temporary directory holds anything, when home or
  // project differ from what remember() saw (apart from the paths in
  // `mayChange`, relative to either), or when git left a lock behind.
  void expectNothingLostOrLeftBehind(const std::set<std::string>& mayChange = {}) const;

 private:
  ScratchDir bin_;  // the stand-in for git and its marks
  bool holding_ = false;
  Tree home_;
  Tree project_;
};

}  // namespace tovrel::testing
