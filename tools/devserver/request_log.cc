/*
 * Keeps the latest requests under a mutex, dropping the oldest beyond the limit; readers get a
 * copy, which later requests do not change.
 */
#include "devserver/request_log.h"

namespace tovrel::devserver {

void RequestLog::record(LoggedRequest request) {
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(request));
  if (entries_.size() > kMaxEntries) entries_.pop_front();
}

std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace tovrel::devserver
