// The Screen's output on a terminal: each change of the Screen drawn by the Display, a resize
// or a return from a stop repainted in full; on a tall terminal the progress of the long phases
// on the row below the screen.
#pragma once

#include "base/progress.h"
#include "console/screen.h"
#include "platform/display.h"
#include "platform/terminal.h"

namespace lofra {

class TerminalOutput : public ScreenSink, public ProgressListener {
 public:
  // Draws through display onto terminal (started); takes the terminal's size now.
  TerminalOutput(Terminal& terminal, Display& display);

  // A frame at most every 16 ms while the program is busy, whatever changed.
  void changed(const Frame& frame) override { frameChanged(frame); }
  void wrote(const Frame& frame, std::string_view, bool) override { frameChanged(frame); }
  void glyph(const Frame& frame, std::uint8_t) override { frameChanged(frame); }
  void plain(const Frame& frame, std::string_view) override { frameChanged(frame); }
  // The frame, then the bell.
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
  Terminal& terminal_;
  Display& display_;
  const Frame* frame_ = nullptr;  // the Screen's frame, as it was last handed over
  const PhaseState* phase_ = nullptr;
};

}  // namespace lofra
