// lofra: wires the real terminal or the standard streams into the console, runs the run flow,
// and ends the run in one place.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "comparison/run_flow.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/stream_output.h"
#include "console/terminal_output.h"
#include "ending/ending.h"
#include "ending/run_end.h"
#include "files/line_file.h"
#include "platform/display.h"
#include "platform/posix_files.h"
#include "platform/terminal.h"

int main() {
  using namespace lofra;
  // A reader that went away (a FIFO named as a file, a closed pipe on standard output) is a
  // failed write, reported as such, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  const bool inTerminal = Terminal::isTerminal(STDIN_FILENO);
  const bool outTerminal = Terminal::isTerminal(STDOUT_FILENO);

  Terminal terminal;
  if (inTerminal || outTerminal) {
    const int fd = inTerminal ? STDIN_FILENO : STDOUT_FILENO;
    if (!terminal.start(fd, outTerminal ? STDOUT_FILENO : fd)) {
      std::fputs("lofra: cannot set up the terminal\n", stderr);
      return 1;
    }
  }

  std::unique_ptr<Display> display;
  std::unique_ptr<TerminalOutput> terminalOutput;
  std::unique_ptr<StreamOutput> streamOutput;
  ScreenSink* sink = nullptr;
  if (outTerminal) {
    display =
        std::make_unique<Display>([&terminal](std::string_view bytes) { terminal.write(bytes); });
    terminalOutput = std::make_unique<TerminalOutput>(terminal, *display);
    sink = terminalOutput.get();
  } else {
    streamOutput = std::make_unique<StreamOutput>(STDOUT_FILENO);
    sink = streamOutput.get();
  }
  Screen screen(*sink, !outTerminal);
  if (terminalOutput) terminalOutput->attach(screen.frame());

  std::unique_ptr<KeySource> keys;
  if (inTerminal) {
    keys = std::make_unique<TerminalKeys>(terminal, [&screen] { screen.present(); });
  } else {
    keys = std::make_unique<StreamKeys>(STDIN_FILENO, [&screen] { screen.present(); });
  }

  FileTable files(posix::currentDirectory());
  files.setBeforeWait([&screen] { screen.present(); });
  RunEnd end;
  try {
    runFlow(screen, *keys, files);
  } catch (const RunEnd& raised) {
    end = raised;
  } catch (const std::bad_alloc&) {
    end = RunEnd{EndReason::failure, 14, 0};
  }
  const int status = endRun(end, screen, *keys, files, inTerminal && outTerminal);

  if (terminalOutput) terminalOutput->finish();
  if (streamOutput) streamOutput->flush();
  terminal.restore();
  return status;
}
