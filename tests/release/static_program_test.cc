// The released programs where nothing else is: each runs as the only file
// of an empty root (chroot), with no C library, dynamic loader, NSS module
// or certificate beside it, and reaches the local service by address, by
// "localhost" and by a name in /etc/hosts; over HTTPS it trusts the
// system's certificates wherever a distribution keeps them. Runs as root
// (chroot), else skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "release_support.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// A root directory holding one released program (as /tovrel, with
// qemu-user beside it for arm64) and whatever a case adds.
class EmptyRoot {
 public:
  EmptyRoot(const std::string& arch, const fs::path& program) : arch_(arch) {
    fs::create_directories(root());
    fs::copy_file(program, root() / "tovrel");
    for (const std::string& runner : runnerFor(arch)) {
      fs::copy_file(runner, root() / fs::path(runner).filename());
      inside_.push_back("/" + fs::path(runner).filename().string());
    }
    inside_.push_back("/tovrel");
  }

  fs::path root() const { return dir_ / "root"; }

  void add(const std::string& path, const std::string& content) const { writeFile(root() / path, content); }

  // A home directory with the service's settings and profile.
  void addHome(const fs::path& home) const {
    fs::create_directories(root() / "home");
    fs::copy(home / ".tovrel", root() / "home/.tovrel", fs::copy_options::recursive);
  }

  // `tovrel args` in the root, with nothing of this process's environment
  // but `env` (and PATH, which names nothing there).
  RunResult run(const std::vector<std::string>& args,
                std::map<std::string, std::optional<std::string>> env = {{"HOME", "/home"}}) const {
    RunOptions options;
    options.clearEnv = true;
    options.env = std::move(env);
    options.env.try_emplace("TOVREL_SKIP_UPDATE", "1");
    options.env.try_emplace("NO_COLOR", "1");
    std::vector<std::string> argv = {"/usr/sbin/chroot", root().string()};
    argv.insert(argv.end(), inside_.begin(), inside_.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, options);
  }

 private:
  std::string arch_;
  ScratchDir dir_;
  std::vector<std::string> inside_;
};

class StaticProgram : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) GTEST_SKIP() << "chroot needs root";
    program = unpackProgram(GetParam(), tmp.path());
  }

  // What this build's own program prints for `args` against the service: a
  // program running in the root must print the same.
  RunResult expected(const std::vector<std::string>& args) { return service.runBinary(args); }

  ScratchDir tmp;
  fs::path program;
  ServiceFixture service;
};

std::vector<std::string> arches() { return releaseArches(); }
std::string archName(const ::testing::TestParamInfo<std::string>& arch) { return arch.param; }

INSTANTIATE_TEST_SUITE_P(Release, StaticProgram, ::testing::ValuesIn(arches()), archName);

TEST_P(StaticProgram, RunsAloneAndReachesTheServiceByAddressLocalhostAndHostsFile) {
  service.signIn();
  const std::string port = std::to_string(service.server().port());
  RunResult want = expected({"sites"});
  ASSERT_EQ(want.exitCode, 0) << want.err;
  ASSERT_NE(want.out.find("shop.acme.test"), std::string::npos) << want.out;

  struct Case {
    std::string name;
    std::string hosts;  // /etc/hosts, or none
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"by address, from the saved setting", "", {"sites"}},
      {"localhost, without /etc/hosts", "", {"--api-url", "http://localhost:" + port, "sites"}},
      {"a name in /etc/hosts",
       "127.0.0.1 localhost\n127.0.0.1 service.tovrel.test\n",
       {"--api-url", "http://service.tovrel.test:" + port, "sites"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyRoot root(GetParam(), program);
    root.addHome(service.home());
    if (!c.hosts.empty()) root.add("etc/hosts", c.hosts);
    RunResult run = root.run(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, want.out);
    EXPECT_EQ(run.err, "");
  }

  EmptyRoot root(GetParam(), program);
  root.addHome(service.home());
  EXPECT_EQ(root.run({"--version"}).out, "tovrel version " + kVersion + "\n");
  RunResult unknown = root.run({"--api-url", "http://nowhere.tovrel.test:" + port, "sites"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "Failed to fetch sites: request failed: Could not resolve host: nowhere.tovrel.test\n");
}

// The C library of a static program would load the system's NSS modules
// (built for another C library) if the program looked up a name, a user or
// a service through it. A decoy module that leaves a mark when loaded shows
// that the program never does, while a static probe that does look things
// up gets it loaded.
TEST_P(StaticProgram, LoadsNoNSSModuleForNamesUsersOrServices) {
  if (GetParam() != "amd64") GTEST_SKIP() << "the decoy module is built for this machine's processor";
  ScratchDir build;
  writeFile(build / "decoy.c", R"c(
static long call3(long n, long a, long b, long c) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return r;
}
__attribute__((constructor)) static void loaded(void) {
  long fd = call3(2 /* open */, (long)"/nss-module-loaded", 0101 /* O_WRONLY | O_CREAT */, 0644);
  if (fd >= 0) call3(3 /* close */, fd, 0, 0);
}
)c");
  writeFile(build / "probe.c", R"c(
#include <netdb.h>
#include <pwd.h>
#include <stddef.h>
int main(void) {
  struct addrinfo* found = NULL;
  getaddrinfo("service.tovrel.test", "443", NULL, &found);
  getpwuid(0);
  return 0;
}
)c");
  RunResult decoy = runProgram({"cc", "-shared", "-fPIC", "-nostdlib", "-O2", "-o", (build / "decoy.so").string(),
                                (build / "decoy.c").string()});
  ASSERT_EQ(decoy.exitCode, 0) << decoy.err;
  RunResult probe =
      runProgram({"cc", "-static", "-O2", "-o", (build / "probe").string(), (build / "probe.c").string()});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;

  service.signIn();
  const std::string port = std::to_string(service.server().port());
  auto decoyRoot = [&] {
    auto root = std::make_unique<EmptyRoot>(GetParam(), program);
    root->addHome(service.home());
    root->add("etc/nsswitch.conf",
              "passwd: decoy\ngroup: decoy\nshadow: decoy\nhosts: decoy files dns\nnetworks: decoy\n"
              "protocols: decoy\nservices: decoy\n");
    root->add("etc/hosts", "127.0.0.1 service.tovrel.test\n");
    for (const char* dir : {"lib", "usr/lib", "lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu", "lib64"}) {
      fs::create_directories(root->root() / dir);
      fs::copy_file(build / "decoy.so", root->root() / dir / "libnss_decoy.so.2");
    }
    return root;
  };

  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"sites"},
      {"--api-url", "http://localhost:" + port, "sites"},
      {"--api-url", "http://service.tovrel.test:" + port, "sites"},
      {"--api-url", "http://nowhere.tovrel.test:" + port, "sites"},
      {"--api-url", "https://service.tovrel.test:" + port, "sites"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back() + " " + args.front());
    auto root = decoyRoot();
    root->run(args);
    root->run(args, {});  // no HOME: the home directory is not looked up either
    EXPECT_FALSE(fs::exists(root->root() / "nss-module-loaded"));
  }

  auto root = decoyRoot();
  fs::copy_file(build / "probe", root->root() / "probe");
  RunResult probed = runProgram({"/usr/sbin/chroot", root->root().string(), "/probe"});
  EXPECT_EQ(probed.exitCode, 0) << probed.err;
  EXPECT_TRUE(fs::exists(root->root() / "nss-module-loaded")) << "the decoy module does not show a lookup";
}

// The service over HTTPS, with a certificate of its own that a root trusts
// when the root's store holds it.
class TrustStores : public StaticProgram {
 protected:
  void SetUp() override {
    StaticProgram::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(tmp / "tls");
    tls = makeSelfSignedCertificate((tmp / "tls").string());
    writeFile(tmp / "seed.json", defaultTestSeed());
    devserver::Options options;
    options.dataDir = tmp / "data";
    options.seedFile = tmp / "seed.json";
    options.tlsCert = tls.certPath;
    options.tlsKey = tls.keyPath;
    auto started = devserver::DevServer::start(options);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto token = server->issueToken(kTestEmail);
    ASSERT_TRUE(token) << token.error();
    writeFile(tmp / "home/.tovrel/tovrel.json", "{\n  \"api_url\": \"" + server->baseURL() + "\"\n}");
    writeFile(tmp / "home/.tovrel/profiles/default.json",
              "{\n  \"token\": \"" + *token + "\",\n  \"email\": \"" + kTestEmail + "\",\n  \"name\": \"x\"\n}");
    hash = core::trim(output({"openssl", "x509", "-hash", "-noout", "-in", tls.certPath}));
  }

  std::string certificate() const { return readFile(tls.certPath); }
  // Authorities that did not sign the service's certificate: this machine's
  // own (ca-certificates, which scripts/install-deps.sh installs).
  std::string otherAuthorities() const { return readFile("/etc/ssl/certs/ca-certificates.crt"); }

  TLSFiles tls;
  std::unique_ptr<devserver::DevServer> server;
  std::string hash;  // the certificate's name in a hashed directory, without ".0"
};

INSTANTIATE_TEST_SUITE_P(Release, TrustStores, ::testing::ValuesIn(arches()), archName);

TEST_P(TrustStores, TheSystemsStoreIsFoundWhereEachDistributionKeepsIt) {
  const std::string right = "the service's";
  const std::string wrong = "others";
  const std::string untrusted =
      "Failed to fetch sites: request failed: SSL certificate problem: self-signed certificate\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // path in the root -> its certificates
    std::map<std::string, std::optional<std::string>> env;
    bool trusted;
  };
  const std::string hashed = hash + ".0";
  const std::vector<Case> cases = {
      {"Debian, Ubuntu", {{"etc/ssl/certs/ca-certificates.crt", right}}, {}, true},
      {"Fedora, RHEL", {{"etc/pki/tls/certs/ca-bundle.crt", right}}, {}, true},
      {"openSUSE", {{"etc/ssl/ca-bundle.pem", right}}, {}, true},
      {"Alpine", {{"etc/ssl/cert.pem", right}}, {}, true},
      {"RHEL's extracted trust", {{"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", right}}, {}, true},
      {"a hashed /etc/ssl/certs alone", {{"etc/ssl/certs/" + hashed, right}}, {}, true},
      {"a hashed /etc/pki/tls/certs alone", {{"etc/pki/tls/certs/" + hashed, right}}, {}, true},
      {"no store", {}, {}, false},
      {"the first bundle found wins",
       {{"etc/ssl/certs/ca-certificates.crt", wrong}, {"etc/pki/tls/certs/ca-bundle.crt", right}},
       {},
       false},
      {"SSL_CERT_FILE besides the system's bundle",
       {{"etc/ssl/certs/ca-certificates.crt", wrong}, {"extra/bundle.pem", right}},
       {{"SSL_CERT_FILE", "/extra/bundle.pem"}},
       true},
      {"SSL_CERT_FILE without a system bundle",
       {{"extra/bundle.pem", right}},
       {{"SSL_CERT_FILE", "/extra/bundle.pem"}},
       true},
      {"SSL_CERT_DIR before the system's directory",
       {{"etc/ssl/certs/ca-certificates.crt", wrong}, {"extra/certs/" + hashed, right}},
       {{"SSL_CERT_DIR", "/extra/certs"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyRoot root(GetParam(), program);
    root.addHome(tmp / "home");
    for (const auto& [path, which] : c.files) root.add(path, which == right ? certificate() : otherAuthorities());
    auto env = c.env;
    env["HOME"] = "/home";
    RunResult run = root.run({"sites"}, env);
    if (c.trusted) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_NE(run.out.find("shop.acme.test"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, untrusted);
    }
  }
}

}  // namespace
}  // namespace tovrel::testing
