// Tests only: a real pseudo-terminal of 80 x 25, the program on its slave side and the test
// reading and typing on its master side.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace lofra::testing {

class PseudoTerminal {
 public:
  // Both sides are -1 when no pseudo-terminal could be opened.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  // The terminal settings as the program's side has them now.
  termios settings() const;
  // The size the program's side reads back; no signal is sent.
  void setSize(int cols, int rows) const;
  // Closes the master side: the program's side sees a hangup.
  void closeMaster();
  // Everything the program has written so far; waits up to firstWaitMs for the first byte.
  std::string drain(int firstWaitMs = 0) const;
  // What the program writes until done holds for it (5 s without a byte only guard a hang).
  std::string readUntil(const std::function<bool(const std::string& got)>& done) const;

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace lofra::testing
