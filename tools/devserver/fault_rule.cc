/*
 * Fills a FaultRule for the common case of a canned answer; headers, body size, delay and cut keep
 * their defaults, which ask for nothing.
 */
#include <utility>

#include "devserver/faults.h"

namespace tovrel::devserver {

FaultRule answer(std::string method, std::string path, int status, std::string body, std::string contentType,
                 int times) {
  FaultRule rule;
  rule.method = std::move(method);
  rule.path = std::move(path);
  rule.status = status;
  rule.body = std::move(body);
  rule.contentType = std::move(contentType);
  rule.times = times;
  return rule;
}

}  // namespace tovrel::devserver
