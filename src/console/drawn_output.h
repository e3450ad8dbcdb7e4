// The Screen's output on a terminal: when a frame goes to the Display (at most one every 16 ms
// while the program is busy), the bells held back meanwhile, a resize or a return from a stop
// repainted in full; on a tall terminal the progress of the long phases on the row below the
// screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/progress.h"
#include "console/screen.h"
#include "console/time_left.h"
#include "platform/terminfo.h"
#include "platform/tty.h"
#include "vt/display.h"

namespace lofra {

class DrawnOutput : public ScreenSink, public ProgressListener {
 public:
  // Draws through display onto terminal (started); takes the terminal's size now. clock paces
  // the frames and times the status row. Where title names a title or status line apart from
  // the screen, the progress goes there while the status row has no room, and the title is put
  // back at the end of each phase, and by the terminal's restore at any end.
  DrawnOutput(Tty& terminal, Display& display, const Clock& clock, const TitleLine& title = {});
  DrawnOutput(const DrawnOutput&) = delete;
  DrawnOutput& operator=(const DrawnOutput&) = delete;
  ~DrawnOutput() override;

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
  // waiting: the program is about to wait, so the title is brought up to date at once.
  void composeStatus(bool waiting = false);
  void showTitle(const std::string& text, bool waiting);
  void putTitleBack();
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
  // The title line: its start and end bytes (none: empty), whether the progress is in it and
  // what it says, and when it last changed.
  TitleLine title_;
  std::string titleRestore_;
  bool titleInUse_ = false;
  std::string titleText_;
  std::int64_t titleMs_ = 0;
};

}  // namespace lofra
