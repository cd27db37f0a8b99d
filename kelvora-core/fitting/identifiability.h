// Parameter uncertainty and identifiability after a fit: sensitivity and collinearity tests on the
// central-difference Jacobian, a rank check, the covariance of the identifiable parameters (with a
// 1e-12 ridge on the scaled normal matrix), 95 % Student-t intervals, relative standard errors and the
// largest absolute correlation.
#pragma once

#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fitting/optimizer.h"

namespace kelvora::fitting {

struct IdentifiabilityReport {
  std::map<std::string, std::pair<double, double>> confidence_intervals;  // name → (low, high)
  double correlation_matrix_max = std::numeric_limits<double>::quiet_NaN();
  // "fixed_{name}" = 1, "unidentifiable_{name}" = 1, "se_pct_{name}" = relative SE in percent,
  // "jacobian_rank_deficient" = 1.
  std::map<std::string, double> flags;
};

// Two-sided 95 % Student-t quantile for ν degrees of freedom (ν = 0 is taken as 1): a table up to 20,
// a Cornish–Fisher series above.
double student_t_95(std::size_t dof);

// s2 is the residual variance factor (the fit's reduced chi-square). Never fails: with no parameters or
// a negative or non-finite s2 the maps are empty and the correlation NaN. Missing bounds count as ±∞.
IdentifiabilityReport analyze_identifiability(std::span<const double> freq_hz, std::span<const Impedance> data,
                                              std::span<const double> weights, std::span<const double> params,
                                              std::span<const double> lower, std::span<const double> upper,
                                              const FitModelRef& model, std::span<const std::string> param_names,
                                              double s2);

}  // namespace kelvora::fitting
