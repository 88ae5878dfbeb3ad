#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace tovrel::testing {

// The certificate and key files of an HTTPS loopback server.
struct TLSFiles {
  std::string certPath;
  std::string keyPath;
};

// An HTTP server on 127.0.0.1 with a port the system picks, serving on a
// background thread. Register routes on server() first, then start(); the
// destructor stops the server and waits for its thread.
//
//   LoopbackServer srv;
//   srv.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   srv.start();
//   client.BaseURL = srv.baseURL();
class LoopbackServer {
 public:
  LoopbackServer();
  // An HTTPS server with the given certificate and key.
  explicit LoopbackServer(const TLSFiles& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds and starts serving; returns once connections are being accepted.
  // Aborts the test program when no port can be bound.
  void start();
  // Stops serving and waits for the thread; further requests are refused.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string baseURL() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// A self-signed certificate for 127.0.0.1 (and "localhost") with its key,
// written as PEM files into `dir`.
TLSFiles makeSelfSignedCertificate(const std::string& dir);

}  // namespace tovrel::testing
