// The user's fixed parameters and initial values, checked against the parameter bounds, and the list
// of start vectors from which the multi-start optimisation begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "circuits/circuit_expr.h"
#include "circuits/model_eval.h"
#include "fitting/initial_guess.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::fitting {

// User-fixed parameters and user initial values of one fit (parameter name → value).
struct FitOverrides {
  FloatMap fixed_params;
  FloatMap initial_guesses;
};

// Per parameter, in the model's order: bounds (a fixed parameter has lower = upper = its value), the
// fixed flag and the override value (fixed value or initial value).
struct OverrideSet {
  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<bool> fixed;
  std::vector<std::optional<double>> value;
  bool any_fixed = false;
  bool any_initial = false;
};

// The first value outside its bounds (or not finite), in parameter order, ends the fit with
//   "固定参数 '{}' = {:.4e} 超出元件物理允许范围 [{:.2e}, {:.2e}]"  (fixed)
//   "参数初值 '{}' = {:.4e} 超出元件物理允许范围 [{:.2e}, {:.2e}]"  (initial value).
// A name in both maps is fixed and its initial value is not looked at; names the model lacks are ignored.
Result<OverrideSet> validate_overrides(std::span<const std::string> names, std::span<const double> lower,
                                       std::span<const double> upper, const std::optional<FitOverrides>& overrides);

// The user's split indices as indices into the kept points: the count of kept points below min(s, n),
// at most n_kept − 1 (0 when nothing is kept). Order and repeats are kept; absent stays absent.
std::optional<std::vector<std::size_t>> map_manual_splits(const std::optional<std::vector<std::size_t>>& splits,
                                                          std::span<const std::uint8_t> mask);

// The double-arc start derived from a single-arc fit: its Rct is shared between a faster arc
// (τ·0.2, 40 %) and a slower one (τ·2.5, 60 %), the Warburg element carried over. None unless the
// parameters hold all seven single-arc names.
std::optional<std::vector<double>> double_arc_seed_from_single_arc(const FloatMap& single_arc_params);

// The builder's starts for a model (expanded with the factor rows where the model has them);
// `splits` are the mapped splits. The double-arc model's single-arc seed and DRT start are added by
// the caller.
StartVectors base_start_list(const circuits::FitModelRef& model, const SpectrumData& kept,
                             std::span<const std::size_t> splits);

// Reshapes the start list by the overrides (no change without any): with an initial value the list
// becomes S0, S0·0.85, S0·1.18 (free parameters only, clamped) and the adjusted old second start when
// it differs from S0; with fixed parameters only, S0 followed by every old start with the fixed values
// set. S0 is the first start with every override value set, clamped.
StartVectors apply_overrides_to_starts(StartVectors starts, const OverrideSet& set);

}  // namespace kelvora::fitting
