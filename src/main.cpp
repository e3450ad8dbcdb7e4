// lofra: wires the real terminal or the standard streams into the console, runs the run flow,
// and ends the run in one place.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/run_end.h"
#include "command_line.h"
#include "comparison/run_flow.h"
#include "console/drawn_output.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/stream_output.h"
#include "ending/afterword.h"
#include "ending/ending.h"
#include "files/file_table.h"
#include "platform/disk.h"
#include "platform/error_numbers.h"
#include "platform/io.h"
#include "platform/posix_files.h"
#include "platform/system_clock.h"
#include "platform/terminfo.h"
#include "platform/tty.h"
#include "vt/cp437.h"
#include "vt/display.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::main);
namespace {

// The console as this run has it: the real terminal or the standard streams behind the Screen
// and the key source.
struct Console {
  Tty terminal;
  std::unique_ptr<Display> display;
  std::unique_ptr<DrawnOutput> terminalOutput;
  std::unique_ptr<StreamOutput> streamOutput;
  std::unique_ptr<Screen> screen;
  std::unique_ptr<KeySource> keys;
  const Clock* keyWait = nullptr;  // timing a failure's key wait: both streams on the terminal
  // The errno of the first write of the screens' text to a redirected standard output that
  // failed; nothing more goes there after it.
  int outputError = 0;
};

// How the lookups take a bucket's bytes: from a mapping kept for the pass (the size from which a
// bucket is mapped, and the budget of them all), or with reads. Measured, a kept mapping beat the
// reads at every bucket size (no copy, no page-cache look-ups); a mapping made for each lookup
// lost to them at every size. Where the address space is short, a 32-bit process or one under a
// limit, the reads serve (or a budget of a quarter of the limit). LOFRA_MAP_FROM (bytes) sets
// another size, for the benchmark, and "none" maps nothing; anything else leaves the default.
struct BucketMapping {
  std::int64_t from = 0;
  std::size_t budget = kMappingBudget;
};

BucketMapping bucketMapping() {
  BucketMapping mapping;
  if (sizeof(void*) < 8) mapping.from = -1;
  if (const std::optional<std::uint64_t> limit = posix::addressSpaceLimit()) {
    mapping.budget = static_cast<std::size_t>(std::min<std::uint64_t>(mapping.budget, *limit / 4));
  }
  const char* given = std::getenv("LOFRA_MAP_FROM");
  if (given == nullptr) return mapping;
  if (std::strcmp(given, "none") == 0) {
    mapping.from = -1;
    return mapping;
  }
  if (*given < '0' || *given > '9') return mapping;
  char* end = nullptr;
  errno = 0;
  const long long bytes = std::strtoll(given, &end, 10);
  if (*end == '\0' && errno == 0) mapping.from = bytes;
  return mapping;
}

// Plugs in the terminal where standard input or output is one, the streams elsewhere; false
// when the terminal cannot be set up. A terminal that cannot place the cursor (TERM dumb, empty
// or unset, or an entry without cup) gets the screens as a stream gets them, and no escape
// sequence at all: not even the restore string.
bool startConsole(Console& console) {
  const bool inTerminal = Tty::isTerminal(STDIN_FILENO);
  const bool outTerminal = Tty::isTerminal(STDOUT_FILENO);
  console.keyWait = inTerminal && outTerminal ? &systemClock() : nullptr;
  // The one look at what the terminal is: its keys, whether it can be drawn on, its cursor
  // shapes, and so its restore string.
  const char* term = std::getenv("TERM");
  const int fd = inTerminal ? STDIN_FILENO : STDOUT_FILENO;
  TerminalType type;
  if (inTerminal || outTerminal) type = lookUpTerminalType(term, fd);
  const bool drawn = outTerminal && type.addressable;
  const bool linuxConsole = Display::isLinuxConsole(term);
  if (inTerminal || outTerminal) {
    const std::string_view restore = drawn ? Display::restoreSequence(linuxConsole) : "";
    if (!console.terminal.start(fd, outTerminal ? STDOUT_FILENO : fd, restore)) return false;
  }
  ScreenSink* sink = nullptr;
  if (drawn) {
    Tty& terminal = console.terminal;
    console.display =
        std::make_unique<Display>([&terminal](std::string_view bytes) { terminal.write(bytes); });
    console.display->setLinuxConsole(linuxConsole);
    console.terminalOutput =
        std::make_unique<DrawnOutput>(terminal, *console.display, systemClock(), type.title);
    sink = console.terminalOutput.get();
  } else {
    // A closed or failing standard output loses the screens, not the run.
    int& failed = console.outputError;
    auto put = [&failed](std::string_view bytes) {
      if (failed != 0) return;
      const Transfer sent = posix::writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
      if (sent.bytes < bytes.size()) failed = sent.error != 0 ? sent.error : EIO;
    };
    if (outTerminal) {
      // A terminal gets the layout a redirected output gets, but no byte of the data may act on
      // it: the stream's controls aside, each goes as its glyph. The buffer lives on from one
      // flush to the next.
      console.streamOutput = std::make_unique<StreamOutput>(
          [put, shown = std::string()](std::string_view bytes) mutable {
            shown.clear();
            appendForPlainTerminal(bytes, shown);
            put(shown);
          });
    } else {
      // A file or a pipe keeps the exact bytes.
      console.streamOutput = std::make_unique<StreamOutput>(put);
    }
    sink = console.streamOutput.get();
  }
  console.screen = std::make_unique<Screen>(*sink);
  Screen& screen = *console.screen;
  auto present = [&screen] { screen.present(); };
  if (inTerminal) {
    console.keys = std::make_unique<TerminalKeys>(console.terminal, present, std::move(type.keys));
  } else {
    console.keys = std::make_unique<StreamKeys>(STDIN_FILENO, present);
  }
  return true;
}

// What standard error says after the end; short of memory, one fixed line.
void sayAfterword(const EndFacts& facts) {
  try {
    const std::string said = afterword(facts);
    posix::writeAll(STDERR_FILENO, said.data(), said.size());
  } catch (const std::bad_alloc&) {
    std::fputs("lofra: out of memory while saying how the run ended\n", stderr);
  }
}

// The run's record, for a signal that ends it: what the output file holds.
const RunAccount* gAccount = nullptr;

// Async-signal-safe: called by the terminal's handler of a signal that ends the run.
void sayOutputOnSignal() {
  if (gAccount == nullptr) return;
  char line[512];
  const std::size_t length = incompleteOutputOnSignal(*gAccount, line, sizeof line);
  if (length > 0) posix::writeWithoutWaiting(STDERR_FILENO, line, length);
}

// The last frame, the streams flushed, the terminal as it was.
void finishConsole(Console& console) {
  if (console.terminalOutput) console.terminalOutput->finish(console.screen->frame());
  if (console.streamOutput) console.streamOutput->flush();
  console.terminal.restore();
}

}  // namespace
}  // namespace lofra

int main(int argc, char** argv) {
  using namespace lofra;
  // Before any other open: a standard stream started closed must not lend its number to a file.
  if (!io::fillClosedStandardDescriptors()) return 1;
  // Where memory is too short even to carry a failure to its report: a line and 7, no abort.
  io::endWithStatusWhenMemoryRunsOut(kOutOfMemory);
  if (auto status = answerCommandLine(argc, argv)) return *status;
  // A reader that went away (a FIFO named as a file, a closed pipe on standard output) is a
  // failed write, reported as such, not a silent death; and a file-size limit (ulimit -f) is
  // a write that fails with EFBIG: a full disk, reported. This must come before the terminal is
  // started: Tty::start leaves a signal that is ignored by then ignored, and handles the
  // others as endings that restore the terminal.
  if (!io::failWritesInsteadOfSignalling()) {
    std::fputs("lofra: cannot set up the signals\n", stderr);
    return 1;
  }
  Console console;
  if (!startConsole(console)) {
    std::fputs("lofra: cannot set up the terminal\n", stderr);
    return 1;
  }
  Screen& screen = *console.screen;
  const std::optional<std::string> cwd = posix::currentDirectory();
  SystemDisk disk;
  FileTable files(disk, cwd);
  const BucketMapping mapping = bucketMapping();
  files.mapBucketsFrom(mapping.from, mapping.budget);
  files.setBeforeWait([&screen] { screen.present(); });
  // A signal that ends the run leaves the bucket files that the set-up made.
  static const std::string signalNote = "; " + bucketFilesLine(cwd, false) + "\n";
  Tty::setSignalNote(signalNote);
  RunAccount account;
  account.listener = console.terminalOutput.get();
  account.clock = &systemClock();
  gAccount = &account;
  Tty::setSignalReport(sayOutputOnSignal);
  RunEnd end;
  try {
    runFlow(screen, *console.keys, files, account);
  } catch (const RunEnd& raised) {
    end = raised;
  } catch (const std::bad_alloc&) {
    // Memory asked for where no call raises 14 itself (the screens, the typed reply).
    end = RunEnd::failed(kOutOfStringSpace, callPointOf(CallSite::current()));
  }
  // A phase cut short wipes its status row before the report.
  account.endPhase();
  int status = endRun(end, screen, *console.keys, files, console.keyWait);
  finishConsole(console);
  // A bucket that lost lines of file #1 during the fill changed under the run as surely.
  bool fileChanged = !files.lostWorkFiles().empty();
  for (const DataSigns& seen : files.dataSigns()) fileChanged = fileChanged || seen.changed;
  status = statusAfterAll(status, fileChanged, console.outputError);
  sayAfterword({.end = end,
                .account = account,
                .signs = files.dataSigns(),
                .cwd = cwd,
                .errorsOnTerminal = Tty::isTerminal(STDERR_FILENO),
                .keysRedirected = console.keys->redirected(),
                .lineFeedAnswers = console.keys->gaveLineFeedWithoutReturn(),
                .outputError = console.outputError,
                .lockError = files.directoryLockError(),
                .output = files.resultOnDisk(),
                .lostBuckets = files.lostWorkFiles()});
  return status;
}
