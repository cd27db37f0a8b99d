// Options of one native DRT run (in memory only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvora::drt {

struct NativeDrtOptions {
  // User's regularisation parameter λ (dimensionless weight of the roughness penalty).
  std::optional<double> lambda_reg;
  // λ selection mode, read after trimming and ASCII lower-casing: "manual", "default",
  // "drttools_default", "gcv", "l_curve" (also "l-curve", "lcurve"), or a batch lock mode
  // ("locked", "batch_locked", "batch-locked"). Absent: manual when lambda_reg is given,
  // else the default λ 0.001.
  std::optional<std::string> lambda_mode;
  // Density of the output τ grid per decade, clamped to 10…80. Default 15.
  std::uint32_t points_per_decade = 15;
  // Doubles the output grid density.
  bool high_precision = false;
  // Full width at half maximum of each Gaussian basis function in units of the mean centre
  // spacing divided by two (0.5: FWHM = 2 spacings). Non-finite or ≤ 0 counts as 0.5.
  double fwhm_coeff = 0.5;
  // 1 (or 0): no inductance; 2: joint fit of a series inductance; 3: drop points with Z'' > 0.
  std::uint32_t inductance_mode = 2;
};

}  // namespace kelvora::drt
