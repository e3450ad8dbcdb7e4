#include "platform/system_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace lofra {
namespace {

void onAlarm(int) {}

// A signal during the pause does not cut it short (only a lower bound: the machine may be slow).
TEST(SystemClock, PauseLastsThroughSignals) {
  struct sigaction sa {
  }, saved{};
  sa.sa_handler = onAlarm;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &saved), 0);
  const Clock& clock = systemClock();
  const Clock::TimePoint start = clock.now();
  ::ualarm(10'000, 10'000);  // a signal every 10 ms
  clock.pause(100);
  ::ualarm(0, 0);
  ::sigaction(SIGALRM, &saved, nullptr);
  EXPECT_GE(clock.now() - start, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace lofra
