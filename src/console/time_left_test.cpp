#include "console/time_left.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

namespace lofra {
namespace {

// A lookup pass as a model of time over buckets shaped like a word list's: bucket k holds the
// lines of file #1 with its first letter, and a lookup costs a fixed part and a part per byte
// it scans, to the line where it is found or, for a new line, through the whole bucket. The
// status row asks at every 16 ms frame; what it says is held against the time really left.
struct Judged {
  double worst = 0;     // the largest miss of the predicted end, as a share of the run
  int longestRise = 0;  // the most tenths of the run in a row in which the predicted end rose
  bool saidTooEarly = false;
  bool silentLate = false;  // no estimate past a tenth of the run
};

enum class Order { sorted, mixed };

Judged judgeLookup(Order order, bool allNew, double perLine, double perByte) {
  // The share of a word list's lines by first letter, none first (in thousandths).
  constexpr std::array<int, 27> kShare = {10, 60, 55, 90, 55, 40,  40, 30, 35, 35, 8, 10, 30, 55,
                                          20, 25, 80, 5,  50, 110, 50, 30, 15, 20, 1, 3,  3};
  constexpr int kLines = 1'000'000;
  constexpr int kLineBytes = 10;
  BucketSpread spread;
  std::vector<std::pair<std::size_t, std::uint64_t>> lines;  // bucket, place in it
  for (std::size_t k = 0; k < kShare.size(); ++k) {
    const int count = kLines / 1000 * kShare[k];
    for (int i = 0; i < count; ++i) {
      spread.noteIndexed(k, kLineBytes);
      lines.emplace_back(k, static_cast<std::uint64_t>(i));
    }
  }
  if (order == Order::mixed) {
    std::uint64_t random = 88172645463325252ull;
    for (std::size_t i = lines.size() - 1; i > 0; --i) {
      random ^= random << 13;
      random ^= random >> 7;
      random ^= random << 17;
      std::swap(lines[i], lines[random % (i + 1)]);
    }
  }
  auto cost = [&](const std::pair<std::size_t, std::uint64_t>& line) {
    const double scanned = allNew ? static_cast<double>(spread.bytes[line.first])
                                  : static_cast<double>(line.second + 1) * (kLineBytes + 2);
    return perLine + perByte * scanned;
  };
  double total = 0;
  for (const auto& line : lines) total += cost(line);
  LookupTimeLeft estimate;
  PhaseState state{
      Phase::lookup, 0, static_cast<std::int64_t>(lines.size()) * (kLineBytes + 2), 0, {}, &spread};
  Judged judged;
  double t = 0;
  double frame = 0;
  int tenth = 0;
  double endAtTenth = 0;
  int rising = 0;
  for (const auto& line : lines) {
    t += cost(line);
    spread.noteLookup(line.first);
    ++state.lines;
    state.bytesDone += kLineBytes + 2;
    if (t - frame < 0.016) continue;
    frame = t;
    estimate.note(t, state);
    const std::optional<double> left = estimate.secondsLeft();
    const double share = static_cast<double>(state.bytesDone) / state.bytesTotal;
    if ((t < 2 || share < 0.02) && left) judged.saidTooEarly = true;
    if (t < total / 10) continue;
    if (!left) {
      judged.silentLate = true;
      continue;
    }
    const double end = t + *left;
    judged.worst = std::max(judged.worst, std::abs(end - total) / total);
    if (t >= total * (tenth + 1) / 10) {
      ++tenth;
      rising = tenth > 1 && end > endAtTenth * 1.02 ? rising + 1 : 0;
      judged.longestRise = std::max(judged.longestRise, rising);
      endAtTenth = end;
    }
  }
  return judged;
}

// The predicted end (the time so far and the time left) stays near the real end from a tenth
// of the run on, and does not climb tenth after tenth: on a file #2 in the buckets' order and
// in none, found in file #1 or new, whether the fixed part or the scan dominates.
TEST(LookupTimeLeft, ThePredictedEndStaysNearTheRealOne) {
  struct Case {
    const char* what;
    Order order;
    bool allNew;
    double perLine;
    double perByte;
  };
  const Case cases[] = {
      {"a sorted file compared with itself, the scan dominating", Order::sorted, false, 6.84e-6,
       0.093e-9},
      {"a shuffled file compared with itself", Order::mixed, false, 6.84e-6, 0.093e-9},
      {"a sorted file of new lines", Order::sorted, true, 6.84e-6, 0.093e-9},
      {"a shuffled file of new lines", Order::mixed, true, 6.84e-6, 0.093e-9},
      {"a sorted file compared with itself, the calls dominating", Order::sorted, false, 40e-6,
       0.02e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Judged judged = judgeLookup(c.order, c.allNew, c.perLine, c.perByte);
    EXPECT_FALSE(judged.saidTooEarly);
    EXPECT_FALSE(judged.silentLate);
    EXPECT_LE(judged.worst, 0.15);
    EXPECT_LE(judged.longestRise, 2);
  }
}

}  // namespace
}  // namespace lofra
