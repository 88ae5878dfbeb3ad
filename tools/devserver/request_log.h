#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tovrel::devserver {

// One request as it reached the service, for tests that check what the client sent.
struct LoggedRequest {
  std::string method;
  std::string path;           // without the query
  std::string target;         // as sent on the request line, query included
  std::string authorization;  // the "Authorization" header, empty when absent
  std::string workspaceId;    // the "X-Workspace-Id" header, empty when absent
  bool hasWorkspaceHeader = false;
  std::string contentType;
  std::string accept;
  std::string body;  // the body of requests other than uploads, when it is at most 64 KiB
  // The connection it came on: 1 for the first the server accepted, and so
  // on (see Connections).
  std::int64_t connection = 0;
  // Every other header as received ("Name: value"), for tests that check
  // what a request carries beyond the fields above.
  std::vector<std::string> otherHeaders;
};

class RequestLog {
 public:
  void record(LoggedRequest request);
  std::vector<LoggedRequest> entries() const;
  void clear();

 private:
  static constexpr std::size_t kMaxEntries = 2000;
  mutable std::mutex mu_;
  std::deque<LoggedRequest> entries_;
};

}  // namespace tovrel::devserver
