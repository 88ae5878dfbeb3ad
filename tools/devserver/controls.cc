/*
 * Holds two maps keyed by site id behind one mutex, so that threads setting test behaviour and
 * deployment workers can use them together. A planned failure is used up by the call that reads
 * it, while an override stays until it is replaced or cleared.
 */
#include "devserver/controls.h"

namespace tovrel::devserver {

void Controls::failNextDeployment(const std::string& siteId, std::string message) {
  std::lock_guard lock(mu_);
  // A second plan for the same site replaces the first; plans do not queue up.
  failures_[siteId] = std::move(message);
}

std::optional<std::string> Controls::takeFailure(const std::string& siteId) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(siteId);
  if (it == failures_.end()) return std::nullopt;
  // The text must be moved out first, because erasing the entry destroys it.
  auto message = std::move(it->second);
  failures_.erase(it);
  return message;
}

void Controls::setActiveOverride(const std::string& siteId, std::optional<ActiveDeploymentOverride> active) {
  std::lock_guard lock(mu_);
  if (active) {
    active_[siteId] = std::move(*active);
  } else {
    active_.erase(siteId);
  }
}

std::optional<ActiveDeploymentOverride> Controls::activeOverride(const std::string& siteId) const {
  std::lock_guard lock(mu_);
  auto it = active_.find(siteId);
  if (it == active_.end()) return std::nullopt;
  // Returned as a copy, so the caller keeps nothing that a later change could touch once the lock
  // is released.
  return it->second;
}

}  // namespace tovrel::devserver
