// Draws Frames on an xterm-compatible terminal, sending only what changed since the last frame,
// and at most one frame every 16 ms while the program is busy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/frame.h"

namespace lofra {

class Display {
 public:
  using Output = std::function<void(std::string_view)>;
  // out receives each frame as one string (one write(2)); nowMs is the clock (injectable for
  // tests).
  explicit Display(Output out, std::function<std::int64_t()> nowMs = {});

  // True when a TERM value names the Linux console, whose cursor shapes are its own.
  static bool isLinuxConsole(const char* term);
  // Uses the Linux console's cursor shapes (CSI ?2c, CSI ?4c) in place of DECSCUSR.
  void setLinuxConsole(bool linuxConsole) { linux_ = linuxConsole; }

  // The terminal's size; a change forgets the last frame so that the next one is full.
  void setSize(int cols, int rows);
  // Sends the difference to the last frame now.
  void render(const Frame& frame);
  // True when the last frame is at least 16 ms old.
  bool frameDue() const;
  // Renders, then sounds the bell; while the frame is held back (less than 16 ms since the
  // last), the bell waits for the next frame, and all bells rung until then sound once with it.
  void bell(const Frame& frame);
  // The status row below the screen, sent with the next frame where the terminal has more than
  // 25 rows (empty: none). Only what changed in it is sent.
  void setStatus(std::string_view text);
  // True when the terminal has a row below the screen for the status.
  bool hasStatusRow() const { return rows_ > kScreenRows && !tooSmall(); }
  // Forgets the last frame: the terminal is cleared and the next frame is sent in full.
  void invalidate();
  // The last frame of the run: the cells as they are, the cursor shown at its place with the
  // terminal's own shape, auto-wrap on.
  void finish(const Frame& frame);

  // The restore string a signal handler sends: end a synchronized frame, cursor shown, shape
  // reset, auto-wrap on. Constant bytes, built with the program.
  static std::string_view restoreSequence(bool linuxConsole = false);

 private:
  bool tooSmall() const { return cols_ < kScreenCols || rows_ < kScreenRows - 1; }
  void chooseView(const Frame& frame);
  int terminalRow(int screenRow) const;
  std::string compose(const Frame& frame);
  void drawCells(std::string& s, const Frame& frame);
  void drawRow(std::string& s, const Frame& frame, int row, bool full);
  void moveTo(std::string& s, int row, int col, const std::uint8_t* cells);
  void putGlyph(std::string& s, std::uint8_t byte, int col);
  void placeCursor(std::string& s, const Frame& frame);
  void noticeBytes(std::string& s);
  void drawStatus(std::string& s);

  Output out_;
  std::function<std::int64_t()> now_;
  Frame last_{};
  bool haveLast_ = false;
  bool linux_ = false;
  bool noticeShown_ = false;
  bool bellPending_ = false;
  int noticeRows_ = 0;
  int cols_ = 80;
  int rows_ = 25;
  // Screen rows above the terminal's first row: 1 on a terminal of 24 rows while the screen's
  // last row is in use, else 0.
  int top_ = 0;
  std::int64_t lastMs_ = -1000;
  // Where the terminal's cursor stands and how its mark looks, as far as this Display knows.
  bool posKnown_ = false;
  int posRow_ = 1;
  int posCol_ = 1;
  std::optional<bool> shownSent_;
  std::optional<CursorShape> shapeSent_;
  // The status row as wanted and as the terminal shows it.
  std::string statusWanted_;
  std::string statusSent_;
};

}  // namespace lofra
