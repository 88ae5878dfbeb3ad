/*
 * Wraps a cpp-httplib server and converts between its request and response types and the plain
 * ones the handler sees. A constructor stores the handler and registers the routes; start() then
 * binds a port, runs the accept loop on its own thread and waits until it is up. stop(), which the
 * destructor also calls, ends that loop and joins the thread. The port is 0 until start() has
 * bound one, so port() and baseURL() are of use only after it.
 */
#include "support/loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tovrel::testing {

// "Host" and "HOST" are equivalent here, as neither sorts before the other, so a lookup finds
// either spelling. The casts matter because std::tolower is undefined for negative char values.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  LoopbackHandler handler;
  std::thread thread;
  int port = 0;
  bool tls = false;

  void answer(const httplib::Request& req, httplib::Response& res, std::string body) const {
    LoopbackRequest request{req.method, req.path, req.target, {}, std::move(body)};
    for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
    LoopbackResponse response;
    handler(request, response);
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    if (response.content) res.set_content(response.content->first, response.content->second);
    if (response.chunks) {
      // The library calls this provider after answer() has returned and `response` is gone, so the
      // closure holds its own copy of the source. The offset counts body bytes already sent: after
      // pieces of 5 and 3 bytes, the source has been called with 0 and 5 and is next called with
      // 8.
      res.set_chunked_content_provider(response.chunkedContentType,
                                       [next = response.chunks](std::size_t offset, httplib::DataSink& sink) {
                                         std::string_view piece = next(offset);
                                         if (piece.empty()) {
                                           sink.done();
                                           return true;
                                         }
                                         // A failed write returns false, which makes the library
                                         // give up the stream instead of asking for more pieces.
                                         return sink.write(piece.data(), piece.size());
                                       });
    }
  }

  // The route lambdas keep `this`, so the Impl must stay at one address while the server runs; the
  // unique_ptr holding it ensures that.
  void route() {
    auto withoutBody = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, {}); };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      std::string body;
      reader([&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
      answer(req, res, std::move(body));
    };
    // The library also sends HEAD requests to the GET handlers.
    server->Get(".*", withoutBody);
    server->Delete(".*", withoutBody);
    server->Post(".*", withBody);
    server->Put(".*", withBody);
    server->Patch(".*", withBody);
  }
};

LoopbackServer::LoopbackServer(LoopbackHandler handler) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->handler = std::move(handler);
  impl_->route();
}

// HTTPS needs the library built with OpenSSL, which the Windows test build
// (plain HTTP against 127.0.0.1) does without.
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
LoopbackServer::LoopbackServer(LoopbackHandler handler, const TLSFiles& tls) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str());
  if (!impl_->server->is_valid()) {
    std::fprintf(stderr, "loopback server: cannot load certificate %s\n", tls.certPath.c_str());
    std::abort();
  }
  impl_->tls = true;
  impl_->handler = std::move(handler);
  impl_->route();
}
#endif

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  httplib::Server& server = *impl_->server;
  // Short keep-alive waits let stop() return promptly when a client left a
  // connection open.
  server.set_keep_alive_timeout(1);
  // A large answer to a slow reader (a loaded machine, a program under
  // Wine) is still sent whole.
  server.set_write_timeout(30, 0);
  // Binding happens before the thread starts, so the port is known to the caller as soon as
  // start() returns.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    std::fprintf(stderr, "loopback server: cannot bind a port on 127.0.0.1\n");
    std::abort();
  }
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only works once the accept loop runs; wait for it (generously, a
  // loaded machine may take a while to schedule the thread).
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      std::fprintf(stderr, "loopback server: did not start\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LoopbackServer::stop() {
  // Not joinable means never started or already stopped, so a repeated call, such as the
  // destructor's after an explicit stop(), does nothing.
  if (!impl_->thread.joinable()) return;
  impl_->server->stop();
  impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::baseURL() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace tovrel::testing
