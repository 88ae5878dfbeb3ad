#pragma once

#include <mutex>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "devserver/faults.h"
#include "devserver/result.h"

namespace httplib {
struct Request;
}

// The fault rules in force, apart from faults.h so that users of the
// library's interface do not compile <regex>.
namespace tovrel::devserver {

class FaultRules {
 public:
  // Fails when the path is not a valid regular expression or the rule asks for nothing.
  Status add(const FaultRule& rule);
  void clear();
  // The rule that applies to this request, with one use taken from it.
  std::optional<FaultRule> take(std::string_view method, std::string_view path);

 private:
  struct Entry {
    FaultRule rule;
    std::regex pattern;
    int remaining;  // < 0: unlimited
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

// Ends the TCP connection that carries `req` at once: the client sees the
// connection close (or reset) instead of an answer.
void cutConnection(const httplib::Request& req);

}  // namespace tovrel::devserver
