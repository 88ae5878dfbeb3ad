/*
 * Builds the lists of certificate bundles and directories in two steps: one gathers the settings
 * from the environment and the caller, the other probes the file system with them. Paths from the
 * variables come first and add to the system's place rather than replace it.
 */
#include "api/trust_store.h"

#include <cstdlib>

#include "core/file.h"
#include "core/text.h"

namespace tovrel::api {

namespace {

std::string under(std::string_view root, std::string_view path) {
  if (root.empty()) return std::string(path);
  // One leading slash goes, so root "/r" and "/etc/ssl/cert.pem" join as "/r" and
  // "etc/ssl/cert.pem".
  return core::joinPath(root, path.substr(path.starts_with('/') ? 1 : 0));
}

// The built-in place when it is there, else the first of `places` that is.
template <typename Places, typename Probe>
std::string firstPresent(std::string_view root, const std::string& builtIn, const Places& places, Probe present) {
  // An empty built-in path must be skipped: joined to a root, it would probe the root itself.
  if (!builtIn.empty() && present(under(root, builtIn))) return under(root, builtIn);
  for (std::string_view place : places) {
    if (present(under(root, place))) return under(root, place);
  }
  return {};
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TrustAnchors findTrustAnchors(const TrustSettings& settings, std::string_view root) {
  TrustAnchors anchors;
  if (!settings.certFile.empty() && core::isReadableFile(settings.certFile)) anchors.files.push_back(settings.certFile);
  if (std::string bundle = firstPresent(root, settings.builtInFile, kSystemBundleFiles, core::isReadableFile);
      !bundle.empty()) {
    anchors.files.push_back(bundle);
  }
  // These directories are not probed, unlike the bundle above; empty pieces, as in "/a::/b", are
  // dropped.
  for (const std::string& dir : core::split(settings.certDir, ':')) {
    if (!dir.empty()) anchors.directories.push_back(dir);
  }
  if (std::string dir = firstPresent(root, settings.builtInDir, kSystemCertificateDirs, core::isDirectory);
      !dir.empty()) {
    anchors.directories.push_back(dir);
  }
  return anchors;
}

TrustSettings processTrustSettings(const char* builtInFile, const char* builtInDir) {
  return {variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR"), builtInFile != nullptr ? builtInFile : "",
          builtInDir != nullptr ? builtInDir : ""};
}

}  // namespace tovrel::api
