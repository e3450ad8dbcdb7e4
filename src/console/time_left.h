// The time a phase has left, from how far it has come and how fast it goes now: for the status
// row of a tall terminal.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace lofra {

// A lookup pass over a file #2 that follows file #1's order reads further into its bucket at
// every line, so its lines grow dearer as it goes: an average over the whole phase says too
// little. The estimate takes the time so far and the recent rate, and fits them with a cost
// that grows with the share done (a fixed cost a line plus one that rises along the file); a
// phase whose lines cost the same gives the plain rate back.
class TimeLeft {
 public:
  // Notes that the share done (0 to 1) was reached at seconds since the phase began.
  void note(double seconds, double share);
  // The seconds left, or nothing while the estimate is not steady: too early, too little done,
  // no recent progress to go by, or an answer too large to mean anything.
  std::optional<double> secondsLeft() const;
  // Forgets everything, for a new phase.
  void reset() { *this = TimeLeft{}; }

 private:
  struct Sample {
    double seconds = 0;
    double share = 0;
  };
  static constexpr std::size_t kSamples = 64;
  // The samples, spaced by a share of the time so far, so that they span the recent past of a
  // phase of any length.
  std::array<Sample, kSamples> ring_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  Sample last_{};
};

}  // namespace lofra
