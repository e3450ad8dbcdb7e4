#include "console/time_left.h"

#include <algorithm>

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

}  // namespace lofra
