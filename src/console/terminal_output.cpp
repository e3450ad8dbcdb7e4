#include "console/terminal_output.h"

namespace lofra {

TerminalOutput::TerminalOutput(Terminal& terminal, Display& display)
    : terminal_(terminal), display_(display) {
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

void TerminalOutput::frameChanged(const Frame& frame) {
  // Every write of a busy pass comes here: only the clock is read until a frame is due.
  if (!display_.frameDue()) return;
  takeSignals();
  display_.render(frame);
}

void TerminalOutput::bell(const Frame& frame, bool) {
  takeSignals();
  display_.bell(frame);
}

void TerminalOutput::present(const Frame& frame) {
  takeSignals();
  display_.render(frame);
}

void TerminalOutput::finish(const Frame& frame) {
  takeSignals();
  display_.finish(frame);
}

}  // namespace lofra
