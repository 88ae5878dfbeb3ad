/*
 * Keeps the planned faults in the order they were added and hands them out to matching requests.
 * add() checks a rule and compiles its path once; take() finds the first match and uses up one of
 * its times, both under the same mutex. cutConnection() is separate from the list and works on the
 * request's socket.
 */
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "devserver/connections.h"
#include "devserver/fault_rules.h"
#include "devserver/state.h"

namespace tovrel::devserver {

Status FaultRules::add(const FaultRule& rule) {
  // A cut after 0 bytes is a real request, so only a negative value counts as none.
  if (rule.status == 0 && rule.delay.count() <= 0 && rule.cutAfterBytes < 0) {
    return fail("the rule asks for no status, delay or cut");
  }
  if (rule.status != 0 && (rule.status < 100 || rule.status > 599))
    return fail("the status must be between 100 and 599");
  if (rule.status == 0 && (!rule.headers.empty() || rule.bodyBytes >= 0 || rule.endlessBody)) {
    return fail("headers and body sizes belong to an answer: give a status");
  }
  if (rule.bodyBytes >= 0 && rule.endlessBody) return fail("a body cannot have a size and no end");
  if (rule.times < 0) return fail("times must be 0 (unlimited) or more");
  try {
    std::regex pattern(rule.path.empty() ? std::string(".*") : rule.path, std::regex::ECMAScript);
    std::lock_guard lock(mu_);
    // Zero times is stored as -1, which take() does not count down. An invalid pattern throws
    // before this, leaving the list unchanged.
    entries_.push_back({rule, std::move(pattern), rule.times == 0 ? -1 : rule.times});
  } catch (const std::regex_error& e) {
    return fail("the path is not a valid regular expression: " + std::string(e.what()));
  }
  return {};
}

void FaultRules::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::optional<FaultRule> FaultRules::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mu_);
  auto wantedMethod = lowerASCII(method);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!it->rule.method.empty() && lowerASCII(it->rule.method) != wantedMethod) continue;
    // The whole path has to match: "/cli/sites" does not apply to "/cli/sites/1".
    if (!std::regex_match(path.begin(), path.end(), it->pattern)) continue;
    // Copied first, because the erase below destroys the entry. With 2 times, the first use leaves
    // 1 and the second reaches 0 and removes it.
    FaultRule rule = it->rule;
    if (it->remaining > 0 && --it->remaining == 0) entries_.erase(it);
    return rule;
  }
  return std::nullopt;
}

void cutConnection(const httplib::Request& req) {
  int fd = socketOf(req);
  if (fd < 0) return;
  // Reset rather than a polite close, so the client notices even while it is still sending.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tovrel::devserver
