#include "console/time_left.h"

#include <algorithm>
#include <cmath>

namespace lofra {

namespace {

// Before this much time and this share, no rate is steady enough to say anything by.
constexpr double kFirstSeconds = 2.0;
constexpr double kFirstShare = 0.02;
// The recent past that the rate is taken over: a share of the time so far, at least a second.
constexpr double kWindowShare = 0.15;
constexpr double kShortestWindow = 1.0;
// An answer beyond this is no answer.
constexpr double kLongest = 99.0 * 3600;

}  // namespace

void TimeLeft::note(double seconds, double share) {
  last_ = {seconds, share};
  const Sample& newest = ring_[(next_ + kSamples - 1) % kSamples];
  // A sample every 1/256 of the time so far: 64 of them reach a quarter of it back.
  if (count_ > 0 && seconds - newest.seconds < seconds / 256) return;
  ring_[next_] = last_;
  next_ = (next_ + 1) % kSamples;
  count_ = std::min(count_ + 1, kSamples);
}

std::optional<double> TimeLeft::secondsLeft() const {
  const double t = last_.seconds;
  const double x = last_.share;
  if (t < kFirstSeconds || x < kFirstShare || x >= 1 || count_ == 0) return std::nullopt;
  // The oldest sample inside the window.
  const double from = t - std::max(kShortestWindow, kWindowShare * t);
  const Sample* then = nullptr;
  for (std::size_t i = 0; i < count_; ++i) {
    const Sample& sample = ring_[(next_ + kSamples - count_ + i) % kSamples];
    if (sample.seconds >= from) {
      then = &sample;
      break;
    }
  }
  if (then == nullptr) return std::nullopt;
  const double dx = x - then->share;
  const double dt = t - then->seconds;
  if (dx <= 0 || dt < kShortestWindow / 2) return std::nullopt;
  // The recent rate is the cost's slope at the middle of the window. With the cost
  // T(s) = a s + b s^2, T(x) = t and T'(middle) = slope give a and b.
  const double slope = dt / dx;
  const double middle = (x + then->share) / 2;
  double b = 0;
  if (const double span = x * (2 * middle - x); span > 0.25 * x * x) b = (slope * x - t) / span;
  const double a = (t - b * x * x) / x;
  // A cost that falls is taken at the recent rate, not below it.
  const double left = std::max(a * (1 - x) + b * (1 - x * x), slope * (1 - x));
  if (left > kLongest) return std::nullopt;
  return left;
}

void LookupTimeLeft::note(double seconds, const PhaseState& state) {
  if (state.spread == nullptr || state.bytesTotal <= 0) return;
  const BucketSpread& spread = *state.spread;
  const auto n = static_cast<double>(spread.lookups);
  const auto b = static_cast<double>(spread.bucketBytes);
  if (n > lines_) lastProgress_ = seconds;
  seconds_ = seconds;
  share_ = static_cast<double>(state.bytesDone) / static_cast<double>(state.bytesTotal);
  lines_ = n;
  bytes_ = b;
  nn_ += n * n;
  nb_ += n * b;
  bb_ += b * b;
  nt_ += n * seconds;
  bt_ += b * seconds;
  const double linesLeft = share_ > 0 ? n * (1 - share_) / share_ : 0;
  ahead_ = bucketBytesAhead(spread, linesLeft);
}

double LookupTimeLeft::bucketBytesAhead(const BucketSpread& spread, double linesLeft) const {
  const double pastMean = lines_ > 0 ? bytes_ / lines_ : 0;
  // A file #2 that turned back to an earlier letter at more than one lookup in fifty is in no
  // order: what is left spreads as what was done.
  if (spread.letterLookups == 0 || spread.turnsBack * 50 > spread.letterLookups) return pastMean;
  std::uint64_t indexed = 0;
  for (std::uint64_t lines : spread.indexed) indexed += lines;
  if (indexed == 0) return pastMean;
  // In the buckets' order: what file #2 will hold in each bucket, taken as file #1's lines
  // there scaled to file #2's length, less what it has had there; none in the letters passed.
  const double scale = (lines_ + linesLeft) / static_cast<double>(indexed);
  double weight = 0;
  double bytes = 0;
  for (std::size_t k = 0; k < BucketSpread::kBuckets; ++k) {
    if (k != 0 && k < spread.lastLetter) continue;
    const double left =
        static_cast<double>(spread.indexed[k]) * scale - static_cast<double>(spread.lookedUp[k]);
    if (left <= 0) continue;
    weight += left;
    bytes += left * static_cast<double>(spread.bytes[k]);
  }
  if (weight <= 0) return static_cast<double>(spread.bytes[spread.lastLetter]);
  return bytes / weight;
}

std::optional<double> LookupTimeLeft::secondsLeft() const {
  const double t = seconds_;
  const double x = share_;
  if (t < kFirstSeconds || x < kFirstShare || x >= 1 || lines_ <= 0) return std::nullopt;
  if (t - lastProgress_ > std::max(kShortestWindow, kWindowShare * t)) return std::nullopt;
  const double linesLeft = lines_ * (1 - x) / x;
  // The least squares of a and b, neither below 0; where the lookups so far cannot tell them
  // apart (their buckets all of one size), the cost a line so far goes on.
  double a = 0;
  double b = 0;
  const double det = nn_ * bb_ - nb_ * nb_;
  if (det > 1e-9 * nn_ * bb_) {
    a = (nt_ * bb_ - bt_ * nb_) / det;
    b = (bt_ * nn_ - nt_ * nb_) / det;
  }
  if (a <= 0 || b <= 0) {
    a = nn_ > 0 ? nt_ / nn_ : 0;
    b = 0;
    if (ahead_ > 0 && bytes_ > 0 && bb_ > 0) {
      // One part alone: the one that fits the time so far better.
      const double aOnly = nt_ / nn_;
      const double bOnly = bt_ / bb_;
      const double missA = std::abs(t - aOnly * lines_);
      const double missB = std::abs(t - bOnly * bytes_);
      if (missB < missA) a = 0, b = bOnly;
    }
  }
  const double left = linesLeft * (a + b * ahead_);
  if (left > kLongest) return std::nullopt;
  return left;
}

}  // namespace lofra
