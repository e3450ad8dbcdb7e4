#include "console/time_left.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace lofra {
namespace {

// A phase as a model of time: line k of n costs cost(k) seconds, every line the same number of
// bytes, and the status row asks at every 16 ms frame. What the estimate said at the first frame
// a third of the way in, and the time that was really left then.
struct Asked {
  std::optional<double> said;
  double really = 0;
  bool saidTooEarly = false;  // an estimate before two seconds or the first 2 % had passed
};

Asked askAThirdIn(int n, const std::function<double(int)>& cost) {
  double total = 0;
  for (int k = 0; k < n; ++k) total += cost(k);
  TimeLeft estimate;
  Asked asked;
  double t = 0;
  double frame = 0;
  for (int k = 0; k < n; ++k) {
    t += cost(k);
    if (t - frame < 0.016) continue;
    frame = t;
    const double share = static_cast<double>(k + 1) / n;
    estimate.note(t, share);
    if ((t < 2 || share < 0.02) && estimate.secondsLeft()) asked.saidTooEarly = true;
    if (share >= 1.0 / 3) {
      asked.said = estimate.secondsLeft();
      asked.really = total - t;
      return asked;
    }
  }
  return asked;
}

// A lookup of line k scans its bucket to where the line stands: from the first line on when
// file #2 follows file #1's order, somewhere in it at random otherwise.
TEST(TimeLeft, AThirdOfTheWayInItIsWithinAFactorOfOneAndAHalf) {
  constexpr double kPerLine = 20e-6;   // the opens, the read and the close of a lookup
  constexpr double kPerByte = 0.1e-9;  // the scan
  constexpr int kBytes = 100;          // a customer line
  struct Case {
    const char* what;
    int lines;
    std::function<double(int)> cost;
  };
  std::uint64_t random = 88172645463325252ull;
  auto somewhere = [&random](int below) {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return static_cast<double>(random % static_cast<std::uint64_t>(below));
  };
  const Case cases[] = {
      {"200,000 lines in one bucket, in file #1's order", 200'000,
       [](int k) { return kPerLine + kPerByte * kBytes * k; }},
      {"200,000 lines in 26 buckets, in file #1's order", 200'000,
       [](int k) { return kPerLine + kPerByte * kBytes * (k / 26.0); }},
      {"200,000 lines in one bucket, in no order", 200'000,
       [&](int) { return kPerLine + kPerByte * kBytes * somewhere(200'000); }},
      {"the fill: every line costs the same", 400'000, [](int) { return 25e-6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Asked asked = askAThirdIn(c.lines, c.cost);
    ASSERT_TRUE(asked.said) << "no estimate a third of the way in";
    EXPECT_LE(*asked.said, 1.5 * asked.really);
    EXPECT_GE(*asked.said, asked.really / 1.5);
    EXPECT_FALSE(asked.saidTooEarly);
  }
}

// Without progress to go by there is nothing to say: a phase stuck in one long line (a file of
// NUL bytes) gives no time left, however long it has run.
TEST(TimeLeft, NoneWithoutSteadyProgress) {
  TimeLeft estimate;
  for (int frame = 1; frame <= 1000; ++frame) estimate.note(frame * 0.016, 0.0);
  EXPECT_FALSE(estimate.secondsLeft());
  for (int frame = 1; frame <= 1000; ++frame) estimate.note(16 + frame * 0.016, 1e-9 * frame);
  EXPECT_FALSE(estimate.secondsLeft());
}

}  // namespace
}  // namespace lofra
