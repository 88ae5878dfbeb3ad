#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <regex>

#include "api/trust_store.h"
#include "build_info.h"
#include "core/file.h"
#include "core/format.h"
#include "core/interrupt.h"
#include "core/system.h"
#include "core/text.h"

namespace tovrel::api {
namespace {

// libcurl must be initialised once per process before any handle exists; a
// function-local static makes that thread-safe without a start-up hook.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a TLS write on a
// connection the peer has closed could raise it and end the process: the
// guard holds it back for this thread during the exchange.
using SigpipeGuard = core::BrokenPipeGuard;

// Scheme, host and port of a URL, in the forms that compare: lower case,
// the port always given. Two URLs with the same origin may share a
// connection, and a redirect keeps a request's body and token only within
// its origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin&) const = default;
  std::string key() const { return scheme + "://" + host + ":" + port; }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

std::optional<Origin> originOf(CURLU* url) {
  auto scheme = urlPart(url, CURLUPART_SCHEME, 0);
  auto host = urlPart(url, CURLUPART_HOST, 0);
  auto port = urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{core::toLower(*scheme), core::toLower(*host), *port};
}

std::optional<Origin> originOf(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return originOf(parsed.get());
}

// `location` (a redirect's target, perhaps relative) resolved against the
// URL it answered, the way libcurl resolves it to follow it; nullopt when it
// does not make a URL.
std::optional<std::string> resolveRedirect(const char* current, const std::string& location) {
  UrlHandle url(curl_url());
  if (!url || current == nullptr || curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  constexpr unsigned kAsLibcurlFollows = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), kAsLibcurlFollows) != CURLUE_OK) return std::nullopt;
  return urlPart(url.get(), CURLUPART_URL, 0);
}

}  // namespace

// Idle easy handles by origin. An easy handle keeps the connections it
// opened after its transfer and reuses them for its next one, so a handle
// taken back out of the pool brings its open connection along; while an
// exchange runs, its handle is out of the pool and no other thread can touch
// it.
class ConnectionPool {
 public:
  ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() {
    // Closing a TLS connection writes to it, perhaps after the server left.
    SigpipeGuard guard;
    idle_.clear();
  }

  EasyHandle take(const std::string& origin) {
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->first == origin) {
          EasyHandle handle = std::move(it->second);
          idle_.erase(it);
          return handle;
        }
      }
    }
    return EasyHandle(curl_easy_init());
  }

  // `handle` must have been reset: it keeps no pointer into the exchange
  // that used it.
  void give(const std::string& origin, EasyHandle handle) {
    std::lock_guard lock(mu_);
    idle_.emplace_back(origin, std::move(handle));
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, EasyHandle>> idle_;
};

std::shared_ptr<ConnectionPool> commandConnections() {
  static std::mutex mu;
  static std::weak_ptr<ConnectionPool> current;
  std::lock_guard lock(mu);
  std::shared_ptr<ConnectionPool> pool = current.lock();
  if (!pool) {
    pool = std::make_shared<ConnectionPool>();
    current = pool;
  }
  return pool;
}

void HttpClient::applyTo(HttpRequest& request) const {
  request.timeout = timeout;
  request.stallTimeout = stallTimeout;
  if (deadline && (!request.deadline || *deadline < *request.deadline)) request.deadline = deadline;
  request.connections = connections;
}

namespace {

// The easy handle of one exchange: one of the request's pool, given back
// (with its open connection) when the exchange ends, or one made for this
// exchange alone and closed with it.
class Lease {
 public:
  Lease(std::shared_ptr<ConnectionPool> pool, std::string origin) : pool_(std::move(pool)), origin_(std::move(origin)) {
    handle_ = pool_ ? pool_->take(origin_) : EasyHandle(curl_easy_init());
  }
  ~Lease() {
    if (!handle_) return;
    SigpipeGuard guard;
    if (pool_) {
      // Drops every option, so nothing points into the ended exchange;
      // connections, DNS and TLS session caches stay.
      curl_easy_reset(handle_.get());
      pool_->give(origin_, std::move(handle_));
    } else {
      // The error buffer lives on the exchange's stack, gone by now.
      curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, nullptr);
      handle_.reset();
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* get() const { return handle_.get(); }

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::string origin_;
  EasyHandle handle_;
};

bool isTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

core::Status checkHeader(const std::string& name, const std::string& value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
    return core::fail(core::format("invalid header field name %q", name));
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return core::fail(core::format("invalid header field value for %q", name));
  }
  return {};
}

// Builds curl's header list: later values replace earlier ones of the same
// name (in the earlier one's place) and an empty value is sent as empty rather
// than dropped. curl's own "Expect: 100-continue" is switched off so that a
// POST does not wait for a go-ahead that many servers never send, and so is
// its default form content type for a POST without one.
core::Result<Slist> headerList(const HttpRequest& request) {
  struct Line {
    std::string name;
    std::string value;
    bool suppress = false;  // "Name:" tells curl not to send a header it would add
  };
  std::vector<Line> merged;
  auto find = [&](std::string_view name) {
    return std::find_if(merged.begin(), merged.end(), [&](const Line& l) { return core::equalFold(l.name, name); });
  };
  for (const auto& [name, value] : request.headers) {
    TOVREL_TRY(checkHeader(name, value));
    if (auto same = find(name); same != merged.end()) {
      same->value = value;
    } else {
      merged.push_back({name, value});
    }
  }
  bool sendsBody = request.body.has_value() || static_cast<bool>(request.bodySource) || request.method == "POST";
  if (sendsBody && find("Content-Type") == merged.end()) merged.push_back({"Content-Type", "", true});
  if (find("Expect") == merged.end()) merged.push_back({"Expect", "", true});

  Slist list;
  for (const Line& l : merged) {
    std::string text = l.suppress ? l.name + ":" : l.value.empty() ? l.name + ";" : l.name + ": " + l.value;
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (grown == nullptr) return core::fail("out of memory while building request headers");
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

// Trust anchors: those of api/trust_store.h, found in the system's place
// for them whatever system the TLS library was built for. libcurl takes a
// bundle held in memory instead of, not besides, a bundle file, so several
// bundles (SSL_CERT_FILE's and the system's) are read into one. An
// unreadable extra file is skipped, as the system's bundle still applies.
void applyTrustAnchors(CURL* h, std::string& bundle) {
  char* builtInFile = nullptr;
  char* builtInDir = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &builtInFile) != CURLE_OK) builtInFile = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAPATH, &builtInDir) != CURLE_OK) builtInDir = nullptr;
  TrustAnchors anchors = findTrustAnchors(processTrustSettings(builtInFile, builtInDir));
  if (anchors.files.size() == 1) {
    curl_easy_setopt(h, CURLOPT_CAINFO, anchors.files.front().c_str());
  } else if (anchors.files.size() > 1) {
    for (const std::string& file : anchors.files) {
      if (auto content = core::readFile(file)) bundle += *content;
      bundle += '\n';
    }
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!anchors.directories.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, core::join(anchors.directories, ":").c_str());
}

long timeoutMillis(const HttpRequest& request) {
  using std::chrono::milliseconds;
  std::optional<milliseconds> limit;
  if (request.timeout.count() > 0) limit = request.timeout;
  if (request.deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    if (!limit || left < *limit) limit = left;
  }
  if (!limit) return 0;  // no limit at all
  // 0 would mean "no limit" to curl; a deadline already passed still has to
  // stop the exchange at once.
  return std::max<long>(1, static_cast<long>(limit->count()));
}

// curl's connection failures carry the elapsed time and a generic reason
// ("... after 0 ms: Couldn't connect to server"); the operating system's
// reason ("Connection refused") is the part a user can act on.
std::string transportErrorText(CURLcode code, const char* buffer, long osErrno) {
  std::string text = (buffer != nullptr && *buffer != '\0') ? buffer : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (code == CURLE_COULDNT_CONNECT) {
    static const std::regex elapsed(" after [0-9]+ ms");
    text = std::regex_replace(text, elapsed, "");
    constexpr std::string_view generic = ": Couldn't connect to server";
    if (osErrno != 0 && core::endsWith(text, generic)) {
      text.resize(text.size() - generic.size());
      text += ": ";
      text += core::networkErrorText(osErrno);
    }
  }
  return text;
}

// "5 minutes", "1 minute", "90 seconds": how long a stalled exchange waited.
std::string durationText(std::chrono::seconds span) {
  long long n = span.count();
  if (n % 60 == 0) return core::format("%d minute%s", n / 60, n == 60 ? "" : "s");
  return core::format("%d second%s", n, n == 1 ? "" : "s");
}

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  CURL* handle = nullptr;
  std::uint64_t received = 0;
  bool tooLarge = false;

  // Redirects: a request with a body or a token follows them only within
  // `origin`. Each answer's Location is the first non-empty one of its
  // header, as libcurl takes it; its status is libcurl's reading.
  Origin origin;
  bool sameOriginOnly = false;
  int status = 0;
  std::string location;
  bool followingRedirect = false;  // the next request sent is the redirect's
  std::optional<std::string> refusedRedirect;

  // How often this request may go out: libcurl sends it once more on a new
  // connection when a reused one turns out closed before any answer came.
  int sends = 0;
  int allowedSends = 1;
  bool sentAgain = false;
};

bool isHeaderEnd(std::string_view line) { return line == "\r\n" || line == "\n"; }

// One header line of an answer (status lines included, of every answer:
// interim ones and redirects too). Watches for a redirect the request may not
// follow and stops the exchange before libcurl follows it.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 307 Temporary Redirect", "HTTP/2 308": a new answer begins.
    t->location.clear();
    return n;
  }
  if (auto colon = line.find(':');
      colon != std::string_view::npos && core::equalFold(line.substr(0, colon), "Location")) {
    // A second Location does not replace the first: libcurl follows the first.
    if (t->location.empty()) t->location = core::trim(line.substr(colon + 1));
    return n;
  }
  if (!isHeaderEnd(line)) return n;
  // libcurl follows a Location of any 3xx answer; the status is read as
  // libcurl read it, whatever the spacing of the status line.
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  t->status = static_cast<int>(status);
  if (t->status < 300 || t->status > 399 || t->location.empty()) return n;
  char* current = nullptr;
  curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
  std::optional<std::string> target = resolveRedirect(current, t->location);
  if (t->sameOriginOnly) {
    std::optional<Origin> to = target ? originOf(*target) : std::nullopt;
    if (!to || *to != t->origin) {
      t->refusedRedirect = target ? *target : t->location;
      return 0;  // ends the exchange before the redirect is followed
    }
  }
  t->followingRedirect = true;
  return n;
}

// Called each time the request is about to go out on a connection: once,
// again for each redirect followed, and again when libcurl repeats it on a
// new connection. A repeat beyond what the request allows ends the exchange.
int onRequestReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  // The last gate before anything goes out: a request with a body or a
  // token is sent to its own origin only, however libcurl got elsewhere.
  if (t->sameOriginOnly) {
    char* current = nullptr;
    curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
    std::optional<Origin> to = current != nullptr ? originOf(std::string(current)) : std::nullopt;
    if (!to || *to != t->origin) {
      t->refusedRedirect = current != nullptr ? std::string(current) : std::string();
      return CURL_PREREQFUNC_ABORT;
    }
  }
  if (t->followingRedirect) {
    t->followingRedirect = false;
    t->sends = 1;
    return CURL_PREREQFUNC_OK;
  }
  if (++t->sends > t->allowedSends) {
    t->sentAgain = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// A GET or HEAD without a body asks for something without changing it, so
// sending it twice does no harm. Anything else (a login, an upload, a
// toggle) may have taken effect even though no answer came.
bool safeToRepeat(const HttpRequest& request) {
  return (request.method == "GET" || request.method == "HEAD") && !request.body && !request.bodySource;
}

bool carriesToken(const HttpRequest& request) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const auto& h) { return core::equalFold(h.first, "Authorization"); });
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Counted before anything is kept, so an endless answer costs no more
  // memory (or disk) than the limit.
  if (n > t->request->maxBodyBytes - t->received) {
    t->tooLarge = true;
    return 0;
  }
  t->received += n;
  try {
    if (t->request->bodySink) return t->request->bodySink(data, n) ? n : 0;
    t->response->body.append(data, n);
    return n;
  } catch (...) {
    return 0;  // aborts the exchange; nothing may unwind through libcurl
  }
}

size_t onBodyNeeded(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return t->request->bodySource(buffer, size * count);
  } catch (...) {
    return CURL_READFUNC_ABORT;
  }
}

}  // namespace

core::Status checkRequestURL(std::string_view url) {
  if (!curlReady()) return core::fail("the HTTP client could not be initialised");
  UrlHandle parsed(curl_url());
  if (!parsed) return core::fail("out of memory while parsing a URL");
  std::string text(url);
  // Any scheme is parsed, so one the transfer library was built without is
  // refused below like any other that is not the web's.
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return core::fail(core::format("invalid URL %q: %s", text, curl_url_strerror(rc)));
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return core::fail(core::format("invalid URL %q: no scheme", text));
  }
  std::string s = core::toLower(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return core::fail(core::format("unsupported protocol scheme %q in URL %q", s, text));
  return {};
}

core::Result<HttpResponse> perform(const HttpRequest& request) {
  TOVREL_TRY(checkRequestURL(request.url));
  TOVREL_TRY_ASSIGN(Slist headers, headerList(request));
  // curl would report a passed deadline as whichever step it happened to be
  // in (resolving, connecting); one fixed text is easier to recognise.
  if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline) {
    return core::fail("deadline exceeded before the request was sent");
  }
  std::optional<Origin> origin = originOf(request.url);
  if (!origin) return core::fail(core::format("invalid URL %q: no host", request.url));
  Lease lease(request.connections, origin->key());
  CURL* h = lease.get();
  if (h == nullptr) return core::fail("the HTTP client could not be initialised");

  HttpResponse response;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  transfer.handle = h;
  transfer.origin = *origin;
  transfer.sameOriginOnly = request.body.has_value() || static_cast<bool>(request.bodySource) || carriesToken(request);
  transfer.allowedSends = safeToRepeat(request) ? 2 : 1;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string bundle;  // must outlive the exchange (the blob is not copied)
  static const std::string userAgent = std::string("tovrel/") + build::kVersion;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the web; a base URL or redirect must never reach files or other
  // protocols libcurl happens to speak.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMillis(request));
  if (request.stallTimeout.count() > 0) {
    // Below one byte a second, averaged by libcurl over its last few seconds,
    // is nothing moving at all.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
  }
  // An announced length over the limit ends the exchange before the body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestReady);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  // HTTP/2 over TLS when the server offers it (one connection carries every
  // request as well); HTTP/1.1 with keep-alive otherwise.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  applyTrustAnchors(h, bundle);

  if (request.bodySource) {
    // No size is given, so libcurl sends the body chunked (HTTP/1.1) or as
    // open-ended DATA frames (HTTP/2).
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onBodyNeeded);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code;
  {
    SigpipeGuard guard;
    code = curl_easy_perform(h);
  }
  if (transfer.refusedRedirect) {
    return core::fail(core::format("refusing to follow a redirect to %s", *transfer.refusedRedirect));
  }
  // A streamed body cannot be produced a second time: libcurl's attempt to
  // rewind it for the repeat fails before the request goes out again.
  bool rewoundToRepeat = code == CURLE_SEND_FAIL_REWIND && !transfer.followingRedirect;
  if (transfer.sentAgain || rewoundToRepeat) return core::fail(std::string(kNotSentAgain));
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return core::fail(std::string(kResponseTooLarge));
  if (code == CURLE_OPERATION_TIMEDOUT && std::string_view(errorBuffer).starts_with("Operation too slow")) {
    return core::fail("connection stalled: no data sent or received for " + durationText(request.stallTimeout));
  }
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    return core::fail(transportErrorText(code, errorBuffer, osErrno));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace tovrel::api
