// Which certificates an exchange trusts, with the system's places laid out
// under a scratch root as each distribution has them.
#include "api/trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "support/scratch.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::writeFile;
using Paths = std::vector<std::string>;

// Each case lays out a small file tree under its own scratch root, passes that root and the
// settings to api::findTrustAnchors, and compares the bundle files and certificate directories it
// returns. Expected paths are written with "~" and expanded at run time, because the root differs
// for each case.
TEST(TrustAnchors, TheVariablesFirstThenTheSystemsStoreWhereverItIs) {
  struct Case {
    std::string name;
    Paths files;  // made under the root ("/" ends a directory)
    api::TrustSettings settings;
    Paths wantFiles;  // "~" stands for the root
    Paths wantDirs;
  };
  // Has no "~/" prefix, so it stays outside the scratch root, and nothing here creates it.
  const std::string extra = "/tmp/nonexistent-tovrel-extra.pem";
  // The settings are listed as SSL_CERT_FILE, SSL_CERT_DIR, then the TLS library's own bundle and
  // directory. Debian's case also creates Fedora's bundle, which must not be returned: the search
  // ends at the first system bundle found. "/one::/two" gives "/one" and "/two", with the empty
  // part dropped, and both are expected though no case creates them.
  const std::vector<Case> cases = {
      {"the TLS library's own bundle and directory when they exist",
       {"/usr/lib/ssl/cert.pem", "/usr/lib/ssl/certs/", "/etc/ssl/certs/ca-certificates.crt"},
       {"", "", "/usr/lib/ssl/cert.pem", "/usr/lib/ssl/certs"},
       {"~/usr/lib/ssl/cert.pem"},
       {"~/usr/lib/ssl/certs"}},
      {"else Debian's",
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"},
       {"", "", "/usr/lib/ssl/cert.pem", "/usr/lib/ssl/certs"},
       {"~/etc/ssl/certs/ca-certificates.crt"},
       {"~/etc/ssl/certs"}},
      {"Fedora's",
       {"/etc/pki/tls/certs/ca-bundle.crt"},
       {},
       {"~/etc/pki/tls/certs/ca-bundle.crt"},
       {"~/etc/pki/tls/certs"}},
      {"openSUSE's", {"/etc/ssl/ca-bundle.pem"}, {}, {"~/etc/ssl/ca-bundle.pem"}, {}},
      {"Alpine's", {"/etc/ssl/cert.pem", "/etc/ssl/certs/"}, {}, {"~/etc/ssl/cert.pem"}, {"~/etc/ssl/certs"}},
      {"RHEL's extracted one",
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {},
       {"~/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {}},
      {"a directory named like a bundle is no bundle", {"/etc/ssl/cert.pem/"}, {}, {}, {}},
      {"nothing", {}, {}, {}, {}},
      {"SSL_CERT_FILE before the system's bundle, SSL_CERT_DIR's directories before its directory",
       {"/etc/ssl/certs/ca-certificates.crt", "/extra.pem"},
       {"~/extra.pem", "/one::/two", "", ""},
       {"~/extra.pem", "~/etc/ssl/certs/ca-certificates.crt"},
       {"/one", "/two", "~/etc/ssl/certs"}},
      {"an SSL_CERT_FILE that cannot be read is skipped",
       {"/etc/ssl/certs/ca-certificates.crt"},
       {extra, "", "", ""},
       {"~/etc/ssl/certs/ca-certificates.crt"},
       {"~/etc/ssl/certs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so files laid out for one cannot satisfy another.
    ScratchDir root;
    auto here = [&](std::string path) {
      // Below the root as the program joins paths ("\\" between on Windows).
      if (path.starts_with("~/")) path = core::joinPath(root.path().string(), path.substr(2));
      return path;
    };
    for (const std::string& file : c.files) {
      if (file.ends_with('/')) {
        // Joined as text because `file` starts with "/": the path operator would take it as
        // absolute and drop the root.
        fs::create_directories(root.path().string() + file);
      } else {
        // The content is no real certificate, yet the cases expect the file to be chosen, so they
        // test places and not parsing.
        writeFile(root.path().string() + file, "certificates\n");
      }
    }
    api::TrustSettings settings = c.settings;
    // Only this setting is expanded. The library's own paths go in as written, and the expected
    // results show them looked up below the root.
    settings.certFile = here(settings.certFile);
    api::TrustAnchors anchors = api::findTrustAnchors(settings, root.path().string());
    Paths wantFiles, wantDirs;
    for (const std::string& f : c.wantFiles) wantFiles.push_back(here(f));
    for (const std::string& d : c.wantDirs) wantDirs.push_back(here(d));
    // Vectors compare element by element, so the order of precedence is checked along with the
    // paths.
    EXPECT_EQ(anchors.files, wantFiles);
    EXPECT_EQ(anchors.directories, wantDirs);
  }
}

}  // namespace
}  // namespace tovrel
