// The time a phase has left, from how far it has come and how fast it goes now: for the status
// row of a tall terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/progress.h"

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

// The time the lookup pass has left, from what its lookups cost: a lookup costs a fixed part a
// and a part b for every byte of its bucket, and the buckets are known from the fill. The time
// so far, fitted to the lookups done and the bytes of their buckets, gives a and b; the lines
// left (from the bytes of file #2 left) and the buckets they will meet give the rest. The lines
// so far show how file #2 spreads over the buckets: in no order, the rest spreads as they did;
// in the buckets' order (a sorted file #2), the rest lies in the bucket under way and the ones
// after it, spread as file #1's lines are.
class LookupTimeLeft {
 public:
  // Notes the lookup as it stands at seconds since the phase began.
  void note(double seconds, const PhaseState& state);
  // The seconds left, or nothing while the estimate is not steady: too early, too little done,
  // no recent progress to go by, or an answer too large to mean anything.
  std::optional<double> secondsLeft() const;
  // Forgets everything, for a new phase.
  void reset() { *this = LookupTimeLeft{}; }

 private:
  // The mean size of the buckets that the lines left will meet.
  double bucketBytesAhead(const BucketSpread& spread, double linesLeft) const;

  // The sums of the least squares of t = a n + b B over the notes: n lookups, B their buckets'
  // bytes.
  double nn_ = 0, nb_ = 0, bb_ = 0, nt_ = 0, bt_ = 0;
  double seconds_ = 0;
  double share_ = 0;
  double lines_ = 0;
  double bytes_ = 0;
  double ahead_ = 0;         // bucketBytesAhead at the last note
  double lastProgress_ = 0;  // when the lookups last went on
};

}  // namespace lofra
