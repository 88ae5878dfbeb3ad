/*
 * Provides two loopback servers for upload tests: one that records requests and gives a fixed
 * answer, and one that never reads. The recording server runs a single thread that accepts a
 * connection, reads one request, stores it under a mutex and only then replies. A client that has
 * its answer can therefore rely on finding its request in the record. Both listen on a port picked
 * by the system, so tests can run side by side.
 */
#pragma once

// A minimal HTTP/1.1 server on 127.0.0.1 that keeps each request's body
// exactly as it arrived (chunked transfer coding removed). cpp-httplib parses
// multipart bodies itself and would hide the bytes an upload test has to see.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_stub.h"

namespace tovrel::testing {

class RawServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    // The port in addr is left at 0, so bind picks a free one and getsockname reads it back. The
    // socket is listening before the thread starts, so clients can connect as soon as the
    // constructor returns.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // Shutting the listener down makes the blocked accept fail, which ends the thread. The
  // descriptor is closed only after the join, so the thread can't use a number that has been given
  // to something else.
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Returns a copy made under the lock, so the caller can go through it while the thread adds more
  // requests.
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  SeenRequest last() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }

 private:
  // Reads until `buffer` holds `n` bytes beyond `at`; false when the peer closed.
  static bool fill(int fd, std::string& buffer, std::size_t need) {
    // The wanted size counts from the start of the buffer, including what has already been parsed,
    // so callers pass their position plus the bytes they need.
    char chunk[65536];
    while (buffer.size() < need) {
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  static bool readLine(int fd, std::string& buffer, std::size_t& at, std::string& line) {
    while (true) {
      std::size_t end = buffer.find("\r\n", at);
      if (end != std::string::npos) {
        line = buffer.substr(at, end - at);
        at = end + 2;
        return true;
      }
      // Asks for at least one more byte and searches again from the same position, so a line break
      // split between two receives is still found.
      if (!fill(fd, buffer, buffer.size() + 1)) return false;
    }
  }

  void handle(int fd) {
    // Without a limit on each receive, a client that goes quiet would block this thread for good,
    // and the destructor's join with it.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string buffer;
    std::size_t at = 0;
    std::string line;
    if (!readLine(fd, buffer, at, line)) return;
    SeenRequest seen;
    // The target lies between the first and the last space: "POST /p HTTP/1.1" gives "POST" and
    // "/p".
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    seen.method = line.substr(0, sp1);
    seen.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    seen.path = seen.target;
    while (readLine(fd, buffer, at, line) && !line.empty()) {
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      seen.headers.emplace(line.substr(0, colon), value);
    }
    if (seen.header("Transfer-Encoding") == "chunked") {
      while (readLine(fd, buffer, at, line)) {
        // Chunk sizes are hexadecimal and may carry an extension after a semicolon, which is cut
        // off: "1a;x" means 26 bytes.
        std::size_t size = std::stoul(line.substr(0, line.find(';')), nullptr, 16);
        if (size == 0) {
          while (readLine(fd, buffer, at, line) && !line.empty()) {
          }
          break;
        }
        // The 2 additional bytes are the line break after the chunk data. If the connection ends
        // inside a chunk, that chunk is dropped, but the earlier ones stay and the request is
        // still recorded.
        if (!fill(fd, buffer, at + size + 2)) break;
        seen.body.append(buffer, at, size);
        at += size + 2;
      }
    } else if (seen.hasHeader("Content-Length")) {
      std::size_t size = std::stoul(seen.header("Content-Length"));
      fill(fd, buffer, at + size);
      seen.body = buffer.substr(at, size);
    }
    {
      // Stored before the reply is sent, so the request is there once the client has its answer.
      // The block releases the lock before the slower sending starts.
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(std::move(seen));
    }
    std::string reply = "HTTP/1.1 " + std::to_string(answer_.status) + " Answer\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(answer_.body.size()) + "\r\nConnection: close\r\n\r\n" +
                        answer_.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      // One send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a vanished
      // client into an error return instead of a signal that would end the test program.
      ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  void serve() {
    while (true) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return;  // the listener was shut down
      handle(fd);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  // Set in the constructor and only read afterwards, so the thread uses it without the lock.
  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// A port on 127.0.0.1 that takes connections (the system completes them on
// its own) but never reads from them or answers: an exchange with it stalls,
// sending until the socket buffers are full and then moving nothing at all.
class SilentListener {
 public:
  // Listening is enough for the system to complete connections, up to its backlog, so accept is
  // never called and no thread is needed.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tovrel::testing
