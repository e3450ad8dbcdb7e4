// The Screen's output on a terminal: when a frame goes to the Display (at most one every 16 ms
// while the program is busy), the bells held back meanwhile, a resize or a return from a stop
// repainted in full; on a tall terminal the progress of the long phases on the row below the
// screen.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"
#include "base/progress.h"
#include "console/screen.h"
#include "console/time_left.h"
#include "platform/tty.h"
#include "vt/display.h"

namespace lofra {

class DrawnOutput : public ScreenSink, public ProgressListener {
 public:
  // Draws through display onto terminal (started); takes the terminal's size now. clock paces
  // the frames and times the status row.
  DrawnOutput(Tty& terminal, Display& display, const Clock& clock);

  // A frame at most every 16 ms while the program is busy, whatever changed.
  void changed(const Frame& frame) override { frameChanged(frame); }
  void wrote(const Frame& frame, std::string_view, bool) override { frameChanged(frame); }
  void glyph(const Frame& frame, std::uint8_t) override { frameChanged(frame); }
  void plain(const Frame& frame, std::string_view) override { frameChanged(frame); }
  // The frame, then the bell; while the frame is held back (less than 16 ms since the last),
  // the bell waits for the next frame, and all bells rung until then sound once with it.
  void bell(const Frame& frame, bool inText) override;
  // Draws the frame now; called before every wait for a key.
  void present(const Frame& frame) override;
  // The last frame of the run, with the cursor shown as the terminal had it.
  void finish(const Frame& frame);
  // The status row follows state with the frames, and is wiped at once when the phase ends.
  void progressed(const PhaseState& state) override;

 private:
  void frameChanged(const Frame& frame);
  void takeSignals();
  void composeStatus();
  // True when the last frame is at least 16 ms old.
  bool frameDue() const;
  void draw(const Frame& frame);

  Tty& terminal_;
  Display& display_;
  const Clock& clock_;
  std::int64_t lastMs_ = -1000;
  bool bellPending_ = false;
  const Frame* frame_ = nullptr;  // the Screen's frame, as it was last handed over
  const PhaseState* phase_ = nullptr;
  // The estimate of the phase under way, and when that phase began.
  TimeLeft timeLeft_;
  LookupTimeLeft lookupTimeLeft_;
  Clock::TimePoint phaseStarted_{};
};

}  // namespace lofra
