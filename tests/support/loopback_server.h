#pragma once

// Deliberately free of the HTTP library's header: many test files include
// this one, and they compile much faster without it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrel::testing {

// The certificate and key files of an HTTPS loopback server.
struct TLSFiles {
  std::string certPath;
  std::string keyPath;
};

// Orders header names without regard to letter case, as HTTP compares them.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

// A request as it reached a loopback server, its body read whole (transfer
// coding removed).
struct LoopbackRequest {
  std::string method;
  std::string path;    // decoded by the server
  std::string target;  // as sent on the request line
  HttpHeaders headers;
  std::string body;
};

// Produces a streamed body piece by piece, given how many bytes were sent so
// far; an empty piece ends the body. A piece must stay valid until the next
// call. Runs after the handler returned, so it may capture only what outlives
// the request.
using ChunkSource = std::function<std::string_view(std::size_t sent)>;

// The answer a handler fills in: 200 with no body unless it says otherwise.
struct LoopbackResponse {
  int status = 200;
  std::optional<std::pair<std::string, std::string>> content;  // body, content type
  std::string chunkedContentType;
  ChunkSource chunks;  // when set, the body is sent chunked instead
  std::vector<std::pair<std::string, std::string>> headers;

  void setContent(std::string body, std::string contentType) {
    content.emplace(std::move(body), std::move(contentType));
  }
  // A body of unannounced length (chunked transfer coding), as long as
  // `source` gives pieces; the server stops when the client hangs up.
  void setChunkedContent(std::string contentType, ChunkSource source) {
    chunkedContentType = std::move(contentType);
    chunks = std::move(source);
  }
  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

using LoopbackHandler = std::function<void(const LoopbackRequest&, LoopbackResponse&)>;

// An HTTP server on 127.0.0.1 with a port the system picks, serving on
// background threads. Every request (GET, HEAD, POST, PUT, PATCH, DELETE, any
// path) goes to the handler, which may run on several threads at once. The
// destructor stops the server and waits for its threads.
//
//   LoopbackServer srv([](const LoopbackRequest& req, LoopbackResponse& res) { ... });
//   srv.start();
//   client.BaseURL = srv.baseURL();
class LoopbackServer {
 public:
  explicit LoopbackServer(LoopbackHandler handler);
  // An HTTPS server with the given certificate and key.
  LoopbackServer(LoopbackHandler handler, const TLSFiles& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts serving; returns once connections are being accepted.
  // Aborts the test program when no port can be bound.
  void start();
  // Stops serving and waits for the thread; further requests are refused.
  void stop();

  int port() const;
  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string baseURL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A self-signed certificate for 127.0.0.1 (and "localhost") with its key,
// written as PEM files into `dir`.
TLSFiles makeSelfSignedCertificate(const std::string& dir);

}  // namespace tovrel::testing
