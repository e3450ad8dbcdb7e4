// Draws Frames on an xterm-compatible terminal: a pure composer of the bytes that take the
// terminal from the frame it shows to the next, and the Display that keeps what it was sent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/frame.h"

namespace lofra {

// What is known of the terminal besides the cells it shows: what a frame is composed against.
struct KnownTerminal {
  int cols = kScreenCols;
  int rows = kScreenRows;
  // The Linux console, whose cursor shapes are its own (CSI ?2c, CSI ?4c) in place of DECSCUSR.
  bool linuxConsole = false;
  // Screen rows above the terminal's first row: 1 on a terminal of 24 rows while the screen's
  // last row is in use, else 0.
  int top = 0;
  // Where the terminal's cursor stands and how its mark looks, as far as is known.
  bool posKnown = false;
  int posRow = 1;
  int posCol = 1;
  std::optional<bool> shownSent;
  std::optional<CursorShape> shapeSent;
  // The notice of a terminal too small is on it, over this many rows.
  bool noticeShown = false;
  int noticeRows = 0;
  // The status row below the screen as the terminal shows it.
  std::string statusSent;

  // Too small for the screen: the terminal shows the notice instead.
  bool tooSmall() const { return cols < kScreenCols || rows < kScreenRows - 1; }
  // The terminal has a row below the screen for the status.
  bool hasStatusRow() const { return rows > kScreenRows && !tooSmall(); }
  // The terminal was cleared or used by another program: nothing on it is known but its size.
  void forget();
};

// The bytes of one frame and what is known of the terminal after them.
struct Composition {
  std::string bytes;  // one synchronized frame; empty when nothing changed
  KnownTerminal known;
  // The terminal shows the new frame's cells, which become the frame last sent; else nothing
  // the terminal shows is a frame (the notice of a terminal too small).
  bool shows = false;
};

// The difference from last (nullptr: none is known, the frame is sent in full) to next on a
// terminal as known says; status is the row wanted below the screen where the terminal has one
// (empty: none), of which only what changed is sent.
Composition composeFrame(const Frame* last, const Frame& next, const KnownTerminal& known,
                         std::string_view status = {});
// The last frame of the run: the cells as they are, the cursor shown at its place with the
// terminal's own shape, auto-wrap on. Never empty.
Composition composeLastFrame(const Frame* last, const Frame& next, const KnownTerminal& known,
                             std::string_view status = {});

// Holds the frame last sent and what is known of the terminal, and writes each composed frame.
class Display {
 public:
  using Output = std::function<void(std::string_view)>;
  // out receives each frame as one string (one write(2)).
  explicit Display(Output out);

  // True when a TERM value names the Linux console, whose cursor shapes are its own.
  static bool isLinuxConsole(const char* term);
  // Uses the Linux console's cursor shapes (CSI ?2c, CSI ?4c) in place of DECSCUSR.
  void setLinuxConsole(bool linuxConsole) { known_.linuxConsole = linuxConsole; }

  // The terminal's size; a change forgets the last frame so that the next one is full.
  void setSize(int cols, int rows);
  // Sends the difference to the last frame now; ring puts a BEL behind it, in the same write.
  void render(const Frame& frame, bool ring = false);
  // The status row below the screen, sent with the next frame where the terminal has more than
  // 25 rows (empty: none).
  void setStatus(std::string_view text);
  // True when the terminal has a row below the screen for the status.
  bool hasStatusRow() const { return known_.hasStatusRow(); }
  // Forgets the last frame: the terminal is cleared and the next frame is sent in full.
  void invalidate();
  // Sends the last frame of the run (composeLastFrame), a BEL behind it when ring.
  void finish(const Frame& frame, bool ring = false);

  // The restore string a signal handler sends: end a synchronized frame, cursor shown, shape
  // reset, auto-wrap on. Constant bytes, built with the program.
  static std::string_view restoreSequence(bool linuxConsole = false);

 private:
  void send(Composition composed, const Frame& frame, bool ring);

  Output out_;
  Frame last_{};
  bool haveLast_ = false;
  KnownTerminal known_;
  std::string statusWanted_;
};

}  // namespace lofra
