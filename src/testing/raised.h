// Tests only: the end of the run that a call raises, caught so that a test can look at it.
#pragma once

#include <functional>
#include <optional>

#include "base/run_end.h"

namespace lofra::testing {

// The RunEnd the call throws; nothing when it returns.
inline std::optional<RunEnd> raisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunEnd& end) {
    return end;
  }
  return std::nullopt;
}

// The error number the call raises; 0 when it returns (or ends the run without a number).
inline int raised(const std::function<void()>& call) {
  const std::optional<RunEnd> end = raisedBy(call);
  return end ? end->failure.number : 0;
}

}  // namespace lofra::testing
