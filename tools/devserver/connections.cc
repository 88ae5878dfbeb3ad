/*
 * Numbers accepted connections and keeps a duplicate descriptor for each one that has carried a
 * request, so that all of them can be shut down from another thread. track() wraps the work of a
 * connection and leaves its number in a thread-local; noteRequest() reads that number during a
 * request and finds the socket by its ports; the wrapper drops the entry when the work ends. The
 * map and the closing flag are shared between threads under one mutex.
 */
#include "devserver/connections.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tovrel::devserver {

namespace {

thread_local std::int64_t currentConnection = 0;

// Ports are stored in network byte order: without ntohs, 8080 (0x1F90) would read as 36895
// (0x901F) on a little-endian machine. Other address families give -1, which equals no real port.
int portOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// Descriptors that are not sockets fail at getsockname, and a listening socket, which shares the
// local port, fails at getpeername. If the client lives in this same process, its end has the two
// ports swapped and does not match.
bool carries(int fd, const httplib::Request& req) {
  sockaddr_storage local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
  if (portOf(local) != req.local_port) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
  return portOf(peer) == req.remote_port;
}

}  // namespace

int socketOf(const httplib::Request& req) {
  // The two ports identify the connection uniquely within this process. The
  // open descriptors are listed in /proc; without it, every possible one is tried.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int found = -1;
    while (dirent* entry = ::readdir(dir)) {
      int fd = -1;
      std::string_view name = entry->d_name;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      // The whole name must be a number, which leaves out "." and "..".
      if (ec == std::errc() && end == name.data() + name.size() && fd != ::dirfd(dir) && carries(fd, req)) {
        found = fd;
        break;
      }
    }
    ::closedir(dir);
    return found;
  }
  rlimit limit{};
  // The limit may be huge or infinite, so it is capped at 65536 before the cast to int.
  int maxFd = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536)) : 1024;
  for (int fd = 0; fd < maxFd; ++fd) {
    if (carries(fd, req)) return fd;
  }
  return -1;
}

Connections::~Connections() {
  std::lock_guard lock(mu_);
  for (const auto& [number, fd] : sockets_) ::close(fd);
}

std::function<void()> Connections::track(std::function<void()> serve) {
  const std::int64_t number = ++accepted_;
  return [this, number, serve = std::move(serve)] {
    currentConnection = number;
    serve();
    // The thread may serve another connection later, so the number must not linger.
    currentConnection = 0;
    forget(number);
  };
}

std::int64_t Connections::current() { return currentConnection; }

void Connections::noteRequest(const httplib::Request& req) {
  const std::int64_t number = currentConnection;
  if (number == 0) return;
  {
    std::lock_guard lock(mu_);
    if (sockets_.contains(number)) return;
  }
  // While its request is handled, the connection's socket stays open.
  int fd = socketOf(req);
  // Duplicated outside the lock. Only the connection's own thread adds its number, so no second
  // entry can appear meanwhile.
  int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  std::lock_guard lock(mu_);
  sockets_.emplace(number, own);
  // closeAll() may have run since the first check and missed this socket, so it is shut down here.
  if (closing_) ::shutdown(own, SHUT_RDWR);
}

void Connections::forget(std::int64_t number) {
  std::lock_guard lock(mu_);
  auto it = sockets_.find(number);
  if (it == sockets_.end()) return;
  ::close(it->second);
  sockets_.erase(it);
}

// Shuts down but does not close: each connection's thread wakes, finishes its work and closes the
// duplicate in forget().
void Connections::closeAll() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (const auto& [number, fd] : sockets_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tovrel::devserver
