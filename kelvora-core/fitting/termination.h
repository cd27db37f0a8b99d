// How a Levenberg–Marquardt run ended: the seven stop codes with their statistic keys and texts, and the
// bounded stationarity (convergence) test.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fitting/dense.h"

namespace kelvora::fitting {

// Codes 0–3: the run stopped on a convergence test; 4–6: convergence was not confirmed.
enum class LmStop : std::uint8_t {
  Fixed = 0,           // no free parameter; only the residual was evaluated
  ZeroRss = 1,         // cost exactly 0 (at the start or after an accepted step)
  Stationary = 2,      // check_bounded_stationarity passed
  SmallStep = 3,       // accepted step with ρ < 1e-7 and D / max(C, DBL_MIN) < 1e-8
  IterationLimit = 4,  // the iteration budget is used up
  DampingLimit = 5,    // λ would exceed 1e12 after a rejected or null step
  NonFinite = 6,       // a cost, JᵀJ, gradient or step was not finite
  NoPass = 7,          // calc-modulus reweighting only: no optimiser pass ran
};

// True for codes 0–3.
bool lm_stop_is_converged(LmStop stop);
// Statistic key, e.g. "lm_stop_stationary" (empty for NoPass).
std::string_view lm_stop_key(LmStop stop);
// User text, e.g. "达到梯度或边界停止条件" (empty for NoPass).
std::string_view lm_stop_text(LmStop stop);

// Every free parameter i (lower_i < upper_i) passes when, with H = JᵀJ_ii > 0, s_i = max(|p_i|, |lower_i|,
// 1e-20) and t = |g_i| / H / s_i:
//   t ≤ 1e-12, or t ≤ 2^-26 and |g_i| / √H / √cost ≤ 2^-26 (the Newton step is negligible), or
//   it sits on a bound with the gradient pushing outwards (p_i ≤ lower_i, g_i > 0 or p_i ≥ upper_i, g_i < 0).
// H ≤ 0 fails at once. Missing bounds count as −∞ / +∞.
bool check_bounded_stationarity(const Matrix& jtj, std::span<const double> g, double cost,
                                std::span<const double> params, std::span<const double> lower,
                                std::span<const double> upper);

}  // namespace kelvora::fitting
