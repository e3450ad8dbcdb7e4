#include "console/terminal_output.h"

#include "console/status_row.h"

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

// Read only when a frame goes out, so that a busy pass pays for its text once a frame.
void TerminalOutput::composeStatus() {
  if (phase_ == nullptr || !display_.hasStatusRow()) {
    display_.setStatus({});
    return;
  }
  display_.setStatus(statusRow(*phase_, std::chrono::steady_clock::now()));
}

void TerminalOutput::frameChanged(const Frame& frame) {
  frame_ = &frame;
  // Every write of a busy pass comes here: only the clock is read until a frame is due.
  if (!display_.frameDue()) return;
  takeSignals();
  composeStatus();
  display_.render(frame);
}

void TerminalOutput::progressed(const PhaseState& state) {
  const bool ended = state.phase == Phase::none;
  phase_ = ended ? nullptr : &state;
  // The fill changes nothing on the screen: its lines bring the frames of the status row.
  if (frame_ == nullptr || (!ended && !display_.frameDue())) return;
  takeSignals();
  composeStatus();
  display_.render(*frame_);
}

void TerminalOutput::bell(const Frame& frame, bool) {
  takeSignals();
  display_.bell(frame);
}

void TerminalOutput::present(const Frame& frame) {
  frame_ = &frame;
  takeSignals();
  composeStatus();
  display_.render(frame);
}

void TerminalOutput::finish(const Frame& frame) {
  phase_ = nullptr;
  takeSignals();
  composeStatus();
  display_.finish(frame);
}

}  // namespace lofra
