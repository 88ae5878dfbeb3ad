#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Which certificates an HTTPS exchange trusts. The TLS library's own
// defaults are the ones of the system it was built on; a program linked
// statically runs on other systems too, so the system's trust store is
// looked for where each distribution keeps it.
namespace tovrel::api {

// Certificate bundles, in the order they are tried.
inline constexpr std::array<std::string_view, 5> kSystemBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                            // openSUSE
    "/etc/ssl/cert.pem",                                 // Alpine
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"  // RHEL and CentOS, the extracted trust
};

// Directories of certificates by hashed name (OpenSSL's c_rehash layout).
inline constexpr std::array<std::string_view, 2> kSystemCertificateDirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// What decides the trust anchors of one exchange.
struct TrustSettings {
  std::string certFile;     // SSL_CERT_FILE: a bundle trusted besides the system's (empty: none)
  std::string certDir;      // SSL_CERT_DIR: directories searched first, ":"-separated (empty: none)
  std::string builtInFile;  // the TLS library's compiled-in bundle (empty: none)
  std::string builtInDir;   // the TLS library's compiled-in directory (empty: none)
};

struct TrustAnchors {
  // Bundles to trust together: SSL_CERT_FILE's when it names a readable
  // file, then the system's (the built-in one when it exists, else the
  // first of kSystemBundleFiles that does). Empty when none is found.
  std::vector<std::string> files;
  // Directories to search in order: SSL_CERT_DIR's, then the system's (the
  // built-in one when it exists, else the first of kSystemCertificateDirs).
  std::vector<std::string> directories;
};

// The trust anchors for `settings`. The system's places are looked up under
// `root` (empty: the real root); the variables' paths are taken as given.
TrustAnchors findTrustAnchors(const TrustSettings& settings, std::string_view root = {});

// The settings of this process: SSL_CERT_FILE and SSL_CERT_DIR from the
// environment, and the TLS library's defaults (either may be null).
TrustSettings processTrustSettings(const char* builtInFile, const char* builtInDir);

}  // namespace tovrel::api
