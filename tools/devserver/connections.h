#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace httplib {
struct Request;
}

namespace tovrel::devserver {

// The socket that carries `req`, found by the connection's two ports (the
// HTTP library does not hand the socket to handlers); -1 when none does.
int socketOf(const httplib::Request& req);

// The connections the server accepted. Each gets a number, 1 for the first,
// which the request log shows for every request that came on it, so a test
// can tell how many connections a client opened. The HTTP library keeps an
// idle connection waiting for its next request until the keep-alive time
// runs out, also while the server stops; closeAll() ends those waits.
class Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections();

  // Wraps the HTTP library's work for one accepted connection (serving its
  // requests, then closing it), so that the requests know their connection.
  std::function<void()> track(std::function<void()> serve);
  // The number of the connection whose request the calling thread handles;
  // 0 outside one.
  static std::int64_t current();
  // Notes the socket of the request's connection, once per connection.
  void noteRequest(const httplib::Request& req);
  // How many connections were accepted so far.
  std::int64_t accepted() const { return accepted_.load(); }
  // Shuts down every connection still open, waking their keep-alive waits.
  void closeAll();

 private:
  void forget(std::int64_t number);

  std::atomic<std::int64_t> accepted_{0};
  std::mutex mu_;
  // Open connections whose socket was seen, with a descriptor of our own for
  // it: shutting that one down can never hit a socket opened later under a
  // reused descriptor number.
  std::map<std::int64_t, int> sockets_;
  bool closing_ = false;
};

}  // namespace tovrel::devserver
