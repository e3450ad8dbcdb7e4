// How a run ends: the one value that carries a failure, a break or a normal end out to main.
// A leaf header: every layer includes it to raise. main catches the end of the run; endRun
// (ending/) catches only a failure of its own closing of the files and a key wait's hang-up.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/failure.h"

namespace lofra {

// The call in the program whose operation may fail; its line names the call point of a report.
// Taken as a default argument, current() names the caller's line (the builtins work in both
// compilers the project is built with). The report's address is that source line, which the
// user sees on the screen and may have noted: in a file that makes call points of its own
// (CallFile), a line added or removed above a call moves the address of every call below it.
class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) {
    return CallSite(file, line);
  }
  constexpr const char* fileName() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr CallSite(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// The error numbers the program raises (their texts are in ending/messages).
enum ErrorNumber : int {
  kIllegalCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kBadNumber = 52,
  kNotFound = 53,
  kBadMode = 54,
  kAlreadyOpen = 55,
  kDeviceIo = 57,
  kDiskFull = 61,
  kPastEnd = 62,
  kBadName = 64,
  kTooManyFiles = 67,
  kUnavailable = 68,
  kDenied = 70,
  kAccessError = 75,
  kNoPath = 76,
};

// Why the run ends.
enum class EndReason : std::uint8_t {
  normal,      // the run flow finished, or a redirected standard input ended at a key poll
  failure,     // an operation failed with an error number
  breakKey,    // Ctrl-C or Ctrl-Break while a reply was typed
  hangup,      // the terminal went away under the program
  inputEnded,  // a redirected standard input ended before the answer that starts the comparison
};

// Thrown by the functions below that end the run (raiseRunTimeError, raiseStepFailure,
// raiseFailure, breakEnd, endOfInput, inputEndedTooSoon, terminalLost); main catches it and ends
// the run.
struct RunEnd {
  EndReason reason = EndReason::normal;
  // For a failure, all of it; its number also for an input that ended too soon (62).
  Failure failure;
  // What standard error says of this end once the terminal is put back (a fixed text), or none.
  const char* note = nullptr;

  // An end of this reason.
  static RunEnd of(EndReason reason) {
    RunEnd end;
    end.reason = reason;
    return end;
  }
  // A failure known by its number and call point alone.
  static RunEnd failed(int number, std::uint16_t callPoint) {
    RunEnd end = of(EndReason::failure);
    end.failure.number = static_cast<std::uint8_t>(number);
    end.failure.callPoint = callPoint;
    return end;
  }
};

// The files that make call points of their own (their calls leave the call site to its
// default), each with the number it gives the top four bits of a call point. The number belongs
// to the file, not to its place in a list: each of these files checks its own with
// callFileOf(__FILE__) in a static_assert, so a rename fails the build instead of moving every
// report address of that file, and `make check` (.ci/check_call_points.py) fails when a file
// makes call points without such a check, which would give it `other`.
enum class CallFile : unsigned {
  other = 15,  // a test, or any file not named here
  runFlow = 1,
  bucketFiles = 2,
  lookupPass = 3,
  typedLine = 4,
  screen = 5,
  ending = 6,
  main = 7,
  keys = 8,
};

// The number of the file at path (its base name decides); CallFile::other for any other file.
constexpr CallFile callFileOf(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  struct Entry {
    std::string_view name;
    CallFile file;
  };
  constexpr Entry kFiles[] = {
      {"run_flow.cpp", CallFile::runFlow},
      {"bucket_files.cpp", CallFile::bucketFiles},
      {"lookup_pass.cpp", CallFile::lookupPass},
      {"typed_line.cpp", CallFile::typedLine},
      {"screen.cpp", CallFile::screen},
      {"ending.cpp", CallFile::ending},
      {"main.cpp", CallFile::main},
      {"keys.cpp", CallFile::keys},
  };
  for (const Entry& entry : kFiles) {
    if (entry.name == path) return entry.file;
  }
  return CallFile::other;
}

// The fixed call point of a call site: its line in the low 12 bits and the number of its file
// in the top 4, so that every call of the program has a point of its own.
constexpr std::uint16_t callPointOf(const CallSite& site) {
  const auto file = static_cast<unsigned>(callFileOf(site.fileName()));
  return static_cast<std::uint16_t>((file << 12) | (site.line() & 0xFFFu));
}

// Ends the run with the failure report for this error number (1 to 255); never returns.
[[noreturn]] void raiseRunTimeError(int number, const CallSite& at = CallSite::current());
// The same, with a fixed text that standard error gives after the end.
[[noreturn]] void raiseRunTimeError(int number, const char* note,
                                    const CallSite& at = CallSite::current());

// The same for a failure of a step, with the errno that caused it (0 where a rule refused);
// standard error names the step. Where the step was on a file, the open-file table adds which
// file as the failure leaves it.
[[noreturn]] void raiseStepFailure(int number, FailStep step, int systemError,
                                   const CallSite& at = CallSite::current());
// The same for a failure known whole (its number and step set; its call point is at's).
[[noreturn]] void raiseFailure(Failure failure, const CallSite& at = CallSite::current());

// Ends the run with "*Break*"; called by the line editor on Ctrl-C or Ctrl-Break.
[[noreturn]] void breakEnd();

// Ends the run normally, without report or key wait (a redirected standard input ran out).
[[noreturn]] void endOfInput();

// Ends the run with the screens as they stand and status 62: a redirected standard input ran
// out before the answer that starts the comparison, so nothing was compared.
[[noreturn]] void inputEndedTooSoon(const char* note);

// Ends the run because the terminal is gone (its line hung up).
[[noreturn]] void terminalLost();

}  // namespace lofra
