#include "console/drawn_output.h"

#include <utility>

#include "console/status_row.h"

namespace lofra {

namespace {

constexpr std::int64_t kFrameMs = 16;

}  // namespace

DrawnOutput::DrawnOutput(Tty& terminal, Display& display, const Clock& clock)
    : terminal_(terminal), display_(display), clock_(clock) {
  display_.setSize(terminal_.cols(), terminal_.rows());
}

void DrawnOutput::takeSignals() {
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
void DrawnOutput::composeStatus() {
  if (phase_ == nullptr || !display_.hasStatusRow()) {
    display_.setStatus({});
    return;
  }
  const PhaseState& state = *phase_;
  const Clock::TimePoint now = clock_.now();
  if (state.started != phaseStarted_) {
    timeLeft_.reset();
    lookupTimeLeft_.reset();
    phaseStarted_ = state.started;
  }
  std::optional<double> left;
  const double seconds = std::chrono::duration<double>(now - state.started).count();
  if (state.bytesTotal > 0 && state.spread != nullptr) {
    // A lookup's cost is known from its bucket: the rest is estimated from the buckets ahead.
    lookupTimeLeft_.note(seconds, state);
    left = lookupTimeLeft_.secondsLeft();
  } else if (state.bytesTotal > 0) {
    timeLeft_.note(seconds,
                   static_cast<double>(state.bytesDone) / static_cast<double>(state.bytesTotal));
    left = timeLeft_.secondsLeft();
  }
  display_.setStatus(statusRow(state, now, left));
}

bool DrawnOutput::frameDue() const {
  return clock_.coarseMs() - lastMs_ >= kFrameMs;
}

void DrawnOutput::draw(const Frame& frame) {
  lastMs_ = clock_.coarseMs();
  display_.render(frame, std::exchange(bellPending_, false));
}

void DrawnOutput::frameChanged(const Frame& frame) {
  frame_ = &frame;
  // Every write of a busy pass comes here: only the clock is read until a frame is due.
  if (!frameDue()) return;
  takeSignals();
  composeStatus();
  draw(frame);
}

void DrawnOutput::progressed(const PhaseState& state) {
  const bool ended = state.phase == Phase::none;
  phase_ = ended ? nullptr : &state;
  // The fill changes nothing on the screen: its lines bring the frames of the status row.
  if (frame_ == nullptr || (!ended && !frameDue())) return;
  takeSignals();
  composeStatus();
  draw(*frame_);
}

void DrawnOutput::bell(const Frame& frame, bool) {
  takeSignals();
  // A line of BEL bytes rings once a byte: a frame and a bell for each would flood the terminal.
  bellPending_ = true;
  if (frameDue()) draw(frame);
}

void DrawnOutput::present(const Frame& frame) {
  frame_ = &frame;
  takeSignals();
  composeStatus();
  draw(frame);
}

void DrawnOutput::finish(const Frame& frame) {
  phase_ = nullptr;
  takeSignals();
  composeStatus();
  lastMs_ = clock_.coarseMs();
  display_.finish(frame, std::exchange(bellPending_, false));
}

}  // namespace lofra
