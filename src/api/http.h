#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

// The one HTTP transport of the program (libcurl stays inside http.cc).
// TLS verification is on, with the system's certificates plus those named by
// SSL_CERT_FILE / SSL_CERT_DIR; proxies come from the environment
// (HTTPS_PROXY, HTTP_PROXY, NO_PROXY); HTTP/2 is used where a TLS server
// offers it. Redirects are followed, except that a request carrying a body
// or a bearer token follows one only within its own scheme, host and port:
// a password or a token must never be handed on to another origin, nor
// downgraded to plain http.
namespace tovrel::api {

// The time limit of one whole exchange when nothing else is said: long enough
// for a large upload over a slow line, short enough that a hung connection
// ends eventually (5 h 33 min 20 s).
inline constexpr std::chrono::milliseconds kExchangeTimeout{std::chrono::seconds(20000)};

// An exchange in which no byte moves either way for this long has stalled and
// is ended, whatever is left of its overall limit.
inline constexpr std::chrono::seconds kStallTimeout{std::chrono::minutes(5)};

// The most of an answer body that is taken in: far more than any JSON answer
// of the service, little enough that a runaway answer cannot exhaust memory.
inline constexpr std::uint64_t kMaxAnswerBytes = 64ull << 20;

// The text of the error for an answer body longer than the request allows.
inline constexpr std::string_view kResponseTooLarge = "response too large";

// The text of the error for a request that is not safe to repeat (anything
// but a GET or HEAD without a body) whose connection closed before the
// answer came: the service may have acted on it, so it is not sent again.
inline constexpr std::string_view kNotSentAgain = "connection closed before an answer arrived (not sent again)";

// Connections kept open between exchanges, so that the exchanges of one
// command pay for one TCP (and TLS) handshake per host rather than one each.
// Keyed by scheme, host and port; safe to use from several threads (each
// exchange has a connection to itself while it runs). Defined in http.cc.
class ConnectionPool;

// The pool of the running command: every call returns the same pool as long
// as something still holds the one it returned before, and a new one once
// nothing does. So the clients of one command, whatever their scope, share
// their connections, and those close when the last client is gone.
std::shared_ptr<ConnectionPool> commandConnections();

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
  std::chrono::milliseconds timeout{kExchangeTimeout};
  // The caller's own deadline; the exchange stops when either ends first. A
  // deadline already passed fails at once ("deadline exceeded before the
  // request was sent"). A timeout of zero sets no limit of its own.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The exchange fails when no byte is sent or received for this long (whole
  // seconds; zero: never).
  std::chrono::seconds stallTimeout{kStallTimeout};
  // An answer body longer than this fails the exchange with "response too
  // large", whether it is collected or handed to a bodySink.
  std::uint64_t maxBodyBytes = kMaxAnswerBytes;
  // Receives the answer body as it arrives instead of collecting it in
  // HttpResponse::body. Returning false aborts the exchange (a transport
  // failure).
  std::function<bool(const char* data, std::size_t size)> bodySink;
  // When set, the exchange runs on an idle connection of this pool to the
  // URL's scheme, host and port (a new one when there is none) and leaves it
  // there for the next exchange. When not, it opens a connection of its own
  // and closes it at the end. A pooled connection that the server closed is
  // replaced before use; one that turns out closed only once the request is
  // on its way is replaced once for a GET or HEAD without a body, and for
  // any other request the exchange fails with kNotSentAgain.
  std::shared_ptr<ConnectionPool> connections;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty when a bodySink was given
};

// The settings a service client applies to each of its exchanges.
struct HttpClient {
  std::chrono::milliseconds timeout{kExchangeTimeout};
  std::chrono::seconds stallTimeout{kStallTimeout};
  // When set, no exchange runs past it: a command that must end by a time
  // (following a deployment under --timeout) gives every request the time
  // that is left, so a request that hangs cannot hold it longer.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Where the client's exchanges find their connections (none: each opens
  // its own). Copies of a client share it.
  std::shared_ptr<ConnectionPool> connections;

  // Gives `request` these limits (the earlier of the two deadlines) and
  // connections.
  void applyTo(HttpRequest& request) const;
};

// Checks that `url` can be requested: well-formed, with an http or https
// scheme. The error names the URL and what is wrong with it. perform() runs
// the same check, so callers need it only to tell a request that cannot be
// built from one that failed on the way.
core::Status checkRequestURL(std::string_view url);

// Performs one exchange. A transport failure (no connection, TLS failure,
// time limit, aborted by a callback) is an error whose text is the
// transport's own description, except for a stalled exchange ("connection
// stalled: no data sent or received for 5 minutes"), an answer over its
// size limit ("response too large"), a request not sent again
// (kNotSentAgain) and a redirect that a request with a body or an
// "Authorization" header may not follow ("refusing to follow a redirect to
// <the target URL>"); any HTTP status is a response. A header value holding
// a line break or NUL is refused before anything is sent, so a value read
// from a file cannot smuggle in headers of its own.
core::Result<HttpResponse> perform(const HttpRequest& request);

}  // namespace tovrel::api
