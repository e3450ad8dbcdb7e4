// The text of the status row that a tall terminal shows below the screen during the fill and
// the lookup pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/progress.h"

namespace lofra {

// The row for state at now: the phase, the share of the file's bytes, the lines so far, the
// rate, and the seconds left where there is an estimate (see TimeLeft); the share only where
// the file's size is known.
std::string statusRow(const PhaseState& state, Clock::TimePoint now,
                      std::optional<double> secondsLeft = std::nullopt);

// The same progress for a terminal's title, where the status row has no room: the phase, the
// share of the file's bytes and the time left (the lines instead where the size is not known).
std::string progressTitle(const PhaseState& state, std::optional<double> secondsLeft);

// A count as the status row and the summary show it: 40,000.
std::string withCommas(std::uint64_t n);

}  // namespace lofra
