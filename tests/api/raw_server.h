#pragma once

// Minimal HTTP/1.1 servers on 127.0.0.1 that keep each request's body
// exactly as it arrived (chunked transfer coding removed), and one that shows
// which connection each request came on. cpp-httplib parses multipart bodies
// itself and would hide the bytes an upload test has to see, and it does not
// tell connections apart.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_stub.h"
#include "socket.h"

namespace tovrel::testing {

using sockets::Socket;

// Reads HTTP/1.1 requests off one connection, keeping each body exactly as
// it arrived (chunked transfer coding removed). Bytes read past one request
// stay for the next.
class RequestReader {
 public:
  explicit RequestReader(Socket fd) : fd_(fd) {}

  // The next request; false when the peer closed (or the read timed out)
  // before a whole one arrived.
  bool next(SeenRequest& seen) {
    std::string line;
    if (!readLine(line)) return false;
    seen = SeenRequest{};
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    seen.method = line.substr(0, sp1);
    seen.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    seen.path = seen.target;
    while (readLine(line) && !line.empty()) {
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      seen.headers.emplace(line.substr(0, colon), value);
    }
    if (seen.header("Transfer-Encoding") == "chunked") {
      while (readLine(line)) {
        std::size_t size = std::stoul(line.substr(0, line.find(';')), nullptr, 16);
        if (size == 0) {
          while (readLine(line) && !line.empty()) {
          }
          break;
        }
        if (!fill(at_ + size + 2)) break;  // what arrived is kept
        seen.body.append(buffer_, at_, size);
        at_ += size + 2;
      }
    } else if (seen.hasHeader("Content-Length")) {
      std::size_t size = std::stoul(seen.header("Content-Length"));
      fill(at_ + size);  // what arrived is kept
      seen.body = buffer_.substr(at_, size);
      at_ += seen.body.size();
    }
    buffer_.erase(0, std::min(at_, buffer_.size()));
    at_ = 0;
    return true;
  }

 private:
  // Reads until the buffer holds `need` bytes; false when the peer closed.
  bool fill(std::size_t need) {
    char chunk[65536];
    while (buffer_.size() < need) {
      long got = sockets::receiveSome(fd_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  bool readLine(std::string& line) {
    while (true) {
      std::size_t end = buffer_.find("\r\n", at_);
      if (end != std::string::npos) {
        line = buffer_.substr(at_, end - at_);
        at_ = end + 2;
        return true;
      }
      if (!fill(buffer_.size() + 1)) return false;
    }
  }

  Socket fd_;
  std::string buffer_;
  std::size_t at_ = 0;
};

inline void sendAll(Socket fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    long n = sockets::sendSome(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

class RawServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  explicit RawServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = sockets::listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }

  ~RawServer() {
    stopping_ = true;
    sockets::wakeAcceptor(listener_, port_);
    thread_.join();
    sockets::closeSocket(listener_);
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
  void handle(Socket fd) {
    sockets::setReceiveTimeout(fd, 30);
    RequestReader reader(fd);
    SeenRequest seen;
    if (!reader.next(seen)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(std::move(seen));
    }
    sendAll(fd, "HTTP/1.1 " + std::to_string(answer_.status) + " Answer\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(answer_.body.size()) + "\r\nConnection: close\r\n\r\n" +
                    answer_.body);
  }

  void serve() {
    while (true) {
      Socket fd = sockets::acceptConnection(listener_);
      if (fd == sockets::kNoSocket) return;  // the listener was shut down
      if (stopping_) {
        sockets::closeSocket(fd);
        return;
      }
      handle(fd);
      sockets::shutdownSending(fd);
      sockets::closeSocket(fd);
    }
  }

  Answer answer_;
  Socket listener_ = sockets::kNoSocket;
  std::atomic<bool> stopping_ = false;
  int port_ = 0;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// An HTTP/1.1 server on 127.0.0.1 that keeps connections open between
// requests and numbers them (1 for the first it accepted), so a test sees
// which connection each request came on. A script decides each answer; it
// may also close the connection instead of answering, as a server does when
// its keep-alive time runs out just as a request arrives.
class KeepAliveServer {
 public:
  struct Reply {
    int status = 200;
    std::string body = R"({"data":null})";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string statusLine = {};  // empty: "HTTP/1.1 <status> Answer"
  };
  struct Seen {
    int connection = 0;
    SeenRequest request;
  };
  // Given the connection's number, how many requests came on it before this
  // one, and the request. No reply: the connection is closed unanswered.
  using Script = std::function<std::optional<Reply>(int connection, int before, const SeenRequest&)>;

  explicit KeepAliveServer(Script script = nullptr) : script_(std::move(script)) {
    listener_ = sockets::listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }

  ~KeepAliveServer() {
    stopping_ = true;
    sockets::wakeAcceptor(listener_, port_);
    thread_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (Socket fd : open_) sockets::shutdownBoth(fd);
    }
    for (auto& t : workers_) t.join();
    sockets::closeSocket(listener_);
  }

  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }

 private:
  void handle(Socket fd, int connection) {
    sockets::setReceiveTimeout(fd, 30);
    RequestReader reader(fd);
    SeenRequest request;
    for (int before = 0; reader.next(request); ++before) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({connection, request});
      }
      std::optional<Reply> reply = script_ ? script_(connection, before, request) : Reply{};
      if (!reply) break;
      std::string head =
          (reply->statusLine.empty() ? "HTTP/1.1 " + std::to_string(reply->status) + " Answer" : reply->statusLine) +
          "\r\n";
      for (const auto& [name, value] : reply->headers) head += name + ": " + value + "\r\n";
      head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply->body.size()) + "\r\n\r\n";
      sendAll(fd, head + reply->body);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_.erase(std::find(open_.begin(), open_.end(), fd));
    }
    sockets::shutdownBoth(fd);
    sockets::closeSocket(fd);
  }

  void serve() {
    while (true) {
      Socket fd = sockets::acceptConnection(listener_);
      if (fd == sockets::kNoSocket) return;  // the listener was shut down
      if (stopping_) {
        sockets::closeSocket(fd);
        return;
      }
      std::lock_guard<std::mutex> lock(mu_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd, n = ++accepted_] { handle(fd, n); });
    }
  }

  Script script_;
  Socket listener_ = sockets::kNoSocket;
  std::atomic<bool> stopping_ = false;
  int port_ = 0;
  std::mutex mu_;
  int accepted_ = 0;
  std::vector<Socket> open_;
  std::vector<Seen> seen_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// A port on 127.0.0.1 that takes connections (the system completes them on
// its own) but never reads from them or answers: an exchange with it stalls,
// sending until the socket buffers are full and then moving nothing at all.
class SilentListener {
 public:
  SilentListener() { fd_ = sockets::listenOnLoopback(port_); }
  ~SilentListener() { sockets::closeSocket(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Socket fd_ = sockets::kNoSocket;
  int port_ = 0;
};

}  // namespace tovrel::testing
