#include "support/loopback_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tovrel::testing {

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  // `Content-Type` and `content-type` are each not less than the other, so the multimap treats
  // them as one key.
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  LoopbackHandler handler;
  std::thread thread;
  int port = 0;
  bool tls = false;

  // Runs on the server's worker threads, possibly on several at once, and uses no shared state but
  // `handler`.
  void answer(const httplib::Request& req, httplib::Response& res, std::string body) const {
    LoopbackRequest request{req.method, req.path, req.target, {}, std::move(body)};
    for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
    LoopbackResponse response;
    handler(request, response);
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    if (response.content) res.set_content(response.content->first, response.content->second);
    if (response.chunks) {
      // The provider keeps its own copy of the source, because `response` is gone when this
      // function returns and the body is sent only afterwards.
      res.set_chunked_content_provider(response.chunkedContentType,
                                       [next = response.chunks](std::size_t offset, httplib::DataSink& sink) {
                                         std::string_view piece = next(offset);
                                         // done() ends the chunked body, and returning true
                                         // reports that as success. Otherwise the result of
                                         // write() is passed on, so a failed write to the client
                                         // ends the stream.
                                         if (piece.empty()) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(piece.data(), piece.size());
                                       });
    }
  }

  void route() {
    auto withoutBody = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, {}); };
    // With a content reader httplib leaves reading the body to the route, so it is collected here
    // before the handler runs. Returning true asks for the next part.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      std::string body;
      reader([&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
      answer(req, res, std::move(body));
    };
    // httplib answers HEAD through the GET routes, so HEAD needs no route of its own.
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

LoopbackServer::LoopbackServer(LoopbackHandler handler, const TLSFiles& tls) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str());
  // httplib reports an unusable certificate or key only through is_valid(), so it is checked
  // before anything is served.
  if (!impl_->server->is_valid()) {
    std::fprintf(stderr, "loopback server: cannot load certificate %s\n", tls.certPath.c_str());
    std::abort();
  }
  impl_->tls = true;
  impl_->handler = std::move(handler);
  impl_->route();
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  httplib::Server& server = *impl_->server;
  // Short keep-alive waits let stop() return promptly when a client left a
  // connection open.
  server.set_keep_alive_timeout(1);
  // Binding happens before the thread starts, so the port is known, and a failure noticed, on the
  // caller's thread.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    std::fprintf(stderr, "loopback server: cannot bind a port on 127.0.0.1\n");
    std::abort();
  }
  // The thread holds a reference to the server that impl_ owns; the destructor calls stop(), which
  // joins the thread before impl_ is released.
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
  // The thread is not joinable before start() or after an earlier stop(), so the destructor may
  // call this again without harm.
  if (!impl_->thread.joinable()) return;
  impl_->server->stop();
  impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::baseURL() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "self-signed certificate: %s failed\n", what);
    std::abort();
  }
}

void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, since it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so `ext` still has to be freed here; -1 appends it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TLSFiles makeSelfSignedCertificate(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until seven days ahead, so a slightly differing clock does not matter.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tovrel test"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  // Clients that check the host match an IP address against this extension, not against the common
  // name.
  addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers all fields set above, so signing has to come last.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");

  TLSFiles files{dir + "/cert.pem", dir + "/key.pem"};
  FILE* out = std::fopen(files.certPath.c_str(), "w");
  check(out != nullptr && PEM_write_X509(out, cert) == 1, "writing the certificate");
  std::fclose(out);
  out = std::fopen(files.keyPath.c_str(), "w");
  check(out != nullptr && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace tovrel::testing
