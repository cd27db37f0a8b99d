// Residual weighting: the user's scheme name, the fixed-scheme weights from the measured spectrum, and
// calc-modulus weighting as iteratively reweighted least squares (weights from the model's own |Z|,
// frozen during each optimiser pass, until the parameters stop moving).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fitting/optimizer.h"

namespace kelvora::fitting {

// "unit", "proportional", "modulus" or "calc_modulus". Absent → "modulus"; otherwise trimmed (Unicode
// white space) and compared ignoring ASCII case; "calc-modulus" and "calcmodulus" mean "calc_modulus";
// anything else (the empty text included) is "modulus".
std::string normalize_weighting(std::optional<std::string_view> name);

// 2N weights, (w_re, w_im) per point. With m the median modulus (element ⌊N/2⌋ of the sorted moduli):
//   unit:          1, 1
//   proportional:  1/max(|Z′|, f_prop), 1/max(|Z″|, f_prop),  f_prop = max(0.01·m, 1e-5)
//   anything else: 1/max(|Z|, f_mod) on both parts,           f_mod = max(1e-4·m, 1e-6)
// A NaN magnitude counts as the floor; a NaN median gives the constant floors.
std::vector<double> build_fit_weights(std::span<const Impedance> measured, std::string_view canonical_name);

// Both weights of point j are 1/d, d = max(|Z_model,j|, 1e-12) when the model value is finite, else
// max(|Z_data,j|, 1e-12) when that is finite, else 1. For the first min(model, measured) points.
std::vector<double> calc_modulus_weights(std::span<const Impedance> model, std::span<const Impedance> measured);

struct CalcModulusResult {
  std::vector<double> params;        // final vector
  std::vector<double> weights;       // 2N weights from the model at `params`
  LmStop stop_code = LmStop::NoPass;  // of the last optimiser pass; NoPass (7) when none ran
  std::uint64_t evaluations = 0;     // of the last pass only
  double cost = 0.0;                 // Σ r² at `params` under `weights`
  int passes = 0;                    // optimiser passes, 0 to 40
  bool converged = false;
};

// Up to 40 passes of lm_optimize (each with `iteration_budget`), reweighting between passes, until the
// largest relative parameter change is below 1e-7; then a convergence check (stop code, zero cost, a
// damped Gauss–Newton step that would not move or not improve). Never fails.
CalcModulusResult calc_modulus_reweight(std::span<const double> freq_hz, std::span<const Impedance> measured,
                                        std::span<const double> start, const FitModelRef& model,
                                        std::span<const double> lower, std::span<const double> upper,
                                        std::uint64_t iteration_budget);

}  // namespace kelvora::fitting
