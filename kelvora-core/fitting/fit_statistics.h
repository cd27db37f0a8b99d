// The statistics map of a completed fit (goodness of fit, information criteria, the optimiser's stop
// reason, counts, calc-modulus bookkeeping), and the three checks through which the automatic
// single/double-arc choice judges a candidate outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fitting/termination.h"
#include "lib/records.h"

namespace kelvora::fitting {

struct FitStatisticsInput {
  double rss = 0.0;                   // final weighted residual sum of squares
  std::size_t kept_points = 0;        // n; N = 2n observations
  std::size_t param_count = 0;        // p
  std::size_t free_param_count = 0;   // k
  std::string weighting;              // normalised scheme name
  LmStop stop_code = LmStop::Fixed;   // of the final optimiser run
  std::uint64_t evaluations = 0;      // of the final optimiser run
  bool calc_modulus_converged = true;
  int calc_modulus_passes = 0;
  double chi2_modulus_reduced = 0.0;  // computed by the caller (equals chi2_reduced for "modulus")
};

// Degrees of freedom: N − k when N > k, else 1.
double fit_dof(std::size_t kept_points, std::size_t free_param_count);

// Writes "rss", "chi2_reduced", "n_obs", "aic"/"bic"/"aicc" (not for calc_modulus; "aicc" only when
// N − k − 1 > 0), the stop key (= 1), "lm_final_solve_evaluations", "n_free_params", "n_fixed_params",
// the calc-modulus entries (calc_modulus only) and "chi2_modulus_reduced" into `statistics`:
//   chi2_reduced = rss / dof;  aic = N·L + 2k, bic = N·L + k·ln N,  L = ln(max(max(rss,0)/max(N,1), 1e-300));
//   aicc = aic + 2k(k+1)/(N − k − 1).
void write_fit_statistics(const FitStatisticsInput& in, FloatMap& statistics);

// "chi2_modulus_reduced" when present (nothing unless finite), else "chi2_reduced" when present and
// finite, else nothing.
std::optional<double> finite_chi2_metric(const FitOutcome& outcome);

// A candidate is unreliable when a watched relative error ("se_pct_Rs", "se_pct_Rct", and
// "se_pct_Rsei" for the double-arc model) is above 20 % or not finite; with none of them present,
// exactly when it failed.
bool is_candidate_unreliable(const FitOutcome& outcome);

// Penalty score of a candidate of kind "single" or "double" (smaller is better): an information
// criterion as base plus penalties for status, residual level, correlation, relative errors,
// diagnosis and disagreement with the segmentation; +∞ for a failed or unavailable candidate.
double score_fit_candidate(const FitOutcome& outcome, std::string_view kind, const SegmentationSummary& segmentation);

}  // namespace kelvora::fitting
