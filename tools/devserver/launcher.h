#pragma once

#include <memory>
#include <string>

#include "devserver/result.h"
#include "devserver/server.h"

// Many services in one process, made and ended on request: for test
// programs that cannot start the service themselves (a Windows test program
// under Wine cannot start a Linux program), each of which wants a service
// of its own with its own seed.
//
//   POST   /__launch       {"seed": <seed object>, "step_delay_ms": N, "keep_alive_s": N,
//                          "admin_token": "..."}
//                          -> {"id", "url", "data_dir"}: a new service on 127.0.0.1 with a
//                          fresh data directory under the launcher's, its admin routes on
//                          for that token
//   DELETE /__launch/{id}  stops that service and removes its data directory
//
// Both answer in the service's envelope ({"data", "message", "status"}) and
// need the launcher's own admin token in "X-Admin-Token" when it has one.
// The services still running stop with the launcher.
namespace tovrel::devserver {

class Launcher {
 public:
  // Serves on `base.listen`; the services made inherit `base` except for
  // the data directory (a new one under `base.dataDir` each), the seed and
  // the admin token. `base.adminToken` guards the launcher's routes.
  static Result<std::unique_ptr<Launcher>> start(Options base);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // "http://<host>:<port>".
  std::string baseURL() const;
  void stop();

 private:
  struct Impl;
  explicit Launcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrel::devserver
