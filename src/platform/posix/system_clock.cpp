#include "platform/system_clock.h"

#include <time.h>

#include <cerrno>

namespace lofra {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  // The coarse clock's few milliseconds of resolution are plenty for a 16 ms frame.
  std::int64_t coarseMs() const override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  }
  // An absolute end on the monotonic clock: a signal, or a stop and a return, takes nothing off
  // a pause that is still to come and adds nothing to one that has passed.
  void pause(int ms) const override {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1'000'000L;
    if (until.tv_nsec >= 1'000'000'000L) {
      ++until.tv_sec;
      until.tv_nsec -= 1'000'000'000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace lofra
