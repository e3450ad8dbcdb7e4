/*
 * Builds the RunEnd for each way a run can stop and throws it, so that the stack unwinds up to the
 * handler. Failures carry the call point of the site handed in by the caller; the other ends carry
 * 0.
 */
#include "base/run_end.h"

namespace lofra {

void raiseRunTimeError(int number, const CallSite& at) {
  throw RunEnd{EndReason::failure, static_cast<std::uint8_t>(number), callPointOf(at)};
}

void raiseRunTimeError(int number, const char* note, const CallSite& at) {
  throw RunEnd{EndReason::failure, static_cast<std::uint8_t>(number), callPointOf(at), note};
}

void raiseStepFailure(int number, FailStep step, int fileNumber, int systemError,
                      const CallSite& at) {
  // The note stays null, since step, file number and errno tell what failed.
  RunEnd end{EndReason::failure, static_cast<std::uint8_t>(number), callPointOf(at)};
  end.step = step;
  end.fileNumber = static_cast<std::uint8_t>(fileNumber);
  end.systemError = systemError;
  throw end;
}

void inputEndedTooSoon(const char* note) {
  throw RunEnd{EndReason::inputEnded, kPastEnd, 0, note};
}

void breakEnd() {
  throw RunEnd{EndReason::breakKey, 0, 0};
}

void endOfInput() {
  throw RunEnd{EndReason::normal, 0, 0};
}

void terminalLost() {
  throw RunEnd{EndReason::hangup, 0, 0};
}

}  // namespace lofra
