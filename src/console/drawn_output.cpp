#include "console/drawn_output.h"

#include <utility>

#include "console/status_row.h"

namespace lofra {

namespace {

constexpr std::int64_t kFrameMs = 16;
// A title changes at most twice a second: a window manager redraws its bar for each.
constexpr std::int64_t kTitleMs = 500;
// XTWINOPS: push the window's title on the terminal's stack, and pop it back.
constexpr std::string_view kPushTitle = "\x1b[22;2t";
constexpr std::string_view kPopTitle = "\x1b[23;2t";

// An OSC title is xterm's, which keeps a stack of titles; another status line is a row of the
// terminal's own, emptied at the end.
bool hasTitleStack(std::string_view start) {
  return start.starts_with("\x1b]");
}

}  // namespace

DrawnOutput::DrawnOutput(Tty& terminal, Display& display, const Clock& clock,
                         const TitleLine& title)
    : terminal_(terminal), display_(display), clock_(clock), title_(title) {
  display_.setSize(terminal_.cols(), terminal_.rows());
  if (title_.start.empty()) return;
  // An empty title, and the one before it popped back where the terminal keeps a stack.
  titleRestore_ = title_.start + title_.end;
  if (hasTitleStack(title_.start)) titleRestore_.append(kPopTitle);
  Tty::setTitleRestore(titleRestore_);
}

DrawnOutput::~DrawnOutput() {
  putTitleBack();
  Tty::setTitleRestore({});
}

// The first title of a phase pushes the one the terminal had; an empty one and the pop put it
// back, and a terminal without the stack keeps the empty one, not the last progress.
void DrawnOutput::showTitle(const std::string& text, bool waiting) {
  if (text == titleText_) return;
  const std::int64_t ms = clock_.coarseMs();
  if (titleInUse_ && !waiting && ms - titleMs_ < kTitleMs) return;
  std::string bytes;
  if (!titleInUse_ && hasTitleStack(title_.start)) bytes.append(kPushTitle);
  bytes.append(title_.start).append(text).append(title_.end);
  terminal_.write(bytes);
  titleInUse_ = true;
  Tty::titleInUse(true);
  titleText_ = text;
  titleMs_ = ms;
}

void DrawnOutput::putTitleBack() {
  if (!titleInUse_) return;
  titleInUse_ = false;
  Tty::titleInUse(false);
  titleText_.clear();
  terminal_.write(titleRestore_);
}

void DrawnOutput::takeSignals() {
  // A burst of size changes is one flag, and the repaint waits for the next frame that is
  // due: a window dragged wider costs a full frame every 16 ms at most.
  bool repaint = false;
  if (terminal_.takeResized()) {
    display_.setSize(terminal_.cols(), terminal_.rows());
    repaint = true;
  }
  // Whoever had the terminal during a stop may have left anything on it; the stop put the
  // title back, and the next progress pushes it again.
  if (terminal_.takeContinued()) {
    repaint = true;
    titleInUse_ = false;
    titleText_.clear();
  }
  if (repaint) display_.invalidate();
}

// Read only when a frame goes out, so that a busy pass pays for its text once a frame.
void DrawnOutput::composeStatus(bool waiting) {
  const bool row = display_.hasStatusRow();
  if (phase_ == nullptr || (!row && title_.start.empty())) {
    display_.setStatus({});
    putTitleBack();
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
  if (row) {
    display_.setStatus(statusRow(state, now, left));
    putTitleBack();
  } else {
    // 24 or 25 rows: the progress goes to the title, never into the screen's rows.
    display_.setStatus({});
    showTitle(progressTitle(state, left), waiting);
  }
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
  composeStatus(true);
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
