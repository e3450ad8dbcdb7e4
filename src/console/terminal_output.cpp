#include "console/terminal_output.h"

#include <cstdlib>

namespace lofra {

TerminalOutput::TerminalOutput(Terminal& terminal, Display& display)
    : terminal_(terminal), display_(display) {
  display_.setLinuxConsole(Display::isLinuxConsole(std::getenv("TERM")));
  display_.setSize(terminal_.cols(), terminal_.rows());
}

void TerminalOutput::takeSignals() {
  // A burst of size changes is one flag, and the repaint waits for the next frame that is
  // due: a window dragged wider costs a full frame every 16 ms at most.
  bool repaint = false;
  if (terminal_.takeResized()) {
    display_.setSize(terminal_.cols(), terminal_.rows());
    repaint = true;
  }
  // Whoever had the terminal during a stop may have left anything on it.
  if (terminal_.takeContinued()) repaint = true;
  if (repaint) display_.invalidate();
}

void TerminalOutput::frameChanged() {
  // Every write of a busy pass comes here: only the clock is read until a frame is due.
  if (frame_ == nullptr || !display_.frameDue()) return;
  takeSignals();
  display_.render(*frame_);
}

void TerminalOutput::ringBell() {
  if (frame_ == nullptr) return;
  takeSignals();
  display_.bell(*frame_);
}

void TerminalOutput::present() {
  if (frame_ == nullptr) return;
  takeSignals();
  display_.render(*frame_);
}

void TerminalOutput::finish() {
  if (frame_ == nullptr) return;
  takeSignals();
  display_.finish(*frame_);
}

}  // namespace lofra
