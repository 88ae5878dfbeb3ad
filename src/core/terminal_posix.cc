#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "core/terminal.h"

namespace tovrel::core {
namespace {

std::atomic<bool> gRestorePending{false};
struct termios gSaved;
int gSavedFd = -1;
struct sigaction gOldInt, gOldTerm, gOldHup;

void restoreAndReraise(int sig) {
  if (gRestorePending.exchange(false)) ::tcsetattr(gSavedFd, TCSAFLUSH, &gSaved);
  // Give the signal its default effect now that the terminal is sane again.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installHandlers() {
  struct sigaction sa {};
  sa.sa_handler = restoreAndReraise;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &gOldInt);
  ::sigaction(SIGTERM, &sa, &gOldTerm);
  ::sigaction(SIGHUP, &sa, &gOldHup);
}

void removeHandlers() {
  ::sigaction(SIGINT, &gOldInt, nullptr);
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  ::sigaction(SIGHUP, &gOldHup, nullptr);
}

}  // namespace

Result<std::string> readPasswordFromTerminal(int fd) {
  struct termios current;
  if (::tcgetattr(fd, &current) != 0) return std::unexpected(systemError("", errno));
  gSaved = current;
  gSavedFd = fd;
  struct termios silent = current;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ICANON | ISIG;
  silent.c_iflag |= ICRNL;
  installHandlers();
  gRestorePending = true;
  if (::tcsetattr(fd, TCSAFLUSH, &silent) != 0) {
    int saved = errno;
    gRestorePending = false;
    removeHandlers();
    return std::unexpected(systemError("", saved));
  }
  std::string line;
  Status status;
  while (true) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = std::unexpected(systemError("", errno));
      break;
    }
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (gRestorePending.exchange(false)) ::tcsetattr(fd, TCSAFLUSH, &gSaved);
  removeHandlers();
  if (!status) return std::unexpected(status.error());
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tovrel::core
