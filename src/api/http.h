#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

// The one HTTP transport of the program (libcurl stays inside http.cc).
// TLS verification is on, with the system's certificates plus those named by
// SSL_CERT_FILE / SSL_CERT_DIR; proxies come from the environment
// (HTTPS_PROXY, HTTP_PROXY, NO_PROXY); redirects are followed.
namespace tovrel::api {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Headers in order; a later header of the same name replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  // A body held in memory (sent with its length), or none.
  std::optional<std::string> body;
  // A streamed body of unannounced length (sent chunked). Called with a buffer
  // and its capacity; returns the number of bytes placed (0 at the end of the
  // body). It is called on the calling thread while the exchange runs.
  std::function<std::size_t(char* buffer, std::size_t capacity)> bodySource;
  // Limit for the whole exchange (connecting, sending, reading the answer).
  std::chrono::milliseconds timeout{std::chrono::seconds(20000)};
  // The caller's own deadline; the exchange stops when either ends first.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Receives the answer body as it arrives instead of collecting it in
  // HttpResponse::body. Returning false aborts the exchange (a transport
  // failure).
  std::function<bool(const char* data, std::size_t size)> bodySink;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty when a bodySink was given
};

// Performs one exchange. A transport failure (no connection, TLS failure,
// time limit, aborted by a callback) is an error whose text is the
// transport's own description; any HTTP status is a response.
core::Result<HttpResponse> perform(const HttpRequest& request);

}  // namespace tovrel::api
