// tovrel-devserver: runs the local Tovrel-compatible service until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "devserver/command_line.h"
#include "devserver/launcher.h"
#include "devserver/server.h"

// Exits with 2 on a bad command line, 1 when the service or launcher cannot start, and 0 after
// help or a requested stop.
int main(int argc, char** argv) {
  using namespace tovrel::devserver;

  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals arrive only through sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::cerr << "tovrel-devserver: " << parsed.error() << "\n\n" << kUsage;
    return 2;
  }
  if (parsed->help) {
    std::cout << kUsage;
    return 0;
  }

  // Static, so the log function needs no capture and threads logging at the same time cannot mix
  // their lines.
  static std::mutex logMutex;
  parsed->options.log = [](const std::string& line) {
    std::lock_guard lock(logMutex);
    std::cerr << "tovrel-devserver: " << line << '\n';
  };

  auto waitForStop = [&] {
    int received = 0;
    // A signal that arrived during startup is still pending because it is blocked, so this returns
    // at once for it.
    sigwait(&stopSignals, &received);
    parsed->options.log(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
  };
  if (parsed->launcher) {
    auto launcher = Launcher::start(parsed->options);
    if (!launcher) {
      std::cerr << "tovrel-devserver: " << launcher.error() << '\n';
      return 1;
    }
    // The flush lets a program reading through a pipe see the URL immediately; after listening on
    // port 0 it carries the port actually bound.
    std::cout << (*launcher)->baseURL() << std::endl;
    waitForStop();
    (*launcher)->stop();
    return 0;
  }

  auto server = DevServer::start(parsed->options);
  if (!server) {
    std::cerr << "tovrel-devserver: " << server.error() << '\n';
    return 1;
  }
  std::cout << (*server)->baseURL() << std::endl;
  waitForStop();
  (*server)->stop();
  return 0;
}
