// bench_upload: how fast and how lean the deploy upload is.
//
// Generates a zip archive (512 MiB; 64 MiB with --quick) of random and
// compressible entries, then uploads it to the same deploy endpoint with
// DeployWithProgress and with `curl -F project_zip=@FILE`, a few rounds each,
// alternating. Prints both throughputs, their ratio and the client's peak
// memory.
//
// Memory is the peak resident set (VmHWM) of a fresh process that does
// nothing but the upload: this program re-executes itself in a hidden child
// mode for each client upload, and that child reports its own VmHWM as its
// last act, so the figure is the client's (libraries, TLS set-up, buffers)
// and not this harness's. (wait4's ru_maxrss would not do: Linux carries the
// spawning process's peak into the child across exec.) curl cannot report
// its own, so its VmHWM is sampled from /proc every 5 ms while it runs; the
// same sampling runs for the client as a cross-check. Both are timed alike,
// process start to exit; start-up is negligible against the transfer.
//
// The service is tovrel-devserver, started here with a fresh data directory
// and a seed; the bench logs in with the given credentials and uploads to the
// first site of the catalogue (or --site). Between uploads it waits for the
// service to finish the deployment it started, so background unpacking does
// not slow the next upload. With --sink it serves a minimal endpoint of its
// own instead, which reads and discards the form.

#include <fcntl.h>
#include <httplib.h>
#include <minizip/zip.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/json_codec.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovrel::api::Client;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Options {
  std::uint64_t sizeMiB = 512;
  bool sink = false;
  std::string devserver;
  std::string seed = "tools/devserver/demo-seed.json";
  std::string email = "demo@tovrel.test";
  std::string password = "demo-password-2024";
  std::string site;
  std::string curl = "curl";
  int rounds = 2;
  std::string workDir;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_upload: %s\n", message.c_str());
  std::exit(1);
}

std::string selfPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) die("cannot find the program's own path");
  return p.string();
}

const char* kUsage =
    "usage: bench_upload [--quick] [--size-mib N] [--rounds N] [--sink]\n"
    "                    [--devserver PATH] [--seed FILE] [--email E] [--password P] [--site ID]\n"
    "                    [--curl PATH] [--dir DIR]\n"
    "  --quick         64 MiB archive instead of 512 MiB\n"
    "  --size-mib N    archive size in MiB\n"
    "  --rounds N      uploads per client (best one counts; default 2)\n"
    "  --sink          upload to a minimal endpoint of this program instead of tovrel-devserver\n"
    "  --devserver P   the tovrel-devserver program (default: next to this build's bench folder)\n"
    "  --seed FILE     seed for the service (default tools/devserver/demo-seed.json)\n"
    "  --email, --password  the account to log in with (default: the demo account)\n"
    "  --site ID       site to upload to (default: the first site of the catalogue)\n"
    "  --curl PATH     the curl program (default: curl on the search path)\n"
    "  --dir DIR       where to put the archive and the service's data (default: a temporary directory)\n";

Options parseOptions(int argc, char** argv) {
  Options o;
  o.devserver = (fs::path(selfPath()).parent_path().parent_path() / "tovrel-devserver").string();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--quick") {
      o.sizeMiB = 64;
    } else if (arg == "--size-mib") {
      o.sizeMiB = std::stoull(value());
    } else if (arg == "--rounds") {
      o.rounds = std::max(1, std::stoi(value()));
    } else if (arg == "--sink") {
      o.sink = true;
    } else if (arg == "--devserver") {
      o.devserver = value();
    } else if (arg == "--seed") {
      o.seed = value();
    } else if (arg == "--email") {
      o.email = value();
    } else if (arg == "--password") {
      o.password = value();
    } else if (arg == "--site") {
      o.site = value();
    } else if (arg == "--curl") {
      o.curl = value();
    } else if (arg == "--dir") {
      o.workDir = value();
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      std::fputs(kUsage, stderr);
      die("unknown option " + arg);
    }
  }
  return o;
}

// splitmix64: fast, good enough to make data that does not compress.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// A zip of stored entries, alternately random bytes and repetitive text, of
// about `size` bytes. Stored (not deflated) so that making it is quick; the
// upload sends the archive's bytes as they are either way.
void makeArchive(const std::string& path, std::uint64_t size) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) die("cannot create " + path);
  constexpr std::size_t kEntry = 4 * kMiB;
  std::vector<unsigned char> buffer(kEntry);
  Random random{42};
  std::string text;
  while (text.size() < kEntry) {
    text += "<?php echo 'line " + std::to_string(text.size() % 997) + " of a very ordinary template'; ?>\n";
  }
  std::uint64_t written = 0;
  for (int n = 0; written < size; ++n) {
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kEntry, size - written));
    bool randomEntry = n % 2 == 0;
    if (randomEntry) {
      for (std::size_t i = 0; i + 8 <= len; i += 8) {
        std::uint64_t v = random.next();
        std::memcpy(buffer.data() + i, &v, 8);
      }
    } else {
      std::memcpy(buffer.data(), text.data(), len);
    }
    std::string name =
        (randomEntry ? "assets/blob-" : "src/page-") + std::to_string(n) + (randomEntry ? ".bin" : ".php");
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(len)) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      die("cannot write " + path);
    }
    written += len;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) die("cannot finish " + path);
}

struct ChildRun {
  int exitCode = -1;
  double seconds = 0;
  long peakKiB = 0;       // highest VmHWM seen while it ran
  double cpuSeconds = 0;  // user + system time (not inherited, unlike ru_maxrss)
  std::string out;
};

// VmHWM of a process in KiB, or 0 when it cannot be read (e.g. it has ended).
long peakResidentKiB(const std::string& statusPath) {
  std::FILE* f = std::fopen(statusPath.c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// Runs a program, collecting its standard output, its run time and its peak
// resident set size.
ChildRun runChild(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildRun run;
  auto started = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    die("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
  char chunk[4096];
  while (true) {
    run.peakKiB = std::max(run.peakKiB, peakResidentKiB(statusPath));
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 5) <= 0) continue;
    ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    run.out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The hidden child mode: one upload with DeployWithProgress, nothing else.
int childUpload(int argc, char** argv) {
  if (argc != 7) return 2;
  Client client = tovrel::api::NewClient(argv[2], argv[3]);
  client.WorkspaceID = argv[4];
  int lastPct = 0;
  auto result = client.DeployWithProgress(argv[5], argv[6], std::nullopt, [&](int pct) { lastPct = pct; });
  if (!result) {
    std::fprintf(stderr, "upload failed: %s\n", result.error().text().c_str());
    return 1;
  }
  std::printf("%s\n%ld\n", result->DeploymentID.c_str(), peakResidentKiB("/proc/self/status"));
  return lastPct == 100 ? 0 : 3;
}

struct Service {
  std::string baseURL;
  std::string token;
  std::string workspaceID;
  std::string siteID;
  pid_t devserverPid = -1;
  std::unique_ptr<httplib::Server> sink;
  std::thread sinkThread;
  std::atomic<std::uint64_t> sinkBytes{0};

  ~Service() {
    if (devserverPid > 0) {
      ::kill(devserverPid, SIGTERM);
      int status = 0;
      ::waitpid(devserverPid, &status, 0);
    }
    if (sink) {
      sink->stop();
      if (sinkThread.joinable()) sinkThread.join();
    }
  }
};

void startSink(Service& service) {
  service.sink = std::make_unique<httplib::Server>();
  service.sink->Post(R"(/cli/sites/([^/]+)/deploy)", [&service](const httplib::Request& req, httplib::Response& res,
                                                                const httplib::ContentReader& reader) {
    std::uint64_t bytes = 0;
    if (req.is_multipart_form_data()) {
      reader([](const httplib::MultipartFormData&) { return true; },
             [&](const char*, std::size_t n) {
               bytes += n;
               return true;
             });
    } else {
      reader([&](const char*, std::size_t n) {
        bytes += n;
        return true;
      });
    }
    service.sinkBytes = bytes;
    res.set_content(
        R"({"status":200,"message":"Deployment queued.","data":{"deployment_id":"sink","status":"queued"}})",
        "application/json");
  });
  int port = service.sink->bind_to_any_port("127.0.0.1");
  if (port <= 0) die("cannot bind the sink server");
  service.sinkThread = std::thread([&service] { service.sink->listen_after_bind(); });
  while (!service.sink->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  service.baseURL = "http://127.0.0.1:" + std::to_string(port);
  service.token = "sink-token";
  service.siteID = "sink-site";
}

void startDevserver(Service& service, const Options& o, const fs::path& dataDir) {
  if (!fs::exists(o.devserver)) die("no devserver at " + o.devserver + " (use --devserver, or --sink)");
  if (!fs::exists(o.seed)) die("no seed at " + o.seed + " (use --seed)");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // Its request log would drown the results; it is kept beside the data.
  const std::string logPath = (dataDir.parent_path() / "devserver.log").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {o.devserver,      "--listen", "127.0.0.1:0", "--data",
                                   dataDir.string(), "--seed",   o.seed};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawn(&service.devserverPid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) die("cannot start " + o.devserver + ": " + std::strerror(rc));
  std::string line;
  char c;
  while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipeFds[0]);
  if (line.empty()) die("the devserver printed no base URL");
  service.baseURL = line;

  Client client = tovrel::api::NewClient(service.baseURL, "");
  auto login = client.Login(o.email, o.password);
  if (!login) die("login failed: " + login.error().text());
  service.token = login->Token;
  client.Token = service.token;
  auto catalog = client.ListCatalog();
  if (!catalog) die("cannot list the catalogue: " + catalog.error().text());
  for (const auto& ws : catalog->Workspaces) {
    for (const auto& site : ws.Sites) {
      if (!o.site.empty() && site.ID != o.site) continue;
      if (service.siteID.empty()) {
        service.siteID = site.ID;
        service.workspaceID = ws.IsPersonal ? "" : ws.ID;
      }
    }
  }
  if (service.siteID.empty()) die(o.site.empty() ? "the catalogue has no sites" : "no site " + o.site);
}

// Waits until the service has finished (or failed) the deployment an upload
// started, so the next upload does not compete with unpacking.
void settle(const Service& service, const std::string& deploymentID) {
  if (service.devserverPid <= 0 || deploymentID.empty()) return;
  Client client = tovrel::api::NewClient(service.baseURL, service.token);
  client.WorkspaceID = service.workspaceID;
  auto giveUp = Clock::now() + std::chrono::minutes(10);
  while (Clock::now() < giveUp) {
    auto status = client.GetDeploymentStatus(service.siteID, deploymentID);
    if (!status) die("cannot follow deployment " + deploymentID + ": " + status.error().text());
    if (status->Status == "finished" || status->Status == "failed") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  die("deployment " + deploymentID + " did not end");
}

std::string deploymentFromBody(const std::string& body) {
  auto envelope = tovrel::api::parseEnvelope(body);
  if (!envelope) return "";
  tovrel::api::DeployResponse response;
  if (!tovrel::api::jsoncodec::decode(envelope->Data, response)) return "";
  return response.DeploymentID;
}

std::string trimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child-upload") return childUpload(argc, argv);
  Options o = parseOptions(argc, argv);

  fs::path work;
  bool ownWork = o.workDir.empty();
  if (ownWork) {
    std::string pattern = (fs::temp_directory_path() / "tovrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temporary directory");
    work = pattern;
  } else {
    work = o.workDir;
    fs::create_directories(work);
  }
  struct Cleanup {
    fs::path dir;
    bool own;
    ~Cleanup() {
      std::error_code ec;
      if (own) fs::remove_all(dir, ec);
    }
  } cleanup{work, ownWork};

  const std::string archive = (work / "project.zip").string();
  auto t0 = Clock::now();
  makeArchive(archive, o.sizeMiB * kMiB);
  const double archiveMiB = static_cast<double>(fs::file_size(archive)) / kMiB;
  std::printf("archive: %.1f MiB (stored zip, random and text entries), made in %.1f s\n", archiveMiB,
              std::chrono::duration<double>(Clock::now() - t0).count());

  Service service;
  if (o.sink) {
    startSink(service);
    std::printf("service: built-in sink at %s (reads and discards the form)\n", service.baseURL.c_str());
  } else {
    startDevserver(service, o, work / "data");
    std::printf("service: tovrel-devserver at %s, site %s\n", service.baseURL.c_str(), service.siteID.c_str());
  }
  std::fflush(stdout);

  const std::string url = service.baseURL + "/cli/sites/" + tovrel::api::pathSegment(service.siteID) + "/deploy";
  const std::string self = selfPath();
  double bestClient = 0, bestCurl = 0;
  long clientRSS = 0, curlRSS = 0;
  for (int round = 1; round <= o.rounds; ++round) {
    ChildRun ours = runChild(
        {self, "--child-upload", service.baseURL, service.token, service.workspaceID, service.siteID, archive});
    if (ours.exitCode != 0) die("the client upload failed (exit status " + std::to_string(ours.exitCode) + ")");
    std::string deploymentID = ours.out.substr(0, ours.out.find('\n'));
    long selfReported = std::strtol(ours.out.c_str() + std::min(ours.out.size(), deploymentID.size() + 1), nullptr, 10);
    ours.peakKiB = std::max(ours.peakKiB, selfReported);
    settle(service, deploymentID);
    double oursMiBs = archiveMiB / ours.seconds;

    std::vector<std::string> curlArgs = {o.curl, "-sS",
                                         "-o",   (work / "curl-answer.json").string(),
                                         "-w",   "%{http_code}",
                                         "-H",   "Authorization: Bearer " + service.token,
                                         "-H",   "Accept: application/json",
                                         "-H",   "Expect:",
                                         "-F",   "project_zip=@" + archive + ";filename=project.zip"};
    if (!service.workspaceID.empty()) {
      curlArgs.push_back("-H");
      curlArgs.push_back("X-Workspace-Id: " + service.workspaceID);
    }
    curlArgs.push_back(url);
    ChildRun theirs = runChild(curlArgs);
    if (theirs.exitCode != 0 || trimLine(theirs.out) != "200") {
      die("the curl upload failed (exit status " + std::to_string(theirs.exitCode) + ", HTTP " + theirs.out + ")");
    }
    std::string curlAnswer;
    {
      std::FILE* f = std::fopen((work / "curl-answer.json").c_str(), "rb");
      char buf[4096];
      std::size_t n;
      while (f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0) curlAnswer.append(buf, n);
      if (f != nullptr) std::fclose(f);
    }
    settle(service, deploymentFromBody(curlAnswer));
    double curlMiBs = archiveMiB / theirs.seconds;

    std::printf(
        "round %d: DeployWithProgress %.1f MiB/s (%.2f s, CPU %.2f s, peak RSS %.1f MiB); "
        "curl -F %.1f MiB/s (%.2f s, CPU %.2f s, peak RSS %.1f MiB)\n",
        round, oursMiBs, ours.seconds, ours.cpuSeconds, ours.peakKiB / 1024.0, curlMiBs, theirs.seconds,
        theirs.cpuSeconds, theirs.peakKiB / 1024.0);
    std::fflush(stdout);
    bestClient = std::max(bestClient, oursMiBs);
    bestCurl = std::max(bestCurl, curlMiBs);
    clientRSS = std::max(clientRSS, ours.peakKiB);
    curlRSS = std::max(curlRSS, theirs.peakKiB);
  }

  double ratio = bestClient / bestCurl;
  double rssMiB = clientRSS / 1024.0;
  std::printf(
      "\nthroughput (best of %d): DeployWithProgress %.1f MiB/s, curl -F %.1f MiB/s, ratio %.2f (target >= 0.80: %s)\n",
      o.rounds, bestClient, bestCurl, ratio, ratio >= 0.8 ? "met" : "MISSED");
  std::printf("client peak RSS: %.1f MiB (target < 32 MiB: %s); curl's: %.1f MiB\n", rssMiB,
              rssMiB < 32 ? "met" : "MISSED", curlRSS / 1024.0);
  return 0;
}
