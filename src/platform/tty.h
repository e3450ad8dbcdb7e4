// The real terminal: raw mode saved once and restored at every end, the signals that must
// restore it, its size, and waiting for its input without spending CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lofra {

// There is one real terminal: while one Tty is started, another's start() fails.
class Tty {
 public:
  Tty() = default;
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  // Restores the terminal if it is still started.
  ~Tty() { restore(); }

  // True when fd is a terminal.
  static bool isTerminal(int fd);

  // Saves the settings of the terminal on inFd, sets raw mode and installs the signal handlers
  // that restore it. restore is what goes to outFd, when it is a terminal, at every end: bytes
  // that live as long as the program (the Display's restoreSequence). Returns false (and
  // changes nothing) when the settings cannot be read or set or a handler cannot be installed.
  // A signal that is ignored when it is called stays ignored: that is how main's ignoring of
  // SIGPIPE and SIGXFSZ, which must come first, survives it.
  bool start(int inFd, int outFd, std::string_view restore);
  // What standard error says behind "lofra: ended by SIGTERM" when a signal ends the program
  // while the terminal is started: bytes that live as long as the program, a line end last.
  static void setSignalNote(std::string_view note);
  // What the handler of such a signal calls after the note, to say more; async-signal-safe.
  static void setSignalReport(void (*report)());
  // The bytes that put the terminal's title back (see DrawnOutput), set once before the title
  // is first used; while titleInUse says so they go out before the restore string, at every
  // end and at a stop, which leaves the title as it was put back.
  static void setTitleRestore(std::string_view bytes);
  static void titleInUse(bool inUse);
  // Puts back the settings found at start and sends the restore string (cursor shown, shape
  // reset, auto-wrap on); safe to call more than once.
  void restore();

  // Columns and rows of the terminal now (80 x 25 when unknown).
  int cols() const;
  int rows() const;

  // Consumes the flag set by SIGWINCH: true once after each burst of size changes.
  bool takeResized();
  // Consumes the flag set when the program came back from a stop (SIGTSTP, SIGCONT): raw mode
  // is already set again, the caller repaints in full.
  bool takeContinued();

  enum class Wait { readable, timeout, interrupted, hangup };
  // Waits until input is readable, timeoutMs passes (-1: no limit), a signal arrives, or the
  // terminal hangs up.
  Wait waitReadable(int timeoutMs);
  // Reads what is available without waiting; 0 when nothing is there, -1 when the terminal is
  // gone.
  long readAvailable(std::uint8_t* buffer, std::size_t size);
  // Throws away input not yet read.
  void discardInput();
  // Writes all bytes to the terminal (retrying short writes and EINTR).
  void write(std::string_view bytes);

 private:
  int in_ = -1;
  int out_ = -1;
  bool started_ = false;
  unsigned signalsSeen_ = 0;
};

}  // namespace lofra
