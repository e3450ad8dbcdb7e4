// The lofra binary on a real 80 x 25 pseudo-terminal, its output read through a terminal
// emulator, so that a test sees what a user sees: cells as code page 437 bytes, the cursor, and
// whether the cursor is shown; and, where a test asks, the bytes as they were sent.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "testing/scratch_dir.h"

struct VTerm;

namespace lofra::e2e {

using testing::ScratchDir;

// What the program's standard input is: the terminal, closed, or /dev/null.
enum class Input { terminal, closed, devNull };

struct PtyOptions {
  // When set, the program's standard output goes to this file; its input stays the terminal.
  std::string stdoutFile;
  // What to run: the lofra binary, or a shell that runs it.
  std::vector<std::string> argv{lofraBinary()};
  // The terminal's rows: 25, or 24 as most terminals have by default.
  int rows = 25;
  // NAME=value entries for the program's environment, over the inherited ones.
  std::vector<std::string> env{};
  Input input = Input::terminal;
  // Whether the pty is the program's controlling terminal (it is always in a session of its own).
  bool controlling = true;
  // The program runs as a shell runs a job: in a process group of its own in the foreground,
  // below a session leader that waits for it, so that SIGTSTP can stop it.
  bool jobControl = false;
  // Keeps every byte the program sends, for raw().
  bool keepRaw = false;
  // Standard error on the terminal, as a user has it; by default it is kept apart for errors(),
  // so that what the program says there after the end does not move the screen.
  bool errorsOnTerminal = false;
};

// A cursor place, counted from 1 like the program's rows and columns.
struct Cell {
  int row;
  int col;
  bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell);

// Cursor shapes as the emulator reports them after DECSCUSR.
enum class CursorShape { block = 1, underline = 2, bar = 3 };

class PtySession {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  // Starts the program on a fresh pty of 80 x options.rows with dir as its current directory.
  explicit PtySession(const ScratchDir& dir, PtyOptions options = {});
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Bytes as the terminal sends them for keys ("\r" Enter, "\x7f" Backspace, "\x1b[D" Left).
  void send(std::string_view bytes);
  void sendSignal(int signal);
  // The process started on the terminal: the program, or the shell that runs it.
  pid_t pid() const { return pid_; }
  // The lofra process: pid(), or under job control the job below it (-1 while there is none).
  pid_t program() const;
  // Closes the master side under the program: its terminal is gone.
  void closeMaster();

  // The terminal's rows.
  int rows() const { return rows_; }
  // Row r (1 to rows()) as 80 code page 437 bytes: blank for an empty cell, 0 for a glyph that has
  // no code page 437 byte.
  std::string row(int r) const;
  // Row r without its trailing blanks.
  std::string text(int r) const;
  // Where the terminal's cursor stands, whether it is shown, and its shape.
  Cell cursor() const;
  bool cursorVisible() const { return cursorVisible_; }
  CursorShape cursorShape() const { return cursorShape_; }
  // The terminal's title as it stands, and every title it was given in turn (OSC 0 and 2). The
  // terminal keeps a stack of titles as xterm does: CSI 22 t pushes the title, CSI 23 t pops it.
  const std::string& title() const { return title_; }
  const std::vector<std::string>& titles() const { return titles_; }
  std::size_t titlesPushed() const { return titleStack_.size(); }
  // The whole screen with the cursor, for failure messages.
  std::string dump() const;

  // Gives the terminal a new size, as a window resized does (the program gets SIGWINCH); the
  // emulator takes the new size too.
  void resize(int rows);
  // Reads the terminal's output until done() holds; false when the guard runs out first or when
  // the program has ended and its output is drained without done() holding.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = kGuard);
  // Waits until row r reads exactly text (trailing blanks aside).
  bool waitForText(int r, std::string_view text);
  // Reads output for a while; true when the program is still running at the end of it.
  bool stillRunningAfter(std::chrono::milliseconds window);
  // Waits for the end of the program and drains its output; nothing when the guard runs out.
  std::optional<ExitStatus> waitExit(std::chrono::milliseconds guard = kGuard);
  // Sends key again and again until the program ends: a key wait that first throws away keys
  // typed ahead cannot swallow all of them.
  std::optional<ExitStatus> pressUntilExit(std::string_view key);

  // What the program wrote to standard error so far (nothing with options.errorsOnTerminal).
  std::string errors() const;
  // Everything the program sent, byte for byte (options.keepRaw).
  const std::string& raw() const { return raw_; }
  // Reads output until what was sent from byte from on holds bytes. Only for bytes that are sent
  // as they stand (the stream of a terminal without escapes, a fixed control sequence): a frame
  // may move the cursor over a blank rather than write it, so its text is waited for on the
  // screen (waitUntil, waitForText).
  bool waitForRaw(std::string_view bytes, size_t from = 0);
  // The CPU seconds the process started on the terminal used in all, once it has ended.
  double cpuSeconds() const;

  // The pty's settings before the program started, and now.
  const termios& termiosAtStart() const { return termiosAtStart_; }
  termios termiosNow() const;

 private:
  void pump(int timeoutMs);
  void readAvailable();
  bool ended() const { return status_.has_value() && !masterOpen_; }
  friend struct EmulatorHooks;

  struct VTermFree {
    void operator()(VTerm* vt) const;
  };
  std::unique_ptr<VTerm, VTermFree> vt_;
  int master_ = -1;
  int errors_ = -1;  // an in-memory file behind the program's standard error
  bool masterOpen_ = true;
  pid_t pid_ = -1;
  bool jobControl_ = false;
  mutable pid_t jobPid_ = -1;
  bool keepRaw_ = false;
  std::string raw_;
  std::optional<ExitStatus> status_;
  rusage usage_{};
  termios termiosAtStart_{};
  int rows_ = kRows;
  bool cursorVisible_ = true;
  CursorShape cursorShape_ = CursorShape::block;
  std::string title_;
  std::vector<std::string> titles_;
  std::vector<std::string> titleStack_;
};

// The fields in which two terminal settings differ, named; empty when they are equal.
std::string termiosDifferences(const termios& before, const termios& after);

}  // namespace lofra::e2e
