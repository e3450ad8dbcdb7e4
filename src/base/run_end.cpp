/*
 * Each function builds a RunEnd and throws it by value, so local objects are destroyed on the way
 * to the catch.
 */
#include "base/run_end.h"

#include <utility>

namespace lofra {

void raiseRunTimeError(int number, const CallSite& at) {
  throw RunEnd::failed(number, callPointOf(at));
}

// Only the pointer is kept, so note must outlive the unwinding, as a string literal does.
void raiseRunTimeError(int number, const char* note, const CallSite& at) {
  RunEnd end = RunEnd::failed(number, callPointOf(at));
  end.note = note;
  throw end;
}

void raiseStepFailure(int number, FailStep step, int systemError, const CallSite& at) {
  RunEnd end = RunEnd::failed(number, callPointOf(at));
  end.failure.step = step;
  end.failure.systemError = systemError;
  throw end;
}

// The call point is set after the move, which would otherwise overwrite it.
void raiseFailure(Failure failure, const CallSite& at) {
  RunEnd end = RunEnd::of(EndReason::failure);
  end.failure = std::move(failure);
  end.failure.callPoint = callPointOf(at);
  throw end;
}

// No call site is taken, so the call point stays 0.
void inputEndedTooSoon(const char* note) {
  RunEnd end = RunEnd::of(EndReason::inputEnded);
  end.failure.number = kPastEnd;
  end.note = note;
  throw end;
}

void breakEnd() {
  throw RunEnd::of(EndReason::breakKey);
}

void endOfInput() {
  throw RunEnd::of(EndReason::normal);
}

void terminalLost() {
  throw RunEnd::of(EndReason::hangup);
}

}  // namespace lofra
