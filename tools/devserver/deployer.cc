/*
 * Carries out queued deployments on one thread per site. wake() starts a worker unless one is
 * running; the worker takes the site's oldest queued deployment from the store, runs it and looks
 * again until none is left. Progress lives in the store, where each line of output is added by a
 * separate change, while `mu_` guards the workers and the stop flag. Between steps the worker
 * sleeps in pause(), which is also where it notices a stop.
 */
#include "devserver/deployer.h"

#include <vector>

#include "devserver/site_files.h"
#include "devserver/timestamps.h"
#include "devserver/zip_archive.h"

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInterrupted = "Interrupted: the server stopped during this deployment.";

std::string orNotGiven(const std::string& value) { return value.empty() ? "(not given)" : value; }

}  // namespace

Deployer::Deployer(Store& store, Controls& controls, std::chrono::milliseconds step, ZipLimits limits, Logger log)
    : store_(store), controls_(controls), step_(step), limits_(limits), log_(std::move(log)) {}

// The threads use the members, and destroying a std::thread that is still joinable ends the
// program, so they are joined first.
Deployer::~Deployer() { stop(); }

// Call before new work arrives: whatever is "deploying" at this moment is taken to be a leftover
// of an earlier run.
void Deployer::resume() {
  std::vector<std::string> waiting;
  std::vector<std::string> interrupted;
  store_.mutate([&](State& state) {
    for (auto& d : state.deployments) {
      if (d.status == kDeploying) {
        d.status = kFailed;
        d.output += std::string(kInterrupted) + "\nDeployment failed.\n";
        d.finishedAt = nowTimestamp();
        interrupted.push_back(d.id);
      } else if (d.status == kQueued) {
        waiting.push_back(d.siteId);
      }
    }
  });
  std::error_code ec;
  // These deployments are failed and will not run again, so their archives go, as they do at the
  // end of a normal run.
  for (const auto& id : interrupted) fs::remove(store_.layout().uploadArchive(id), ec);
  // Done after the store change is over, because work() reads the store while holding `mu_` and
  // wake() takes `mu_`. A site with several queued deployments is listed several times, which is
  // harmless: wake() keeps to one worker per site.
  for (const auto& siteId : waiting) wake(siteId);
}

void Deployer::wake(const std::string& siteId) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  auto& worker = workers_[siteId];
  if (worker && !worker->done) return;  // it looks for more work before it ends
  // `done` is set under `mu_` just before the thread returns, so this join is short and cannot
  // wait for a lock held here.
  if (worker) worker->thread.join();
  worker = std::make_unique<Worker>();
  // The id is captured by value, since the caller's string may be gone while the thread still
  // runs.
  worker->thread = std::thread([this, siteId] { work(siteId); });
}

void Deployer::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so that a worker about to sleep in pause() either sees the flag or gets
    // the notification.
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined without the lock, because workers need `mu_` to finish. The map cannot change
  // meanwhile: wake() returns early once stopping_ is set.
  for (auto& [site, worker] : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  workers_.clear();
}

bool Deployer::pause() {
  std::unique_lock lock(mu_);
  // wait_for returns the flag's value, false when the step simply ran out. The predicate also
  // absorbs spurious wake-ups, and a step of zero does not sleep.
  return !cv_.wait_for(lock, step_, [this] { return stopping_; });
}

void Deployer::work(const std::string& siteId) {
  for (;;) {
    std::string next;
    {
      // Looking for work and declaring the worker done happen under the same
      // lock as wake(), so a deployment queued meanwhile is never left behind.
      std::lock_guard lock(mu_);
      if (!stopping_) {
        next = store_.read([&](const State& state) {
          // New deployments are appended to the list, so the first match is the oldest.
          for (const auto& d : state.deployments) {
            if (d.siteId == siteId && d.status == kQueued) return d.id;
          }
          return std::string();
        });
      }
      if (next.empty()) {
        workers_[siteId]->done = true;
        return;
      }
    }
    // Runs without the lock, so other sites are not held up. If a stop leaves the deployment
    // queued, the next round sees stopping_ and ends instead of trying it again.
    run(siteId, next);
  }
}

// Takes one deployment from "queued" to its end. Each return after a failed pause() past the first
// leaves the status "deploying", which resume() turns into a failure at the next start.
void Deployer::run(const std::string& siteId, const std::string& deploymentId) {
  const Layout& layout = store_.layout();
  auto say = [&](const std::string& line) {
    store_.mutate([&](State& state) {
      if (auto* d = state.deploymentById(deploymentId)) d->output += line + "\n";
    });
  };
  // The last line, status and finish time change together, so a reader never sees a final status
  // without its closing line. The archive and the staging directory are removed whether the
  // deployment succeeded or not.
  auto end = [&](std::string_view status, const std::string& line) {
    store_.mutate([&](State& state) {
      if (auto* d = state.deploymentById(deploymentId)) {
        d->output += line + "\n";
        d->status = status;
        d->finishedAt = nowTimestamp();
      }
    });
    std::error_code ec;
    fs::remove(layout.uploadArchive(deploymentId), ec);
    fs::remove_all(layout.stagingDir() / deploymentId, ec);
    if (log_) log_("deployment " + deploymentId + " of site " + siteId + " " + std::string(status));
  };

  if (!pause()) return;  // stays queued; a restarted server picks it up
  // Works on a copy from here on, as a pointer into the state must not be kept after the change is
  // over.
  Deployment dep = store_.mutate([&](State& state) {
    auto* d = state.deploymentById(deploymentId);
    d->status = kDeploying;
    d->startedAt = nowTimestamp();
    d->output += "Received project.zip (" + std::to_string(d->archiveBytes) + " bytes).\n";
    return *d;
  });
  if (!pause()) return;
  say("Branch: " + orNotGiven(dep.branch));
  if (!pause()) return;
  say("Commit: " + orNotGiven(dep.commitHash));
  if (!pause()) return;

  // Taken only when this point is reached, so a failure planned while the deployment was still
  // waiting applies to it. The upload is then neither unpacked nor applied.
  if (auto failure = controls_.takeFailure(siteId)) {
    say(*failure);
    if (!pause()) return;
    end(kFailed, "Deployment failed.");
    return;
  }

  fs::path work = layout.stagingDir() / deploymentId;
  fs::path unpacked = work / "upload";
  std::error_code ec;
  // Clears leftovers so that the archive unpacks into an empty directory. create_directories()
  // sets `ec` afresh, so the check below concerns only the creation.
  fs::remove_all(work, ec);
  fs::create_directories(unpacked, ec);
  auto files = ec ? Result<int>(fail("Could not prepare the upload: " + ec.message() + "."))
                  : unpackZip(layout.uploadArchive(deploymentId), unpacked, limits_);
  if (!files) {
    say(files.error());
    if (!pause()) return;
    end(kFailed, "Deployment failed.");
    return;
  }
  say("Unpacked " + std::to_string(*files) + (*files == 1 ? " file." : " files."));
  if (!pause()) return;

  // Read now rather than when the deployment was queued, so a change of the merge setting in
  // between counts, and a site deleted meanwhile is noticed.
  auto [gitMerge, siteExists] = store_.read([&](const State& state) {
    const Site* site = state.siteById(siteId);
    return std::pair{site && site->gitMerge, site != nullptr};
  });
  if (!siteExists) {
    end(kFailed, "The site no longer exists.\nDeployment failed.");
    return;
  }
  bool liveExists = fs::is_directory(layout.siteDir(siteId), ec);
  // A first deploy also runs as a replace; only the line written to the output differs. A missing
  // live directory is treated the same way, even when git merge is on.
  ApplyMode mode = ApplyMode::replace;
  if (dep.firstDeploy || !liveExists) {
    say("Mode: first deploy (the upload becomes the site's files).");
  } else if (gitMerge) {
    mode = ApplyMode::merge;
    say("Mode: git merge (the upload is merged into the site's files).");
  } else {
    say("Mode: full replace (git merge is off).");
  }
  auto counts = applyTree(layout.siteDir(siteId), unpacked, work, mode);
  if (!pause()) return;
  if (!counts) {
    say("Could not apply the upload: " + counts.error() + ".");
    if (!pause()) return;
    end(kFailed, "Deployment failed.");
    return;
  }
  say("Changes: " + std::to_string(counts->added) + " added, " + std::to_string(counts->updated) + " updated, " +
      std::to_string(counts->removed) + " removed, " + std::to_string(counts->unchanged) + " unchanged.");
  if (!pause()) return;
  end(kFinished, "Deployment finished.");
}

}  // namespace tovrel::devserver
