#pragma once

// The few socket calls the raw loopback servers make, in one form for POSIX
// and one for Winsock: sockets are SOCKETs there, closed with closesocket,
// and the library is started once per process.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstdlib>

namespace tovrel::testing::sockets {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

inline void startOnce() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) std::abort();
#endif
}

inline void closeSocket(Socket s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

// Ends both directions (wakes a receive blocked on it), or only our sending.
inline void shutdownBoth(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

inline void shutdownSending(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_SEND);
#else
  ::shutdown(s, SHUT_WR);
#endif
}

// Bytes received, 0 when the peer closed, negative on an error or time-out.
inline long receiveSome(Socket s, char* buffer, std::size_t size) {
#ifdef _WIN32
  return ::recv(s, buffer, static_cast<int>(size), 0);
#else
  return ::recv(s, buffer, size, 0);
#endif
}

// Never raises SIGPIPE on a connection the peer closed.
inline long sendSome(Socket s, const char* data, std::size_t size) {
#ifdef _WIN32
  return ::send(s, data, static_cast<int>(size), 0);
#else
  return ::send(s, data, size, MSG_NOSIGNAL);
#endif
}

// A receive on `s` fails once it has waited `seconds`.
inline void setReceiveTimeout(Socket s, int seconds) {
#ifdef _WIN32
  DWORD limit = static_cast<DWORD>(seconds) * 1000;
#else
  timeval limit{seconds, 0};
#endif
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// A listening socket on 127.0.0.1 with a port the system picks, not handed
// on to child processes.
inline Socket listenOnLoopback(int& port) {
  startOnce();
#ifdef _WIN32
  Socket s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  int len = sizeof(sockaddr_in);
#else
  Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = sizeof(sockaddr_in);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == kNoSocket || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port = ntohs(addr.sin_port);
  return s;
}

// The next connection; kNoSocket once the listener is closed or shut down.
inline Socket acceptConnection(Socket listener) {
  while (true) {
#ifdef _WIN32
    Socket s = ::accept(listener, nullptr, nullptr);
    if (s == kNoSocket && ::WSAGetLastError() == WSAEINTR) continue;
#else
    Socket s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s == kNoSocket && errno == EINTR) continue;
#endif
    return s;
  }
}

// Ends a thread's wait in acceptConnection(listener) once the caller has
// marked its server as stopping: Linux ends the wait when the listener is
// shut down, Winsock only when a connection arrives, so there one is made
// (the waiting thread sees the mark and closes it).
inline void wakeAcceptor(Socket listener, int port) {
#ifdef _WIN32
  Socket s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == kNoSocket) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port));
  ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  closeSocket(s);
  (void)listener;
#else
  (void)port;
  shutdownBoth(listener);
#endif
}

}  // namespace tovrel::testing::sockets
