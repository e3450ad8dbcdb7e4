// The Screen's output on a terminal: each change of the Screen drawn by the Display, a resize
// or a return from a stop repainted in full.
#pragma once

#include "console/screen.h"
#include "platform/display.h"
#include "platform/terminal.h"

namespace lofra {

class TerminalOutput : public ScreenSink {
 public:
  // Draws through display onto terminal (started); takes the terminal's size and kind now.
  TerminalOutput(Terminal& terminal, Display& display);

  // The frame to draw: the Screen's, known only once the Screen (which takes this sink) exists.
  void attach(const Frame& frame) { frame_ = &frame; }

  // A frame at most every 16 ms while the program is busy.
  void frameChanged() override;
  // The frame, then the bell.
  void ringBell() override;
  // Draws the frame now; called before every wait for a key.
  void present() override;
  // The last frame of the run, with the cursor shown as the terminal had it.
  void finish();

 private:
  void takeSignals();
  Terminal& terminal_;
  Display& display_;
  const Frame* frame_ = nullptr;
};

}  // namespace lofra
