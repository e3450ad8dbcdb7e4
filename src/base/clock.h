// The run's one clock, as an interface: the program is handed the system's, tests set their own.
// It is read, and waited on, through this alone.
#pragma once

#include <chrono>
#include <cstdint>

namespace lofra {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // The steady time now, to the clock's full precision: when a phase or the comparison begins
  // and ends.
  virtual TimePoint now() const = 0;
  // Milliseconds of a coarser steady clock that costs a few nanoseconds to read: the pacing of
  // frames reads it at every change of the screen.
  virtual std::int64_t coarseMs() const = 0;
  // Waits until ms milliseconds of this clock have passed; signals that come meanwhile take
  // nothing off the wait.
  virtual void pause(int ms) const = 0;
};

}  // namespace lofra
