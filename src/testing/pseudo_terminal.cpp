/*
 * Opens a pseudo-terminal pair, owns both descriptors until destruction, and gathers the slave
 * side's output from the master. drain and readUntil both build on readMore and differ only in
 * when they stop.
 */
#include "testing/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lofra::testing {
namespace {

// Appends what one read gives; false when nothing came within waitMs or the side is gone.
bool readMore(int fd, int waitMs, std::string& got) {
  pollfd p{fd, POLLIN, 0};
  // A hangup alone carries no POLLIN and ends the reading; one that comes with POLLIN still gets
  // its bytes read.
  if (::poll(&p, 1, waitMs) <= 0 || (p.revents & POLLIN) == 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  got.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) master_ = slave_ = -1;
}

PseudoTerminal::~PseudoTerminal() {
  closeMaster();
  if (slave_ >= 0) ::close(slave_);
}

termios PseudoTerminal::settings() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

void PseudoTerminal::setSize(int cols, int rows) const {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PseudoTerminal::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::string PseudoTerminal::drain(int firstWaitMs) const {
  std::string got;
  // Only the first read waits; after it the wait is 0, so just the bytes already there are added.
  for (int wait = firstWaitMs; readMore(master_, wait, got); wait = 0) {
  }
  return got;
}

std::string PseudoTerminal::readUntil(
    const std::function<bool(const std::string& got)>& done) const {
  std::string got;
  // done is asked before the first read, so one that holds for empty text returns without waiting.
  while (!done(got) && readMore(master_, 5000, got)) {
  }
  return got;
}

}  // namespace lofra::testing
