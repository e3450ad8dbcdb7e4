#include "platform/system_clock.h"

#include <windows.h>

namespace lofra {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  // The tick count's resolution (10 to 16 ms) is enough for a 16 ms frame, and it costs a read
  // of shared memory.
  std::int64_t coarseMs() const override { return static_cast<std::int64_t>(::GetTickCount64()); }
  // Sleep may wake early by up to a tick: the wait goes on until the steady clock has passed.
  void pause(int ms) const override {
    const TimePoint until = now() + std::chrono::milliseconds(ms);
    for (TimePoint at = now(); at < until; at = now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - at).count();
      ::Sleep(static_cast<DWORD>(left));
    }
  }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace lofra
