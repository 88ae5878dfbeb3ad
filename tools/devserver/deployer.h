#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devserver/controls.h"
#include "devserver/store.h"
#include "devserver/zip_archive.h"

namespace tovrel::devserver {

// Runs queued deployments: one at a time per site, in the order they were
// queued, each on a worker thread of its site. A deployment waits one step
// in "queued", then goes "deploying" and writes its output line by line, one
// line per step, until it is "finished" or "failed".
class Deployer {
 public:
  Deployer(Store& store, Controls& controls, std::chrono::milliseconds step, ZipLimits limits, Logger log);
  ~Deployer();
  Deployer(const Deployer&) = delete;
  Deployer& operator=(const Deployer&) = delete;

  // At start: marks deployments that a stopped server left "deploying" as
  // failed and starts the sites that still have queued deployments.
  void resume();
  // Makes sure the site's queue is being worked on (after a deployment was queued).
  void wake(const std::string& siteId);
  // Stops the workers at their next step; a deployment under way stays as it is.
  void stop();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void work(const std::string& siteId);
  void run(const std::string& siteId, const std::string& deploymentId);
  bool pause();  // waits one step; false when stopping

  Store& store_;
  Controls& controls_;
  std::chrono::milliseconds step_;
  ZipLimits limits_;
  Logger log_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<Worker>> workers_;
};

}  // namespace tovrel::devserver
