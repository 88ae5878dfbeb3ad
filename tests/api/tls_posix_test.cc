// The exchanges over TLS: which certificates are trusted (OpenSSL's
// SSL_CERT_FILE and SSL_CERT_DIR, and its error texts) and a redirect from
// https down to http. They need a TLS loopback server, whose certificate the
// tests make with OpenSSL, so they are built on POSIX systems alone: on
// Windows the transport is Schannel, which reads neither variable.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "api/client.h"
#include "api/http.h"
#include "env_var.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

namespace tovrel {
namespace {

using testing::EnvVar;
using testing::LoopbackServer;
using testing::ScratchDir;

// Each test here runs a real HTTPS exchange with a loopback server that presents a newly made
// self-signed certificate, and varies what SSL_CERT_FILE and SSL_CERT_DIR say before the request
// goes out. The fixture makes the certificate and starts the server, and its tests fetch one known
// page through api::perform. The redirect test builds its own server, since its answer has to name
// the server's port. Expected failures are compared as text through errorText, which also turns an
// unexpected success into a readable mismatch.
template <class R>
std::string errorText(const R& result) {
  return result ? "(no error)" : result.error().text();
}

// Overload resolution prefers this to the template for an HTTP result, so an unexpected success
// also shows its status, as in "(no error, status 200)".
std::string errorText(const core::Result<api::HttpResponse>& r) {
  return r ? "(no error, status " + std::to_string(r->status) + ")" : r.error().text();
}

class TLS : public ::testing::Test {
 protected:
  // The certificate files must exist before the server is constructed from them.
  void SetUp() override {
    files_ = testing::makeSelfSignedCertificate(dir_.path().string());
    server_.emplace(
        [](const testing::LoopbackRequest& req, testing::LoopbackResponse& res) {
          if (req.path == "/ping") {
            res.setContent("pong", "text/plain");
          } else {
            res.status = 404;
          }
        },
        files_);
    server_->start();
  }

  core::Result<api::HttpResponse> ping() {
    api::HttpRequest request;
    request.url = server_->baseURL() + "/ping";
    return api::perform(request);
  }

  ScratchDir dir_;
  testing::TLSFiles files_;
  // Empty until SetUp has the certificate files. Declared after dir_, so the server is destroyed
  // before the directory holding them.
  std::optional<LoopbackServer> server_;
};

TEST_F(TLS, UnknownCertificateIsRefused) {
  EnvVar file("SSL_CERT_FILE", std::nullopt);
  EnvVar dir("SSL_CERT_DIR", std::nullopt);
  EXPECT_EQ(errorText(ping()), "SSL certificate problem: self-signed certificate");
}

TEST_F(TLS, CertificateFileFromEnvironmentIsTrusted) {
  EnvVar file("SSL_CERT_FILE", files_.certPath);
  EnvVar dir("SSL_CERT_DIR", std::nullopt);
  auto response = ping();
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "pong");
}

TEST_F(TLS, CertificateDirectoryFromEnvironmentIsTrusted) {
  // OpenSSL finds certificates in a directory by the hash of their subject.
  FILE* in = std::fopen(files_.certPath.c_str(), "r");
  ASSERT_NE(in, nullptr);
  X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(cert, nullptr);
  char name[32];
  // The name is the hash as eight zero-padded hex digits and ".0", the first certificate with that
  // hash: 0x1a2b3c gives "001a2b3c.0".
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  std::filesystem::create_directory(dir_ / "certs");
  std::filesystem::copy_file(files_.certPath, dir_ / "certs" / name);

  EnvVar file("SSL_CERT_FILE", std::nullopt);
  EnvVar dir("SSL_CERT_DIR", (dir_ / "certs").string());
  auto response = ping();
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, "pong");
}

// Nothing creates missing.pem, so the outcome must equal that with neither variable set: the
// certificate is refused, with no error about the file.
TEST_F(TLS, UnreadableCertificateFileLeavesTheDefaults) {
  EnvVar file("SSL_CERT_FILE", (dir_ / "missing.pem").string());
  EnvVar dir("SSL_CERT_DIR", std::nullopt);
  EXPECT_EQ(errorText(ping()), "SSL certificate problem: self-signed certificate");
}

TEST(Redirects, FromHttpsToHttpOnTheSameHostAndPortIsRefused) {
  testing::ScratchDir dir;
  testing::TLSFiles tls = testing::makeSelfSignedCertificate(dir.path().string());
  // The certificate has to be trusted, or the handshake would fail before any redirect arrived.
  EnvVar file("SSL_CERT_FILE", tls.certPath);
  // Captured by reference because the port is known only after start(); it is filled in before
  // Login sends the first request.
  int port = 0;
  testing::LoopbackServer server(
      [&port](const testing::LoopbackRequest&, testing::LoopbackResponse& res) {
        // A 307 asks for the same method and body again, so following it would repeat the login
        // over plain http.
        res.status = 307;
        res.setHeader("Location", "http://127.0.0.1:" + std::to_string(port) + "/cli/auth/login");
      },
      tls);
  server.start();
  port = server.port();
  const api::Client client = api::NewClient(server.baseURL(), "");
  EXPECT_EQ(
      errorText(client.Login("dev@tovrel.test", "secret")),
      "request failed: refusing to follow a redirect to http://127.0.0.1:" + std::to_string(port) + "/cli/auth/login");
}

}  // namespace
}  // namespace tovrel
