// How much the push command adds to its two heavy steps. In one run it
// generates a corpus, starts the local service in-process and measures:
//   (a) packaging alone (CreateProjectZipWithProgress),
//   (b) uploading that archive alone (DeployWithProgress),
//   (c) the built program's `tovrel push --yes` in the corpus directory, from
//       its start to the "Upload complete" line on its standard output,
// and the peak resident memory of that push process (wait4's ru_maxrss,
// taken in a small launcher process so that it is the push's own).
// Targets: (c) <= 1.2 x ((a) + (b)), and the push below 64 MiB.
//
//   bench_push [--quick] [--runs N] [--workdir DIR] [--tovrel PATH] [--keep]
//
// Each measure is taken N times (3 by default) and the fastest counts, so a
// busy moment of the machine does not decide the ratio; the memory figure is
// the largest seen.
//
// With --relay-delay-ms MS it measures instead what a push costs far from
// the service: a TCP relay of its own between the program and the local
// service holds every byte for MS milliseconds each way (so a round trip
// takes 2 x MS), and for a small project and for the corpus it reports the
// connections the push opened (counted by the relay), its requests (the
// service's log), the time to "✓ Deployment started" and the whole push,
// which follows a deployment that runs about --deploy-seconds (20), and how
// long the service took for that deployment (the whole push cannot be
// shorter). With
// --before PATH another build of the program (the one before a change) is
// measured the same way in the same run, for comparison. With --tls the
// service speaks HTTPS (a certificate made with the openssl program), so
// each new connection costs its TLS handshake's round trips as well.
//
//   bench_push --relay-delay-ms 50 [--before PATH] [--deploy-seconds S] [--quick] [--runs N] ...
// The full corpus is 20,000 small text files plus two 200 MB files, each
// half compressible text and half random bytes; --quick makes it 2,000
// files and two 20 MB files. The work directory (a fresh temporary one by
// default) holds the corpus, the archive, the service's data and the push's
// home and temporary directory; it is removed at the end unless --keep.
// Run it with nothing else busy on the machine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "archive/zip.h"
#include "devserver/server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_push: %s\n", message.c_str());
  std::exit(2);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// splitmix64: fast, and the same corpus on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// Source-like lines from a small vocabulary; Deflate gets about 3-4x.
void appendText(Random& random, std::string& out, std::size_t bytes) {
  static const char* words[] = {"const",  "return", "site",  "deploy", "config", "handler", "request",
                                "render", "value",  "index", "user",   "path",   "if",      "for",
                                "=",      "(",      ")",     "{",      "}",      ";"};
  std::size_t target = out.size() + bytes;
  while (out.size() < target) {
    std::size_t tokens = 4 + random.below(10);
    out.append(random.below(4) * 2, ' ');
    for (std::size_t t = 0; t < tokens; ++t) {
      out += words[random.below(std::size(words))];
      out += random.below(3) == 0 ? std::to_string(random.below(1000)) : " ";
    }
    out += '\n';
  }
  out.resize(target);
}

void appendRandom(Random& random, std::string& out, std::size_t bytes) {
  std::size_t start = out.size();
  out.resize(start + bytes);
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t v = random.next();
    std::memcpy(out.data() + start + i, &v, std::min<std::size_t>(8, bytes - i));
  }
}

void writeWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) die("cannot write " + path.string());
}

void generateCorpus(const fs::path& dir, std::size_t smallFiles, std::size_t bigBytes) {
  Random random(20240501);
  fs::create_directories(dir);
  std::string content;
  for (std::size_t i = 0; i < smallFiles; ++i) {
    fs::path sub = dir / "src" / ("module" + std::to_string(i / 100)) / ("part" + std::to_string(i / 20 % 5));
    if (i % 20 == 0) fs::create_directories(sub);
    content.clear();
    appendText(random, content, 500 + random.below(4000));
    writeWhole(sub / ("file" + std::to_string(i) + ".js"), content);
  }
  // Half text, half random, in alternating 1 MiB blocks.
  const std::size_t block = 1 << 20;
  for (int b = 0; b < 2; ++b) {
    std::ofstream file(dir / ("assets-" + std::to_string(b) + ".bin"), std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0, k = 0; written < bigBytes; ++k) {
      content.clear();
      std::size_t n = std::min(block, bigBytes - written);
      if (k % 2 == 0)
        appendText(random, content, n);
      else
        appendRandom(random, content, n);
      file.write(content.data(), static_cast<std::streamsize>(n));
      written += n;
    }
    if (!file) die("cannot write the large files");
  }
}

// The pauses of one deployment of the local service (queued, deploying,
// and one per step of its log).
constexpr int kDeploymentSteps = 7;

// A self-signed certificate for 127.0.0.1 in `dir` (cert.pem, key.pem),
// made by the openssl program.
void makeCertificate(const fs::path& dir) {
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
      " -subj /CN=tovrel-bench -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) die("openssl could not make a certificate");
}

// A project of a dozen small files, linked to the bench site.
void makeSmallProject(const fs::path& dir) {
  Random random(7);
  fs::create_directories(dir / "src");
  std::string content;
  for (int i = 0; i < 12; ++i) {
    content.clear();
    appendText(random, content, 2000);
    writeWhole(dir / "src" / ("page" + std::to_string(i) + ".js"), content);
  }
  writeWhole(dir / "index.html", "<h1>Bench</h1>\n");
  writeWhole(dir / ".tovrel.json",
             R"({"default": "bench", "sites": {"bench": {"site_id": "site-bench", "domain": "bench.tovrel.test",)"
             R"( "deploy_branch": "main"}}})");
}

std::string seedJSON() {
  return R"({
  "accounts": [{"id": "acc-bench", "name": "Bench", "email": "bench@tovrel.test", "password": "bench-password",
                "personal_workspace": {"id": "ws-bench", "name": "Bench", "slug": "bench"}}],
  "sites": [{"id": "site-bench", "domain": "bench.tovrel.test", "workspace_id": "ws-bench", "app_type": "static",
             "setup_type": "upload", "deploy_branch": "main", "git_merge": true}]
})";
}

std::string selfDirectory() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

struct PushRun {
  double toUploadComplete = 0;
  double toDeploymentStarted = 0;
  double total = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Starts the program, notes when "Upload complete" and "Deployment started"
// show on its output, then lets it follow the deployment to its end and
// collects its peak memory.
PushRun timePush(const std::string& tovrel, const fs::path& corpus, const fs::path& home, const fs::path& tmp,
                 const std::vector<std::string>& extraEnv = {}) {
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, corpus.c_str());

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    for (const char* drop : {"HOME=", "TMPDIR=", "TOVREL_", "NO_COLOR=", "SSL_CERT_FILE="}) {
      if (entry.starts_with(drop)) entry.clear();
    }
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back("TOVREL_SKIP_UPDATE=1");
  env.push_back("NO_COLOR=1");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {tovrel, "push", "--yes"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  PushRun result;
  pid_t pid = 0;
  auto start = Clock::now();
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  if (rc != 0) die("cannot start " + tovrel + ": " + std::strerror(rc));

  std::string out;
  bool seen = false, started = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (!seen && out.find("✓ Upload complete\n") != std::string::npos) {
      result.toUploadComplete = secondsSince(start);
      seen = true;
    }
    if (!started && out.find("✓ Deployment started") != std::string::npos) {
      result.toDeploymentStarted = secondsSince(start);
      started = true;
    }
  }
  ::close(outPipe[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.total = secondsSince(start);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.maxRssKiB = usage.ru_maxrss;
  if (result.status == 0 && out.find("✓ Deployment completed successfully!") == std::string::npos) {
    die("the push did not follow its deployment to the end; its output:\n" + out);
  }
  if (!seen)
    die("the push never reported \"Upload complete\" (exit status " + std::to_string(result.status) +
        "); its output:\n" + out);
  return result;
}

// Runs the pushes for the main process. ru_maxrss of a child counts the
// memory of the process it was started from until its exec (the spawner's
// pages are the child's for that moment), and this program grows large
// while the service in it takes uploads. So the pushes are started by this
// small process, forked before anything else runs, and their figures come
// back over a pipe.
class Launcher {
 public:
  Launcher(const std::string& tovrel, const fs::path& corpus, const fs::path& home, const fs::path& tmp) {
    int request[2], reply[2];
    if (::pipe(request) != 0 || ::pipe(reply) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      ::close(request[1]);
      ::close(reply[0]);
      char c;
      while (::read(request[0], &c, 1) == 1) {
        PushRun run = timePush(tovrel, corpus, home, tmp);
        if (::write(reply[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(request[0]);
    ::close(reply[1]);
    request_ = request[1];
    reply_ = reply[0];
  }

  ~Launcher() {
    ::close(request_);
    ::close(reply_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  PushRun push() {
    char go = 1;
    if (::write(request_, &go, 1) != 1) die("the launcher is gone");
    PushRun run;
    std::size_t got = 0;
    while (got < sizeof run) {
      ssize_t n = ::read(reply_, reinterpret_cast<char*>(&run) + got, sizeof run - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("the launcher ended without a result");
      got += static_cast<std::size_t>(n);
    }
    return run;
  }

 private:
  pid_t pid_ = -1;
  int request_ = -1;
  int reply_ = -1;
};

// A TCP relay on 127.0.0.1 to `upstreamPort` that holds every byte for a
// fixed delay in each direction before passing it on, as a far-away service
// would: a round trip through it takes twice the delay (opening a
// connection too), while bytes keep flowing at full speed. It counts the
// connections it accepted.
class DelayRelay {
 public:
  DelayRelay(int upstreamPort, std::chrono::milliseconds delay) : upstream_(upstreamPort), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die("the relay cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~DelayRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mu_);
    for (auto& link : links_) link->stop();
    links_.clear();
  }

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  static void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // One direction of one connection: what is read from `from` is written to
  // `to` once its delay has passed; the end of input is passed on the same way.
  class Pipe {
   public:
    // Nothing is passed on before `opens`.
    Pipe(int from, int to, std::chrono::milliseconds delay, Clock::time_point opens)
        : from_(from), to_(to), delay_(delay), opens_(opens) {
      reader_ = std::thread([this] { read(); });
      writer_ = std::thread([this] { write(); });
    }
    ~Pipe() {
      reader_.join();
      writer_.join();
    }

   private:
    struct Piece {
      Clock::time_point due;
      std::string bytes;  // empty: the end of input
    };

    void read() {
      char buf[256 * 1024];
      for (;;) {
        ssize_t n = ::recv(from_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mu_);
        queue_.push_back(
            {std::max(Clock::now(), opens_) + delay_, n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : ""});
        cv_.notify_one();
        if (n <= 0) return;
      }
    }

    void write() {
      for (;;) {
        Piece piece;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          piece = std::move(queue_.front());
          queue_.pop_front();
        }
        std::this_thread::sleep_until(piece.due);
        if (piece.bytes.empty()) {
          ::shutdown(to_, SHUT_WR);
          return;
        }
        for (std::size_t sent = 0; sent < piece.bytes.size();) {
          ssize_t n = ::send(to_, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // The other side is gone: stop reading too, and drop what is left.
            ::shutdown(from_, SHUT_RD);
            drain();
            return;
          }
          sent += static_cast<std::size_t>(n);
        }
      }
    }

    void drain() {
      for (;;) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        bool end = queue_.front().bytes.empty();
        queue_.pop_front();
        if (end) return;
      }
    }

    int from_, to_;
    std::chrono::milliseconds delay_;
    Clock::time_point opens_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Piece> queue_;
    std::thread reader_, writer_;
  };

  class Link {
   public:
    // The system completes the client's connection at once; a far-away
    // service would take a round trip (SYN there, SYN-ACK back) before the
    // client could send anything, so the client's first bytes wait that long.
    Link(int client, int server, std::chrono::milliseconds delay)
        : client_(client),
          server_(server),
          up_(std::make_unique<Pipe>(client, server, delay, Clock::now() + 2 * delay)),
          down_(std::make_unique<Pipe>(server, client, delay, Clock::now())) {}
    void stop() {
      ::shutdown(client_, SHUT_RDWR);
      ::shutdown(server_, SHUT_RDWR);
      up_.reset();
      down_.reset();
      ::close(client_);
      ::close(server_);
    }

   private:
    int client_, server_;
    std::unique_ptr<Pipe> up_, down_;
  };

  void acceptLoop() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno == EINTR) continue;
      if (client < 0) return;
      ++accepted_;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback(upstream_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        die("the relay cannot reach the service");
      }
      noDelay(client);
      noDelay(server);
      std::lock_guard lock(mu_);
      links_.push_back(std::make_unique<Link>(client, server, delay_));
    }
  }

  int upstream_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
};

struct RelayRow {
  std::string project;
  std::string program;
  int connections = 0;
  std::size_t requests = 0;
  PushRun push;
  double deployment = 1e300;  // the service's own time for the deployment
};

// Seconds since the epoch of a time stamp of the service
// ("2024-05-01T10:20:30.123Z"); 0 when it is not one.
double serviceTime(const std::string& stamp) {
  std::tm t{};
  int ms = 0;
  if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &ms) != 7) {
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<double>(::timegm(&t)) + ms / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool keep = false;
  int runs = 3;
  std::string workdir;
  std::string tovrel = selfDirectory() + "/../tovrel";
  int relayDelayMs = 0;
  std::string before;
  int deploySeconds = 20;
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      quick = true;
    else if (a == "--keep")
      keep = true;
    else if (a == "--workdir" && i + 1 < argc)
      workdir = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--tovrel" && i + 1 < argc)
      tovrel = argv[++i];
    else if (a == "--relay-delay-ms" && i + 1 < argc)
      relayDelayMs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--before" && i + 1 < argc)
      before = argv[++i];
    else if (a == "--deploy-seconds" && i + 1 < argc)
      deploySeconds = std::max(0, std::atoi(argv[++i]));
    else if (a == "--tls")
      tls = true;
    else
      die("usage: bench_push [--quick] [--runs N] [--workdir DIR] [--tovrel PATH] [--keep]\n"
          "                  [--relay-delay-ms MS [--before PATH] [--deploy-seconds S] [--tls]]");
  }
  if (::access(tovrel.c_str(), X_OK) != 0) die("no tovrel program at " + tovrel + " (use --tovrel)");
  if (!before.empty() && ::access(before.c_str(), X_OK) != 0) die("no program at " + before + " (--before)");
  // The pushes run in the project's directory.
  tovrel = fs::absolute(tovrel).string();
  if (!before.empty()) before = fs::absolute(before).string();
  if (workdir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tovrel-bench-push-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    workdir = pattern;
  }
  const fs::path work = fs::absolute(workdir);
  const fs::path corpus = work / "corpus";
  const fs::path home = work / "home";
  const fs::path tmp = work / "tmp";
  fs::remove_all(work / "service");
  fs::create_directories(tmp);
  fs::create_directories(home / ".tovrel/profiles");
  Launcher launcher(tovrel, corpus, home, tmp);

  const std::size_t smallFiles = quick ? 2000 : 20000;
  const std::size_t bigBytes = (quick ? 20 : 200) * std::size_t(1000 * 1000);
  if (!fs::exists(corpus / ".tovrel.json")) {
    std::printf("Generating the corpus: %zu small files and two %zu MB files...\n", smallFiles, bigBytes / 1000000);
    std::fflush(stdout);
    fs::remove_all(corpus);
    generateCorpus(corpus, smallFiles, bigBytes);
    writeWhole(corpus / ".tovrel.json",
               R"({"default": "bench", "sites": {"bench": {"site_id": "site-bench", "domain": "bench.tovrel.test",)"
               R"( "deploy_branch": "main"}}})");
  }

  const fs::path small = work / "small";
  if (relayDelayMs > 0 && !fs::exists(small / ".tovrel.json")) makeSmallProject(small);

  writeWhole(work / "seed.json", seedJSON());
  tovrel::devserver::Options options;
  options.dataDir = work / "service";
  options.seedFile = work / "seed.json";
  std::vector<std::string> pushEnv;
  if (tls) {
    makeCertificate(work);
    options.tlsCert = work / "cert.pem";
    options.tlsKey = work / "key.pem";
    pushEnv.push_back("SSL_CERT_FILE=" + (work / "cert.pem").string());
  }
  // A deployment waits this long between its steps.
  options.stepDelay = relayDelayMs > 0 ? std::chrono::milliseconds(deploySeconds * 1000 / kDeploymentSteps)
                                       : std::chrono::milliseconds(1);
  auto started = tovrel::devserver::DevServer::start(options);
  if (!started) die("the local service did not start: " + started.error());
  auto& server = **started;
  auto token = server.issueToken("bench@tovrel.test");
  if (!token) die("no token: " + token.error());
  std::unique_ptr<DelayRelay> relay;
  if (relayDelayMs > 0) relay = std::make_unique<DelayRelay>(server.port(), std::chrono::milliseconds(relayDelayMs));
  const std::string apiURL =
      relay ? (tls ? "https" : "http") + relay->baseURL().substr(relay->baseURL().find(':')) : server.baseURL();
  writeWhole(home / ".tovrel/tovrel.json", "{\n  \"api_url\": \"" + apiURL + "\"\n}");
  writeWhole(home / ".tovrel/profiles/default.json",
             "{\n  \"token\": \"" + *token + "\",\n  \"email\": \"bench@tovrel.test\",\n  \"name\": \"Bench\"\n}");
  auto settle = [&] {
    for (const auto& d : server.deployments("site-bench")) {
      if (d.status == "queued" || d.status == "deploying") server.waitForDeployment(d.id, std::chrono::hours(1));
    }
  };

  if (relay) {
    std::vector<std::pair<std::string, std::string>> programs;
    if (!before.empty()) programs.emplace_back("before", before);
    programs.emplace_back(before.empty() ? "this" : "after", tovrel);
    std::vector<RelayRow> rows;
    for (const auto& [project, dir] : {std::pair<std::string, fs::path>{"small", small}, {"corpus", corpus}}) {
      const std::size_t first = rows.size();
      for (const auto& program : programs) {
        rows.push_back({project, program.first, 0, 0, {}});
        rows.back().push.toDeploymentStarted = rows.back().push.total = 1e300;
      }
      // A deployment runs longer or shorter by what it merges into: one
      // push first that is not counted, so that each measured one merges the
      // project into itself; then the programs take turns.
      settle();
      if (timePush(tovrel, dir, home, tmp, pushEnv).status != 0) die("the first push of the " + project + " failed");
      for (int run = 0; run < runs; ++run) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
          const auto& [label, program] = programs[p];
          RelayRow& row = rows[first + p];
          settle();
          server.clearRequests();
          const int accepted = relay->accepted();
          PushRun one = timePush(program, dir, home, tmp, pushEnv);
          if (one.status != 0) {
            die(label + " push of the " + project + " project ended with status " + std::to_string(one.status));
          }
          row.connections = relay->accepted() - accepted;
          row.requests = server.requests().size();
          row.push.toDeploymentStarted = std::min(row.push.toDeploymentStarted, one.toDeploymentStarted);
          row.push.total = std::min(row.push.total, one.total);
          auto deployed = server.deployments("site-bench");
          const double took =
              deployed.empty() ? 0 : serviceTime(deployed.front().finishedAt) - serviceTime(deployed.front().createdAt);
          row.deployment = std::min(row.deployment, took);
          std::printf(
              "%s, %s, run %d: %d connection(s), %zu requests, started after %.2f s, done after %.2f s "
              "(the deployment took %.2f s)\n",
              project.c_str(), label.c_str(), run + 1, row.connections, row.requests, one.toDeploymentStarted,
              one.total, took);
          std::fflush(stdout);
        }
      }
    }
    server.stop();
    relay.reset();
    std::printf("\nrelay: %d ms each way (%d ms round trip), %s; deployments of about %d s; fastest of %d run(s)\n",
                relayDelayMs, 2 * relayDelayMs, tls ? "HTTPS" : "HTTP", deploySeconds, runs);
    std::printf("%-8s %-7s %12s %9s %24s %10s %11s\n", "project", "program", "connections", "requests",
                "to \"Deployment started\"", "total", "deployment");
    for (const auto& r : rows) {
      std::printf("%-8s %-7s %12d %9zu %22.2f s %8.2f s %9.2f s\n", r.project.c_str(), r.program.c_str(), r.connections,
                  r.requests, r.push.toDeploymentStarted, r.push.total, r.deployment);
    }
    if (!keep) fs::remove_all(work);
    return 0;
  }

  const fs::path zip = work / "bench.zip";
  tovrel::api::Client client = tovrel::api::NewClient(server.baseURL(), *token);
  double pack = 1e300, upload = 1e300;
  std::uintmax_t zipBytes = 0;
  PushRun push;
  push.toUploadComplete = 1e300;
  for (int run = 0; run < runs; ++run) {
    // (a) packaging alone.
    auto start = Clock::now();
    auto packed = tovrel::archive::CreateProjectZipWithProgress(corpus.string(), zip.string(), nullptr);
    const double packOnce = secondsSince(start);
    pack = std::min(pack, packOnce);
    if (!packed) die("packaging failed: " + packed.error().text());
    zipBytes = fs::file_size(zip);

    // (b) uploading that archive alone.
    start = Clock::now();
    auto sent = client.DeployWithProgress("site-bench", zip.string(),
                                          tovrel::api::DeployUploadOptions{"main", "", false}, nullptr);
    const double uploadOnce = secondsSince(start);
    upload = std::min(upload, uploadOnce);
    if (!sent) die("upload failed: " + sent.error().text());
    settle();
    fs::remove(zip);

    // (c) the whole push, to "Upload complete".
    PushRun one = launcher.push();
    settle();
    if (one.status != 0)
      push.status = one.status;
    else if (push.status < 0)
      push.status = 0;
    push.toUploadComplete = std::min(push.toUploadComplete, one.toUploadComplete);
    push.maxRssKiB = std::max(push.maxRssKiB, one.maxRssKiB);
    std::printf("run %d: (a) %.2f s  (b) %.2f s  (c) %.2f s  rss %.1f MiB\n", run + 1, packOnce, uploadOnce,
                one.toUploadComplete, static_cast<double>(one.maxRssKiB) / 1024.0);
    std::fflush(stdout);
  }
  server.stop();

  const double ratio = push.toUploadComplete / (pack + upload);
  const double rssMiB = static_cast<double>(push.maxRssKiB) / 1024.0;
  std::printf("corpus: %zu small files + 2 x %zu MB; archive %.1f MiB\n", smallFiles, bigBytes / 1000000,
              static_cast<double>(zipBytes) / 1048576.0);
  std::printf("fastest of %d run(s):\n", runs);
  std::printf("(a) packaging alone              %8.2f s\n", pack);
  std::printf("(b) upload alone                 %8.2f s\n", upload);
  std::printf("    (a) + (b)                    %8.2f s\n", pack + upload);
  std::printf("(c) tovrel push --yes to upload  %8.2f s   ratio %.2f (target <= 1.20) %s\n", push.toUploadComplete,
              ratio, ratio <= 1.2 ? "ok" : "OVER");
  std::printf("    push peak RSS                %8.1f MiB (target < 64) %s\n", rssMiB, rssMiB < 64 ? "ok" : "OVER");
  std::printf("    push exit status             %8d\n", push.status);

  if (!keep) fs::remove_all(work);
  return ratio <= 1.2 && rssMiB < 64 && push.status == 0 ? 0 : 1;
}
