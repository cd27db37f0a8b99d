// Choice of the Tikhonov parameter λ: manual, default, generalised cross-validation
// (Golub, Heath & Wahba 1979) or the corner of the L-curve (Hansen 1992), over 21 candidates
// λ_k = 10^(−5 + k/4), each solved under non-negativity.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drt/native_drt_options.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::drt {

struct DrtSystem;

inline constexpr std::size_t kLambdaScanCount = 21;
inline constexpr double kDefaultLambda = 0.001;

// λ_k = 10^(−5 + k/4), k = 0…20.
double scan_lambda(std::size_t k);

struct LambdaSelection {
  double lambda_used = 0.0;
  std::string lambda_source;
  std::vector<DrtLambdaCandidate> lambda_scan;  // empty for the manual and default modes
  std::optional<std::string> selection_warning;
  std::vector<double> x;                        // solution at lambda_used
};

// Which candidate a rule chose, why, and its warnings (joined with one space).
struct LambdaChoice {
  std::size_t index = 0;
  std::string source;
  std::optional<std::string> warning;
};

// Solves at one λ and measures the solution:
// residual_norm = √RSS (absolute, over the 2n observations), roughness_norm = √max(cᵀMc, 0),
// effective_dof = tr((G + λM)_AA⁻¹ G_AA) over the active unknowns A (x_k > 1e-12), within [0, N],
// gcv_score = RSS·N / max(N − dof, 1e-6)².
DrtLambdaCandidate evaluate_lambda_candidate(const DrtSystem& system, double lambda, std::vector<double>& x);

// Interior local minimum of the GCV scores whose dof < factor·N: the smallest score among
// them, the first on ties. None for scans of fewer than 3 candidates.
std::optional<std::size_t> native_drt_interior_minimum(std::span<const DrtLambdaCandidate> scan, double n_obs,
                                                       double factor);

// The GCV rule (global minimum, interior fallbacks, default fallback, saturation and flatness
// warnings) on a scan of the 21 candidates.
LambdaChoice choose_gcv_lambda(std::span<const DrtLambdaCandidate> scan, double n_obs);

// The L-curve rule: largest signed curvature of (ln ‖r‖, ln ‖Lc‖) over interior triples.
LambdaChoice choose_l_curve_lambda(std::span<const DrtLambdaCandidate> scan, double n_obs);

// Reads the λ mode of the options and returns λ, its source, the scan, the warnings and the
// solution, or the user-facing error for an invalid λ or an unsupported mode.
Result<LambdaSelection> select_lambda_and_solve(const DrtSystem& system, const NativeDrtOptions& options);

}  // namespace kelvora::drt
