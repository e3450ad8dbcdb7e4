// A clock that stands still until the test moves it, or a pause does (test double).
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace lofra::testing {

struct ManualClock final : Clock {
  explicit ManualClock(std::int64_t startMs = 0) : ms(startMs) {}
  // Both readings, in milliseconds from the clock's start; a pause moves them on at once.
  mutable std::int64_t ms;
  TimePoint now() const override { return TimePoint{} + std::chrono::milliseconds(ms); }
  std::int64_t coarseMs() const override { return ms; }
  void pause(int pauseMs) const override { ms += pauseMs; }
};

}  // namespace lofra::testing
