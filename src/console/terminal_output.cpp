#include "console/terminal_output.h"

#include <time.h>

#include <utility>

#include "console/status_row.h"

namespace lofra {

namespace {

constexpr std::int64_t kFrameMs = 16;

// The coarse clock is read on every change of the screen while the program is busy: it costs a
// few nanoseconds, and its few milliseconds of resolution are plenty for a 16 ms frame.
std::int64_t steadyMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

TerminalOutput::TerminalOutput(Terminal& terminal, Display& display, Clock nowMs)
    : terminal_(terminal), display_(display), now_(nowMs ? std::move(nowMs) : steadyMs) {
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
  const PhaseState& state = *phase_;
  const auto now = std::chrono::steady_clock::now();
  if (state.started != phaseStarted_) {
    timeLeft_.reset();
    phaseStarted_ = state.started;
  }
  std::optional<double> left;
  if (state.bytesTotal > 0) {
    timeLeft_.note(std::chrono::duration<double>(now - state.started).count(),
                   static_cast<double>(state.bytesDone) / static_cast<double>(state.bytesTotal));
    left = timeLeft_.secondsLeft();
  }
  display_.setStatus(statusRow(state, now, left));
}

bool TerminalOutput::frameDue() const {
  return now_() - lastMs_ >= kFrameMs;
}

void TerminalOutput::draw(const Frame& frame) {
  lastMs_ = now_();
  display_.render(frame, std::exchange(bellPending_, false));
}

void TerminalOutput::frameChanged(const Frame& frame) {
  frame_ = &frame;
  // Every write of a busy pass comes here: only the clock is read until a frame is due.
  if (!frameDue()) return;
  takeSignals();
  composeStatus();
  draw(frame);
}

void TerminalOutput::progressed(const PhaseState& state) {
  const bool ended = state.phase == Phase::none;
  phase_ = ended ? nullptr : &state;
  // The fill changes nothing on the screen: its lines bring the frames of the status row.
  if (frame_ == nullptr || (!ended && !frameDue())) return;
  takeSignals();
  composeStatus();
  draw(*frame_);
}

void TerminalOutput::bell(const Frame& frame, bool) {
  takeSignals();
  // A line of BEL bytes rings once a byte: a frame and a bell for each would flood the terminal.
  bellPending_ = true;
  if (frameDue()) draw(frame);
}

void TerminalOutput::present(const Frame& frame) {
  frame_ = &frame;
  takeSignals();
  composeStatus();
  draw(frame);
}

void TerminalOutput::finish(const Frame& frame) {
  phase_ = nullptr;
  takeSignals();
  composeStatus();
  lastMs_ = now_();
  display_.finish(frame, std::exchange(bellPending_, false));
}

}  // namespace lofra
