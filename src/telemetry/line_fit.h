// A least-squares straight line over the last points of a series, in
// bounded memory: a ring of at most Capacity points, refitted on demand.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

namespace solvane {

struct FittedLine {
  std::size_t points = 0;
  double mean_x = 0.0;
  double mean_y = 0.0;
  double slope = 0.0;         // y units per x unit
  double slope_error = 0.0;   // standard error of the slope
  double first_x = 0.0;       // x of the oldest point held
  double last_x = 0.0;        // x of the newest point held
  double at(double x) const { return mean_y + slope * (x - mean_x); }
};

template <std::size_t Capacity>
class LineFit {
 public:
  void add(double x, double y) {
    xs_[head_] = x;
    ys_[head_] = y;
    head_ = (head_ + 1) % Capacity;
    if (count_ < Capacity) ++count_;
  }
  void clear() { head_ = count_ = 0; }
  std::size_t size() const { return count_; }

  // The line through the held points; nothing with fewer than three points
  // or when they all share one x.
  std::optional<FittedLine> fit() const {
    if (count_ < 3) return std::nullopt;
    FittedLine line;
    line.points = count_;
    // Centred sums: x may be seconds since the epoch, whose squares would
    // swallow the slope's digits.
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
      sx += xs_[i];
      sy += ys_[i];
    }
    const double n = static_cast<double>(count_);
    line.mean_x = sx / n;
    line.mean_y = sy / n;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
      const double dx = xs_[i] - line.mean_x;
      sxx += dx * dx;
      sxy += dx * (ys_[i] - line.mean_y);
    }
    if (!(sxx > 0.0)) return std::nullopt;
    line.slope = sxy / sxx;
    double residual = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
      const double r = ys_[i] - line.at(xs_[i]);
      residual += r * r;
    }
    line.slope_error = std::sqrt(residual / (n - 2.0) / sxx);
    line.first_x = xs_[oldest()];
    line.last_x = xs_[(head_ + Capacity - 1) % Capacity];
    return line;
  }

  // Mean of the last count points' y (all when fewer are held).
  std::optional<double> recent_mean(std::size_t count) const {
    if (count_ == 0 || count == 0) return std::nullopt;
    if (count > count_) count = count_;
    double sum = 0.0;
    for (std::size_t k = 1; k <= count; ++k) sum += ys_[(head_ + Capacity - k) % Capacity];
    return sum / static_cast<double>(count);
  }

  // Calls f(x, y) for the held points, oldest first.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t k = 0; k < count_; ++k) {
      const std::size_t i = (oldest() + k) % Capacity;
      f(xs_[i], ys_[i]);
    }
  }

 private:
  std::size_t oldest() const { return count_ < Capacity ? 0 : head_; }

  std::array<double, Capacity> xs_{};
  std::array<double, Capacity> ys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace solvane
