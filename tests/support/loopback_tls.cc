/*
 * Builds a short-lived P-256 certificate that signs itself and writes it and its key as PEM files
 * for a server to load. The steps run from key through certificate fields and extensions to
 * signature, and failures caught by check() abort the test program.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "support/loopback_server.h"

// The certificates of the HTTPS loopback servers, made with OpenSSL (Linux
// builds only).
namespace tovrel::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "self-signed certificate: %s failed\n", what);
    std::abort();
  }
}

// Subject and issuer in the context are both `cert`, as it is self-signed. X509_add_ext stores a
// copy, so the extension is freed here.
void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TLSFiles makeSelfSignedCertificate(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates clocks that differ slightly.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tovrel test"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Signing comes last because the signature covers all the fields set above.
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
