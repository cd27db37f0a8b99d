// Bounded Levenberg–Marquardt minimiser of the weighted complex residual between a model and a measured
// spectrum: forward-difference Jacobian, dense Gaussian elimination, bounded stationarity test.
// Marquardt (1963) with diagonal scaling A = JᵀJ + λ·diag(max(JᵀJ_ii, 1e-30)) and clamping to the bounds.
//
// Residual r (2N values, model minus data, interleaved per point):
//   r[2j] = w_re,j · (Z′model,j − Z′data,j),  r[2j+1] = w_im,j · (Z″model,j − Z″data,j);  cost C = Σ r².
// Weights: exactly 2N values are (w_re, w_im) pairs per point; otherwise entry j weights both parts of
// point j (a missing entry counts as 1). Parameter i is free when lower_i < upper_i.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuits/model_eval.h"
#include "fitting/dense.h"
#include "fitting/termination.h"

namespace kelvora::fitting {

using circuits::FitModelRef;
using circuits::Impedance;

struct LmResult {
  std::vector<double> params;       // last accepted vector (the start when no step was accepted)
  double cost = 0.0;                // Σ r² at `params`
  std::uint64_t evaluations = 0;    // model evaluations over the whole frequency list
  std::uint64_t iterations = 0;     // linear solves
  LmStop stop_code = LmStop::Fixed;
};

// One model evaluation → the weighted residual vector (2N values).
std::vector<double> residual_vector(std::span<const double> freq_hz, std::span<const Impedance> data,
                                    std::span<const double> weights, std::span<const double> params,
                                    const FitModelRef& model);

// Forward-difference Jacobian of the weighted residual, 2N × P; fixed columns are zero. For free i:
// h = max(max(|p_i|, a_i), 1e-20)·1e-7 (a_i = |lower_i| when finite, else 0); the step is +h when it stays
// below upper_i, else −h when it stays above lower_i, else ±(upper_i − lower_i)/4.
Matrix fd_jacobian(std::span<const double> freq_hz, std::span<const Impedance> data,
                   std::span<const double> weights, std::span<const double> params,
                   std::span<const double> lower, std::span<const double> upper, const FitModelRef& model);

// Solves A·x = b by Gaussian elimination with partial pivoting (ties keep the upper row). A pivot below
// 1e-30 leaves its column; an unknown whose diagonal is below 1e-30 stays 0. Never fails.
std::vector<double> lm_normal_equations(const Matrix& a, std::span<const double> b);

// Never fails: every outcome is a stop code. `start` is used as given (callers clamp it into the
// bounds); each trial vector is clamped. Missing bounds count as ±∞.
LmResult lm_optimize(std::span<const double> freq_hz, std::span<const Impedance> data,
                     std::span<const double> weights, std::vector<double> start, const FitModelRef& model,
                     std::span<const double> lower, std::span<const double> upper,
                     std::uint64_t iteration_budget);

}  // namespace kelvora::fitting
