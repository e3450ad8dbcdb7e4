/*
 * Builds the progress texts for the status row and the terminal title from a PhaseState. Both
 * functions return an empty string when no phase runs, and otherwise append part after part,
 * leaving out what is not known. They read no clock: the caller passes in the time and the
 * estimate.
 */
#include "console/status_row.h"

#include <chrono>
#include <cstdio>

namespace lofra {

std::string withCommas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so the places still to come do not shift: 1234567 becomes 1234,567 and
  // then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

namespace {

std::string duration(double seconds) {
  // Rounds before the unit is chosen, so 59.6 gives "1 min 00 s" and not "60 s".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

}  // namespace

std::string statusRow(const PhaseState& state, Clock::TimePoint now,
                      std::optional<double> secondsLeft) {
  if (state.phase == Phase::none) return {};
  std::string row = state.phase == Phase::fill ? "Indexing file #1" : "Looking up file #2";
  const bool sized = state.bytesTotal > 0;
  if (sized) {
    // Multiplies before dividing, since whole numbers would otherwise lose the share; the result
    // is cut, so 999 of 1000 gives 99.
    const auto percent = static_cast<int>(100 * state.bytesDone / state.bytesTotal);
    row += "  " + std::to_string(percent) + "%";
  }
  row += "  " + withCommas(state.lines) + (state.lines == 1 ? " line" : " lines");
  const double elapsed = std::chrono::duration<double>(now - state.started).count();
  // Less than a fifth of a second gives no steady rate.
  if (elapsed < 0.2 || state.lines == 0) return row;
  row += "  " + withCommas(static_cast<std::uint64_t>(state.lines / elapsed)) + " lines/s";
  if (sized && secondsLeft) row += "  about " + duration(*secondsLeft) + " left";
  return row;
}

std::string progressTitle(const PhaseState& state, std::optional<double> secondsLeft) {
  if (state.phase == Phase::none) return {};
  std::string title =
      state.phase == Phase::fill ? "lofra: indexing file #1" : "lofra: looking up file #2";
  if (state.bytesTotal <= 0) {
    return title + ", " + withCommas(state.lines) + (state.lines == 1 ? " line" : " lines");
  }
  title += ", " + std::to_string(static_cast<int>(100 * state.bytesDone / state.bytesTotal)) + "%";
  if (secondsLeft) title += ", about " + duration(*secondsLeft) + " left";
  return title;
}

}  // namespace lofra
