/*
 * Checks the status row and the title of a phase as exact strings. Both tests are tables of a
 * PhaseState, the seconds left if there is an estimate, and the text expected. The present time is
 * passed in, so no clock is read.
 */
#include "console/status_row.h"

#include <gtest/gtest.h>

namespace lofra {
namespace {

TEST(StatusRow, ShareLinesRateAndTimeLeft) {
  using namespace std::chrono_literals;
  // Elapsed time counts from this fixed point, so the rates are exact: 1,200 lines after 2,000 ms
  // make 600 lines/s.
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  struct Case {
    PhaseState state;
    std::chrono::milliseconds after;
    std::optional<double> left;
    std::string expected;
  };
  // Figures are cut, not rounded: 999 of 1000 bytes is 99%, and 9999 s, or 2 h 46 min 39 s, loses
  // its seconds.
  const Case cases[] = {
      {{Phase::fill, 250, 1000, 1200, start},
       2000ms,
       6.0,
       "Indexing file #1  25%  1,200 lines  600 lines/s  about 6 s left"},
      {{Phase::lookup, 999, 1000, 40'000, start},
       80'000ms,
       0.2,
       "Looking up file #2  99%  40,000 lines  500 lines/s  about 0 s left"},
      {{Phase::lookup, 1, 1000, 1, start},
       10'000ms,
       9999.0,
       "Looking up file #2  0%  1 line  0 lines/s  about 2 h 46 min left"},
      {{Phase::fill, 100, 1000, 10, start},
       10'000ms,
       90.0,
       "Indexing file #1  10%  10 lines  1 lines/s  about 1 min 30 s left"},
      // No estimate yet: no time left.
      {{Phase::lookup, 100, 1000, 10, start},
       10'000ms,
       std::nullopt,
       "Looking up file #2  10%  10 lines  1 lines/s"},
      // A pipe has no size: no share, no time left.
      {{Phase::fill, 5000, -1, 50, start}, 1000ms, 5.0, "Indexing file #1  50 lines  50 lines/s"},
      // Too early for a rate.
      {{Phase::fill, 10, 1000, 3, start}, 100ms, std::nullopt, "Indexing file #1  1%  3 lines"},
      {{Phase::none, 10, 1000, 3, start}, 100ms, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusRow(c.state, start + c.after, c.left), c.expected);
    // The texts are ASCII, so their bytes count as columns of an 80-column row.
    EXPECT_LE(statusRow(c.state, start + c.after, c.left).size(), 80u);
  }
}

// The title says the phase, the share and the time left; the lines where there is no share.
TEST(StatusRow, TheTitlesProgress) {
  struct Case {
    PhaseState state;
    std::optional<double> left;
    std::string expected;
  };
  // progressTitle takes no present time, so started stays unset. The third case passes 5 s left
  // and expects it dropped, since a total of -1 gives no share.
  const Case cases[] = {
      {{Phase::lookup, 420, 1000, 16'800},
       65.0,
       "lofra: looking up file #2, 42%, about 1 min 05 s left"},
      {{Phase::fill, 250, 1000, 1200}, std::nullopt, "lofra: indexing file #1, 25%"},
      {{Phase::lookup, 5000, -1, 1}, 5.0, "lofra: looking up file #2, 1 line"},
      {{Phase::fill, 5000, -1, 1234}, std::nullopt, "lofra: indexing file #1, 1,234 lines"},
      {{Phase::none, 10, 1000, 3}, 1.0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(progressTitle(c.state, c.left), c.expected);
}

}  // namespace
}  // namespace lofra
