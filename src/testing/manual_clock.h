// A clock that stands still until the test moves it (test double).
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace lofra::testing {

struct ManualClock final : Clock {
  explicit ManualClock(std::int64_t startMs = 0) : ms(startMs) {}
  std::int64_t ms;  // both readings, in milliseconds from the clock's start
  TimePoint now() const override { return TimePoint{} + std::chrono::milliseconds(ms); }
  std::int64_t coarseMs() const override { return ms; }
};

}  // namespace lofra::testing
