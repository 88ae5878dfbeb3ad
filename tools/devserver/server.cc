#include "devserver/server.h"

#include <httplib.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "devserver/api_routes.h"
#include "devserver/controls.h"
#include "devserver/deployer.h"
#include "devserver/releases.h"
#include "devserver/routing.h"
#include "devserver/store.h"
#include "devserver/test_controls.h"

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

// Enough workers that clients holding connections open (keep-alive, slow
// uploads, injected delays) do not starve the others.
constexpr std::size_t kWorkerThreads = 24;
// A client may send any number of requests on one connection (the HTTP
// library's own limit is 5).
constexpr std::size_t kRequestsPerConnection = 1000000;

// The HTTP library's worker pool, numbering each connection it is handed.
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(std::size_t threads, Connections& connections) : pool_(threads), connections_(connections) {}
  void enqueue(std::function<void()> serveConnection) override {
    pool_.enqueue(connections_.track(std::move(serveConnection)));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  Connections& connections_;
};

struct Address {
  std::string host;
  int port = 0;
};

// Splits at the last colon or, for a bracketed IPv6 host, at "]:". In "[::1]:8080" that is found
// at 4, so the host is the 3 characters from 1, "::1", and the port text starts at 6.
Result<Address> parseListen(const std::string& listen) {
  std::string host, port;
  if (listen.starts_with("[")) {
    auto close = listen.find("]:");
    if (close == std::string::npos) return fail("expected [host]:port, got \"" + listen + "\"");
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
  } else {
    auto colon = listen.rfind(':');
    if (colon == std::string::npos) return fail("expected host:port, got \"" + listen + "\"");
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
  }
  Address out{host, 0};
  // from_chars stops at the first character that does not fit a number, so the end pointer is
  // compared as well: "80a" would otherwise pass as 80. "-1" and "70000" do parse and fall to the
  // range check.
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (host.empty() || port.empty() || ec != std::errc() || ptr != port.data() + port.size() || out.port < 0 ||
      out.port > 65535) {
    return fail("expected host:port with a port from 0 to 65535, got \"" + listen + "\"");
  }
  return out;
}

// Lets a restarted server bind its port while connections of the previous
// one linger in TIME_WAIT. On Linux this never lets a second socket listen on
// a port that one already listens on; the HTTP library's default also sets
// SO_REUSEPORT, which does, and two servers would then split the requests.
void allowQuickRestart(int fd) {
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why the address cannot be bound, in the system's words ("Address already
// in use"); the HTTP library only reports that binding failed.
std::string bindFailure(const Address& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(address.port);
  if (int rc = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) return gai_strerror(rc);
  std::string why = "the address could not be bound";
  // Repeats the bind on each resolved address only to learn the error; the last failure wins. If a
  // retry succeeds, it leaves the text as it was.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    // Same option as on the real server's socket, so lingering connections do not add a failure
    // that the real bind did not have.
    allowQuickRestart(fd);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return why;
}

// Leftovers of a server that stopped in the middle of an upload or a deployment.
void clearScratch(const Layout& layout) {
  std::error_code ec;
  for (fs::directory_iterator it(layout.stagingDir(), ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which controls the loop: one entry that cannot be removed must not end
    // it.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  for (fs::directory_iterator it(layout.uploadsDir(), ec), end; !ec && it != end; it.increment(ec)) {
    // Other files here may be archives of deployments still waiting in the queue, so they stay.
    if (it->path().extension() == ".part") {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

struct DevServer::Impl {
  Options options;
  std::unique_ptr<Store> store;
  Controls controls;
  FaultRules faults;
  RequestLog requests;
  Connections connections;
  std::unique_ptr<Deployer> deployer;
  std::unique_ptr<Services> services;
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  std::string baseURL;
  int port = 0;
  fs::path dataDir;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;

  void sleep(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(mu);
    // The predicate covers spurious wake-ups and a stop that came before the wait, so a delay ends
    // early once the server is stopping.
    cv.wait_for(lock, duration, [this] { return stopping; });
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
    }
    cv.notify_all();
    if (http) http->stop();
    // The accept loop has ended; the workers still wait on idle connections.
    connections.closeAll();
    if (listener.joinable()) listener.join();
    if (deployer) deployer->stop();
    http.reset();
    services.reset();
    deployer.reset();
    store.reset();
    if (options.log) options.log("stopped");
  }
};

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevServer::~DevServer() { stop(); }

Result<std::unique_ptr<DevServer>> DevServer::start(Options options) {
  if (options.dataDir.empty()) return fail("a data directory is required");
  // libarchive turns entry names flagged as UTF-8 into the locale's
  // characters; in the C locale a name such as "café.html" has none and
  // comes out empty. Names are UTF-8 throughout this service.
  if (const char* ctype = std::setlocale(LC_CTYPE, nullptr);
      ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  if (options.tlsCert.empty() != options.tlsKey.empty()) return fail("TLS needs both a certificate and a key");
  auto address = parseListen(options.listen);
  if (!address) return fail(address.error());

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->dataDir = options.dataDir;
  auto store = Store::open(Layout{options.dataDir}, options.seedFile, options.log);
  if (!store) return fail(store.error());
  impl->store = std::move(*store);
  clearScratch(impl->store->layout());

  bool tls = !options.tlsCert.empty();
  if (tls) {
    auto server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    if (!server->is_valid()) return fail("cannot load the TLS certificate or key");
    impl->http = std::move(server);
  } else {
    impl->http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *impl->http;

  impl->deployer =
      std::make_unique<Deployer>(*impl->store, impl->controls, options.stepDelay, options.zipLimits, options.log);
  Impl* self = impl.get();
  impl->services.reset(new Services{*impl->store, *impl->deployer, impl->controls, impl->faults, impl->requests,
                                    impl->connections, options.adminToken, options.maxUploadBytes, options.zipLimits,
                                    options.log, [self](std::chrono::milliseconds d) { self->sleep(d); },
                                    [self] {
                                      std::lock_guard lock(self->mu);
                                      return self->stopping;
                                    }});

  registerApiRoutes(http, *impl->services);
  registerDeployRoute(http, *impl->services);
  registerAdminRoutes(http, *impl->services);
  if (!options.releasesDir.empty()) registerReleaseRoutes(http, options.releasesDir);
  installCommonHandlers(http, *impl->services);

  http.set_socket_options(allowQuickRestart);
  http.new_task_queue = [self] { return new CountingQueue(kWorkerThreads, self->connections); };
  http.set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(options.keepAlive.count())));
  http.set_keep_alive_max_count(kRequestsPerConnection);
  // An answer goes out in several writes (head, then body); with Nagle's
  // algorithm on, a later one waits for the client's acknowledgement of the
  // first, which a kept-open connection delays by up to 40 ms.
  http.set_tcp_nodelay(true);
  if (options.log) {
    http.set_logger([log = options.log](const httplib::Request& req, const httplib::Response& res) {
      log(req.method + " " + req.target + " " + std::to_string(res.status));
    });
  }

  int port = address->port;
  if (port == 0) {
    port = http.bind_to_any_port(address->host);
    if (port < 0) return fail("cannot listen on " + options.listen);
  } else if (!http.bind_to_port(address->host, port)) {
    return fail("cannot listen on " + options.listen + ": " + bindFailure(*address));
  }
  impl->port = port;
  std::string host = address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
  impl->baseURL = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port);

  impl->listener = std::thread([&http] {
    // The HTTP library writes to sockets without MSG_NOSIGNAL; a client that
    // hangs up must not kill the process. Worker threads inherit this mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    http.listen_after_bind();
  });
  // stop() is only effective once the accept loop runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!http.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!http.is_running()) {
    impl->stop();
    return fail("the server did not start listening");
  }
  impl->deployer->resume();
  if (options.log) options.log("serving " + impl->baseURL + " from " + options.dataDir.string());
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

std::string DevServer::baseURL() const { return impl_->baseURL; }
int DevServer::port() const { return impl_->port; }
void DevServer::stop() { impl_->stop(); }

const fs::path& DevServer::dataDir() const { return impl_->dataDir; }
fs::path DevServer::siteDir(std::string_view siteId) const { return Layout{impl_->dataDir}.siteDir(siteId); }

std::vector<std::string> DevServer::siteFiles(const std::string& siteId) const {
  // Qualified to reach the free function; the plain name would find this member, whose parameters
  // do not fit.
  return devserver::siteFiles(Layout{impl_->dataDir}, siteId);
}

std::optional<SiteView> DevServer::site(const std::string& siteId) const {
  if (!impl_->store) return std::nullopt;
  return siteView(*impl_->store, siteId);
}

std::optional<DeploymentView> DevServer::deployment(const std::string& deploymentId) const {
  if (!impl_->store) return std::nullopt;
  return deploymentView(*impl_->store, deploymentId);
}

std::vector<DeploymentView> DevServer::deployments(const std::string& siteId) const {
  if (!impl_->store) return {};
  return deploymentViews(*impl_->store, siteId);
}

std::optional<DeploymentView> DevServer::waitForDeployment(const std::string& deploymentId,
                                                           std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The lookup comes before the deadline check, so a zero timeout still returns a deployment
    // that has already ended. An unknown id or a stopped server gives nullopt at once instead of
    // waiting out the timeout.
    auto d = deployment(deploymentId);
    if (d && (d->status == kFinished || d->status == kFailed)) return d;
    if (!d || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<ReceivedUpload> DevServer::received(const std::string& deploymentId) const {
  return readReceived(Layout{impl_->dataDir}, deploymentId);
}

Result<std::string> DevServer::issueToken(const std::string& email) {
  if (!impl_->store) return fail("the server is stopped");
  return devserver::issueToken(*impl_->store, email);
}

Status DevServer::addFault(const FaultRule& rule) { return impl_->faults.add(rule); }
void DevServer::clearFaults() { impl_->faults.clear(); }

void DevServer::failNextDeployment(const std::string& siteId, std::string message) {
  impl_->controls.failNextDeployment(siteId, std::move(message));
}

void DevServer::setActiveDeployment(const std::string& siteId, std::optional<ActiveDeploymentOverride> active) {
  impl_->controls.setActiveOverride(siteId, std::move(active));
}

Status DevServer::rewriteOutput(const std::string& deploymentId, std::string output) {
  if (!impl_->store) return fail("the server is stopped");
  return devserver::rewriteOutput(*impl_->store, deploymentId, std::move(output));
}

std::vector<LoggedRequest> DevServer::requests() const { return impl_->requests.entries(); }
std::int64_t DevServer::connectionsAccepted() const { return impl_->connections.accepted(); }
void DevServer::clearRequests() { impl_->requests.clear(); }

}  // namespace tovrel::devserver
