#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::devserver {

// A planned misbehaviour of the service for requests that match a method and
// a path. Only the first rule that matches a request (in the order they were
// added) applies to it, and each application uses up one of its `times`.
struct FaultRule {
  std::string method;  // "GET", "POST", …; empty matches every method
  std::string path;    // ECMAScript regular expression matched against the whole path, without the query
  int times = 1;       // how many matching requests it applies to; 0 means until the rules are cleared
  // Answer with this status, body and content type instead of the real
  // answer (0 keeps the real answer). Status 204 sends no body.
  int status = 0;
  std::string body;
  std::string contentType = "application/json";
  // Headers added to that answer (a redirect's "Location", say).
  std::vector<std::pair<std::string, std::string>> headers;
  // Send that answer's body as exactly this many bytes, `body` repeated to
  // fill them, with the length announced; negative sends `body` as it is.
  std::int64_t bodyBytes = -1;
  // Send `body` over and over, chunked and without end, until the client
  // hangs up (or the server stops).
  bool endlessBody = false;
  // Wait this long before answering (before the real answer or the status above).
  std::chrono::milliseconds delay{0};
  // Close the connection without an answer once this many bytes of the
  // request body were read (for an upload: of the form parts' contents);
  // 0 closes it before reading any. Negative: never.
  std::int64_t cutAfterBytes = -1;
};

// A rule that answers the matching requests with `status`, `body` and
// `contentType` instead of the real answer (`times` as in FaultRule).
FaultRule answer(std::string method, std::string path, int status, std::string body,
                 std::string contentType = "application/json", int times = 0);

}  // namespace tovrel::devserver
