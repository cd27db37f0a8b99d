/*
 * Classifies how an optimiser run ended, maps the stop code to a key and a user text, and tests
 * whether a bounded point is stationary.
 */
#include "fitting/termination.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora::fitting {

// Depends on the enum's numbering: a new code at 3 or below would count as converged.
bool lm_stop_is_converged(LmStop stop) { return static_cast<std::uint8_t>(stop) <= 3; }

std::string_view lm_stop_key(LmStop stop) {
  switch (stop) {
    case LmStop::Fixed: return "lm_stop_fixed";
    case LmStop::ZeroRss: return "lm_stop_zero_rss";
    case LmStop::Stationary: return "lm_stop_stationary";
    case LmStop::SmallStep: return "lm_stop_small_step";
    case LmStop::IterationLimit: return "lm_stop_iteration_limit";
    case LmStop::DampingLimit: return "lm_stop_damping_limit";
    case LmStop::NonFinite: return "lm_stop_nonfinite";
    case LmStop::NoPass: break;
  }
  return {};
}

std::string_view lm_stop_text(LmStop stop) {
  switch (stop) {
    case LmStop::Fixed: return "全部参数固定，仅评估残差";
    case LmStop::ZeroRss: return "残差平方和为零";
    case LmStop::Stationary: return "达到梯度或边界停止条件";
    case LmStop::SmallStep: return "步长和残差改善均已足够小";
    case LmStop::IterationLimit: return "达到迭代上限，未确认收敛";
    case LmStop::DampingLimit: return "阻尼达到上限，未确认收敛";
    case LmStop::NonFinite: return "计算出现非有限值，未确认收敛";
    case LmStop::NoPass: break;
  }
  return {};
}

bool check_bounded_stationarity(const Matrix& jtj, std::span<const double> g, double cost,
                                std::span<const double> params, std::span<const double> lower,
                                std::span<const double> upper) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kTol = 1.4901161193847656e-8;  // 2^-26
  const std::size_t n = params.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double lo = i < lower.size() ? lower[i] : -kInf;
    const double hi = i < upper.size() ? upper[i] : kInf;
    // Equal bounds, as set for a fixed parameter, exclude it from the test.
    if (!(lo < hi)) continue;  // fixed
    const double h = jtj(i, i);
    if (h <= 0.0) return false;
    const double gi = i < g.size() ? g[i] : 0.0;
    const double p = params[i];
    // The 1e-20 floor avoids division by zero when both the value and its lower bound are 0.
    const double scale = std::max({std::fabs(p), std::fabs(lo), 1e-20});
    const double t = std::fabs(gi) / h / scale;
    if (t <= 1e-12) continue;
    // With H = 1, p = 1, lower bound 0 and |g| = 1e-9, t is 1e-9. Cost 1 passes, but cost 1e-6
    // gives 1e-6 here and fails unless the bound case below applies.
    if (t <= kTol && std::fabs(gi) / std::sqrt(h) / std::sqrt(cost) <= kTol) continue;
    // Descent moves against the gradient, so a positive g at the lower bound could only push p out
    // of range.
    if ((p <= lo && gi > 0.0) || (p >= hi && gi < 0.0)) continue;
    return false;
  }
  return true;
}

}  // namespace kelvora::fitting
