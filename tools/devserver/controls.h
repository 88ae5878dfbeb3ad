#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "devserver/records.h"

namespace tovrel::devserver {

// Misbehaviour that tests ask of the service's own logic (as opposed to the
// HTTP answers that FaultRules replace). Held in memory only: a restart
// forgets it.
class Controls {
 public:
  void failNextDeployment(const std::string& siteId, std::string message);
  // The failure planned for the site's next deployment, taken (it applies once).
  std::optional<std::string> takeFailure(const std::string& siteId);

  void setActiveOverride(const std::string& siteId, std::optional<ActiveDeploymentOverride> active);
  std::optional<ActiveDeploymentOverride> activeOverride(const std::string& siteId) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, ActiveDeploymentOverride> active_;
};

}  // namespace tovrel::devserver
